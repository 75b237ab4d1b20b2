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
    vcY211
};

// Maps a bitmap header's biCompression value to the format it names.
TVideoCodec VideoCodecFromCompression(std::uint32_t compression);

// Y in bits 0-7, U (Cb) in 8-15, V (Cr) in 16-23 -> B | G << 8 | R << 16.
std::uint32_t YUVToRGBPixel(std::uint32_t triple);

// Converts one frame; false (and nothing written) for a format without a converter.
bool ConvertCodecToRGB(TVideoCodec codec, const std::uint8_t* source, std::uint32_t* destination,
                       std::int32_t width, std::int32_t height);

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
