// Reads a snapshot back the way a viewer would.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DecodedJpeg {
    bool ok = false;
    int width = 0;
    int height = 0;
    int components = 0;
    bool progressive = false;
    bool jfif = false;
    std::vector<std::uint8_t> rgb; // width * height * 3, top row first

    // Channels of the pixel at (x, y) as 0xRRGGBB.
    std::uint32_t At(int x, int y) const {
        const std::uint8_t* p = rgb.data() + (std::size_t(y) * width + x) * 3;
        return std::uint32_t(p[0]) << 16 | p[1] << 8 | p[2];
    }
};

// Decodes a JPEG file completely; ok is false for a missing, short or corrupt file.
DecodedJpeg DecodeJpegFile(const std::string& path);

// Largest per-channel difference between two 0xRRGGBB colours.
int ColourDistance(std::uint32_t a, std::uint32_t b);
