// Compression codes of the frames the capture view hands out, and the bytes their layouts take.
#pragma once

#include <cstdint>
#include <string>

#include "vfw.h"

// Every source delivers frames of this size.
constexpr int CaptureWidth = 640;
constexpr int CaptureHeight = 480;

// Four characters read as a little-endian 32-bit code, the first in the lowest byte.
constexpr std::uint32_t MakeFourCC(char a, char b, char c, char d) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(a)) |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(b)) << 8 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(c)) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(d)) << 24;
}

constexpr std::uint32_t CompressionYUY2 = MakeFourCC('Y', 'U', 'Y', '2');
constexpr std::uint32_t CompressionUYVY = MakeFourCC('U', 'Y', 'V', 'Y');
constexpr std::uint32_t CompressionY41P = MakeFourCC('Y', '4', '1', 'P');
constexpr std::uint32_t CompressionYVU9 = MakeFourCC('Y', 'V', 'U', '9');
constexpr std::uint32_t CompressionI420 = MakeFourCC('I', '4', '2', '0');
constexpr std::uint32_t CompressionY8 = MakeFourCC('Y', '8', ' ', ' ');
constexpr std::uint32_t CompressionY211 = MakeFourCC('Y', '2', '1', '1');

// Frames with code BI_RGB are 24-bit rows, bottom row first, each pixel blue, green, red.

// Bytes one row of the layout takes (for the planar layouts, one row of the luma plane);
// 0 for a code whose layout the program does not know.
std::uint32_t LayoutRowBytes(std::uint32_t compression, int width);

// Bytes a whole width x height frame of the layout takes; 0 for an unknown code.
std::uint32_t LayoutFrameBytes(std::uint32_t compression, int width, int height);

// Bits per pixel as a bitmap header states them; 0 for an unknown code.
std::uint16_t LayoutBitCount(std::uint32_t compression);

// The code as text: its four characters when printable, else hexadecimal ("BI_RGB" for 0).
std::string CompressionText(std::uint32_t compression);
