// Test helpers: decode a JPEG stream with libjpeg and tell what a viewer would find in it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct DecodedJpeg {
    bool ok = false;     // a whole, valid stream was decoded, without a single warning
    std::string problem; // otherwise libjpeg's message for what is wrong
    int width = 0;
    int height = 0;
    int components = 0;
    bool progressive = false;
    bool arithmetic = false;
    bool jfif = false;
    bool ycbcr = false;
    std::array<int, 3> hSampling{};
    std::array<int, 3> vSampling{};
    std::array<int, 3> quantTable{};            // table used by each component
    std::array<std::array<int, 64>, 2> quant{}; // tables 0 and 1, natural order
    std::vector<std::uint8_t> rgb;              // width * height * 3, R G B

    const std::uint8_t* Pixel(int x, int y) const {
        return &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
    }
    // The pixel at (x, y) as 0xRRGGBB.
    std::uint32_t At(int x, int y) const {
        const std::uint8_t* p = Pixel(x, y);
        return std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
    }
};

// 0 when `data` is a whole, valid JPEG stream; -1 otherwise.
int DecodeJpeg(const std::uint8_t* data, std::size_t size, DecodedJpeg* out);

// What jpeg_set_defaults and jpeg_set_quality(quality, TRUE) give a fresh three-component
// encoder: its tables 0 and 1 and each component's sampling factors.
struct EncoderDefaults {
    std::array<std::array<int, 64>, 2> quant{};
    std::array<int, 3> hSampling{};
    std::array<int, 3> vSampling{};
    std::array<int, 3> quantTable{};
};
EncoderDefaults DefaultsForQuality(int quality);

// Start-of-frame markers (0xC0 .. 0xCF except DHT, JPG, DAC) found before the first scan.
std::vector<int> FrameMarkers(const std::vector<std::uint8_t>& data);

// Reads a whole file: false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>* bytes);
// The same, empty when the file cannot be read.
std::vector<std::uint8_t> ReadWholeFile(const std::string& path);

// Reads and decodes a JPEG file the way a viewer would; ok is false for a missing, short or
// corrupt file.
DecodedJpeg DecodeJpegFile(const std::string& path);

// Largest per-channel difference between two 0xRRGGBB colours.
int ColourDistance(std::uint32_t a, std::uint32_t b);
