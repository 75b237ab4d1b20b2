// Capture pixel formats and their conversion to 32-bit true colour.
//
// Output pixels are 32-bit words: blue in bits 0-7, green in 8-15, red in 16-23, zero on top
// (in memory B, G, R, 0). Every converter but BTYUVToRGB writes its rows bottom-up.
#pragma once

#include <cstdint>

enum TVideoCodec : std::uint8_t {
    vcUnknown,
    vcRGB,
    vcYUY2,
    vcUYVY,
    vcBTYUV,
    vcYVU9,
    vcYUV12,
    vcY8,
    vcY211,
    vcRGB32
};

// Four characters read as a little-endian 32-bit code, the first in the lowest byte.
constexpr std::uint32_t MakeFourCC(char a, char b, char c, char d) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(a)) |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(b)) << 8 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(c)) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(d)) << 24;
}

// The compression codes of the layouts (BI_RGB, 0, and BI_BITFIELDS, 3, name vcRGB).
constexpr std::uint32_t CompressionYUY2 = MakeFourCC('Y', 'U', 'Y', '2');
constexpr std::uint32_t CompressionUYVY = MakeFourCC('U', 'Y', 'V', 'Y');
constexpr std::uint32_t CompressionY41P = MakeFourCC('Y', '4', '1', 'P');
constexpr std::uint32_t CompressionYVU9 = MakeFourCC('Y', 'V', 'U', '9');
constexpr std::uint32_t CompressionI420 = MakeFourCC('I', '4', '2', '0');
constexpr std::uint32_t CompressionY8 = MakeFourCC('Y', '8', ' ', ' ');
constexpr std::uint32_t CompressionY211 = MakeFourCC('Y', '2', '1', '1');
// The program's own layout, reported by no camera (vcRGB32): 32-bit pixels, blue, green, red in
// bits 0-23 as the converters write them, bits 24-31 not part of the picture, top row first.
// Frames the program has already turned into pixels come in it, so they need no converter.
constexpr std::uint32_t CompressionRGB32 = MakeFourCC('B', 'G', 'R', 'X');

// Maps a bitmap header's biCompression value to the format it names.
TVideoCodec VideoCodecFromCompression(std::uint32_t compression);

// What each layout occupies in memory; every read of a frame stays inside these numbers.
// vcRGB frames are 24-bit rows, each pixel blue, green, red; vcRGB32 frames are 32-bit pixels
// (CompressionRGB32). All are 0 for vcUnknown (and any
// other value) and for a width or height below 1.
//
// Bytes one row takes (for the planar layouts, one row of the luma plane).
std::uint32_t CodecRowBytes(TVideoCodec codec, std::int32_t width);
// Bytes a whole width x height frame takes.
std::uint32_t CodecFrameBytes(TVideoCodec codec, std::int32_t width, std::int32_t height);
// Luma rows, and pixels of a row, that one chroma sample covers: 2 for vcYUV12, 4 for vcYVU9;
// 0 for the packed layouts.
int CodecChromaDivisor(TVideoCodec codec);
// Bits per pixel as a bitmap header states them.
std::uint16_t CodecBitCount(TVideoCodec codec);

// Y in bits 0-7, U (Cb) in 8-15, V (Cr) in 16-23 -> B | G << 8 | R << 16.
std::uint32_t YUVToRGBPixel(std::uint32_t triple);

// Converts one frame; false (and nothing written) for a format without a converter.
bool ConvertCodecToRGB(TVideoCodec codec, const std::uint8_t* source, std::uint32_t* destination,
                       std::int32_t width, std::int32_t height);

// 24-bit rows, each pixel blue, green, red, to 32-bit pixels in the same row order.
void BGR24ToRGB(const std::uint8_t* source, std::uint32_t* destination, std::int32_t width,
                std::int32_t height);

void YUY2ToRGB(const std::uint8_t* source, std::uint32_t* destination, std::int32_t width,
               std::int32_t height);
void UYVYToRGB(const std::uint8_t* source, std::uint32_t* destination, std::int32_t width,
               std::int32_t height);
void Y211ToRGB(const std::uint8_t* source, std::uint32_t* destination, std::int32_t width,
               std::int32_t height);
void Y8ToRGB(const std::uint8_t* source, std::uint32_t* destination, std::int32_t width,
             std::int32_t height);
void BTYUVToRGB(const std::uint8_t* source, std::uint32_t* destination, std::int32_t width,
                std::int32_t height);
void YVU9ToRGB(const std::uint8_t* source, std::uint32_t* destination, std::int32_t width,
               std::int32_t height);
void YUV12ToRGB(const std::uint8_t* source, std::uint32_t* destination, std::int32_t width,
                std::int32_t height);
