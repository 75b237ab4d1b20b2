// Compression codes of the frames the capture view hands out, and the bytes their layouts take.
#pragma once

#include <cstdint>
#include <string>

#include "vfw.h"
#include "yuvconverts.h"

// Every source delivers frames of this size, and the snapshot holds one.
constexpr int FrameWidth = 640;
constexpr int FrameHeight = 480;

// The layouts' codes (CompressionYUY2, ...) and sizes are the conversion module's.

// Frames with code BI_RGB are 24-bit rows, bottom row first, each pixel blue, green, red.

// The conversion module's layout sizes by compression code: bytes one row of the layout takes
// (for the planar layouts, one row of the luma plane); 0 for a code the program does not know.
std::uint32_t LayoutRowBytes(std::uint32_t compression, int width);

// Bytes a whole width x height frame of the layout takes; 0 for an unknown code.
std::uint32_t LayoutFrameBytes(std::uint32_t compression, int width, int height);

// Bits per pixel as a bitmap header states them; 0 for an unknown code.
std::uint16_t LayoutBitCount(std::uint32_t compression);

// The code as text: its four characters when printable, else hexadecimal ("BI_RGB" for 0).
std::string CompressionText(std::uint32_t compression);
