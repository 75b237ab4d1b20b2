// Writes, for every layout, one 640 x 480 frame of fixed pseudo-random bytes as the converters
// turn it into pixels (LAYOUT.rgb, 32-bit words as in memory) and as the snapshot of it
// (LAYOUT.jpg: upright, above the white caption strip, quality 85, progressive). The same
// files on two processors show that they make the same snapshots from the same frames
// (scripts/test.d/55-arm64 compares the x86-64 and the arm64 builds').
//
//   layout_snapshots FOLDER
#include "graphics.h"
#include "jpegimage.h"
#include "yuvconverts.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kStripHeight = 18;

bool WriteFile(const std::string& path, const void* data, std::size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        return false;
    }
    const bool written = std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const std::pair<const char*, TVideoCodec> layouts[] = {
        {"RGB24", vcRGB}, {"YUY2", vcYUY2},   {"UYVY", vcUYVY}, {"Y211", vcY211},
        {"Y8", vcY8},     {"BTYUV", vcBTYUV}, {"YVU9", vcYVU9}, {"YUV12", vcYUV12}};
    for (auto [name, codec] : layouts) {
        // mt19937's numbers are the same everywhere; a distribution's need not be.
        std::mt19937 random(codec);
        std::vector<std::uint8_t> frame(codec == vcRGB ? kWidth * kHeight * 3
                                                       : CodecFrameBytes(codec, kWidth, kHeight));
        for (std::uint8_t& b : frame) {
            b = std::uint8_t(random());
        }
        std::vector<std::uint32_t> pixels(kWidth * kHeight);
        if (codec == vcRGB) {
            BGR24ToRGB(frame.data(), pixels.data(), kWidth, kHeight);
        } else if (!ConvertCodecToRGB(codec, frame.data(), pixels.data(), kWidth, kHeight)) {
            std::fprintf(stderr, "no converter for %s\n", name);
            return 1;
        }
        // The rows come bottom-up; the snapshot has them upright, the strip below.
        TBitmap bitmap;
        bitmap.SetPixelFormat(pf32bit);
        bitmap.SetWidth(kWidth);
        bitmap.SetHeight(kHeight + kStripHeight);
        for (int row = 0; row < kHeight; ++row) {
            const std::uint32_t* from = &pixels[std::size_t(kHeight - 1 - row) * kWidth];
            std::copy(from, from + kWidth, bitmap.Pixels() + std::size_t(row) * kWidth);
        }
        TJPEGImage jpeg;
        jpeg.CompressionQuality = 85;
        jpeg.ProgressiveEncoding = true;
        const std::string base = folder + "/" + name;
        if (jpeg.Assign(bitmap) != 0 || jpeg.Compress() != 0 ||
            !WriteFile(base + ".rgb", pixels.data(), pixels.size() * 4) ||
            !WriteFile(base + ".jpg", jpeg.Data().data(), jpeg.Data().size())) {
            std::fprintf(stderr, "cannot write the %s files in %s\n", name, folder.c_str());
            return 1;
        }
    }
    return 0;
}
