/*
 * Size questions go through one step: the compression code is mapped to a codec of the conversion
 * module, whose tables give the answer.
 */
#include "frameformat.h"

#include <cstdio>

std::uint32_t LayoutRowBytes(std::uint32_t compression, int width) {
    return CodecRowBytes(VideoCodecFromCompression(compression), width);
}

std::uint32_t LayoutFrameBytes(std::uint32_t compression, int width, int height) {
    return CodecFrameBytes(VideoCodecFromCompression(compression), width, height);
}

std::uint16_t LayoutBitCount(std::uint32_t compression) {
    return CodecBitCount(VideoCodecFromCompression(compression));
}

std::string CompressionText(std::uint32_t compression) {
    if (compression == BI_RGB) {
        return "BI_RGB";
    }
    std::string text;
    // Characters come from the lowest byte up, so 0x32595559 reads YUY2; a single unprintable byte
    // turns the whole code into hexadecimal.
    for (int shift = 0; shift < 32; shift += 8) {
        const char c = static_cast<char>((compression >> shift) & 0xFF);
        if (c < 0x20 || c > 0x7E) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%08X", compression);
            return hex;
        }
        text += c;
    }
    return text;
}
