#include "frameformat.h"

#include <cstdio>

std::uint32_t LayoutRowBytes(std::uint32_t compression, int width) {
    if (width <= 0) {
        return 0;
    }
    const auto w = static_cast<std::uint32_t>(width);
    switch (compression) {
    case CompressionYUY2:
    case CompressionUYVY:
        return w * 2;
    case CompressionY41P:
        return (w + 7) / 8 * 12;
    case CompressionY211:
        return (w + 3) / 4 * 4;
    case CompressionY8:
    case CompressionYVU9:
    case CompressionI420:
        return w;
    case BI_RGB:
        return w * 3;
    default:
        return 0;
    }
}

std::uint32_t LayoutFrameBytes(std::uint32_t compression, int width, int height) {
    if (width <= 0 || height <= 0) {
        return 0;
    }
    const auto w = static_cast<std::uint32_t>(width);
    const auto h = static_cast<std::uint32_t>(height);
    switch (compression) {
    case CompressionYVU9:
        return w * h + 2 * ((w + 3) / 4) * ((h + 3) / 4);
    case CompressionI420:
        return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
    default:
        return LayoutRowBytes(compression, width) * h;
    }
}

std::uint16_t LayoutBitCount(std::uint32_t compression) {
    switch (compression) {
    case CompressionYUY2:
    case CompressionUYVY:
        return 16;
    case CompressionY41P:
    case CompressionI420:
        return 12;
    case CompressionYVU9:
        return 9;
    case CompressionY8:
    case CompressionY211:
        return 8;
    case BI_RGB:
        return 24;
    default:
        return 0;
    }
}

std::string CompressionText(std::uint32_t compression) {
    if (compression == BI_RGB) {
        return "BI_RGB";
    }
    std::string text;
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
