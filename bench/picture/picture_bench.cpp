// The snapshot encode: bare libjpeg-turbo (the yardstick) against the picture layer's
// Assign + SaveToFile of the same 640 x 498 picture.
#include "benchpicture.h"
#include "graphics.h"
#include "jpegimage.h"
#include "snapshotfile.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

std::uint32_t Rgb(int r, int g, int b) {
    // Clamping before the shift keeps a channel out of its neighbours: red 255 plus noise 7 is
    // 262, which unclamped would spill into the top byte.
    auto clamp = [](int v) { return static_cast<std::uint32_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
    return clamp(r) << 16 | clamp(g) << 8 | clamp(b);
}

// A camera-like scene: sky and ground gradients, hard-edged buildings and windows, a sun, fine
// stripes, sensor noise; under it the white strip with its black outline.
void MakeScene(TBitmap& bitmap) {
    bitmap.SetWidth(640);
    bitmap.SetHeight(498);
    bitmap.SetPixelFormat(pf32bit);
    bitmap.Canvas()->Rectangle(0, 480, 640, 498);
    std::uint32_t seed = 2024;
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            int r, g, b;
            if (y < 300) {
                r = 90 + y / 5;
                g = 140 + y / 6;
                b = 230 - y / 8;
            } else {
                r = 70 + (y - 300) / 4;
                g = 110 + (x / 8) % 20;
                b = 50;
            }
            // Columns 80 wide cycle through three building kinds, with tops at 150, 190 and 230
            // and greys 120, 150 and 180; the last 16 pixels of each column stay a gap. At x =
            // 162, y = 235 the kind is 2 and the top 230; 162 % 16 = 2 and 5 % 20 = 5 both fall in
            // a window, so the pixel becomes 40.
            const int building = (x / 80) % 3;
            const int top = 150 + building * 40;
            if (y >= top && y < 360 && (x % 80) < 64) {
                r = g = b = 120 + building * 30;
                if ((x % 16) < 8 && ((y - top) % 20) < 10) {
                    r = g = b = 40;
                }
            }
            const int dx = x - 520;
            const int dy = y - 80;
            // Compares squared distances, so no root is needed. The disc ends above row 120, clear
            // of the highest building top at 150.
            if (dx * dx + dy * dy < 40 * 40) {
                r = 255;
                g = 220;
                b = 120;
            }
            if (y >= 400 && x >= 40 && x < 240 && (x / 2) % 2 == 0) {
                r = g = b = 20;
            }
            // A linear congruential generator that relies on unsigned wrap-around. The fixed seed
            // and one step per pixel give the same scene in every run. The top four bits are used
            // because the low bits of such a generator repeat quickly; 0 to 15 minus 8 gives noise
            // of -8 to 7.
            seed = seed * 1664525u + 1013904223u;
            const int noise = static_cast<int>(seed >> 28) - 8;
            bitmap.Pixels()[y * 640 + x] = Rgb(r + noise, g + noise, b + noise);
        }
    }
}

const TBitmap& Scene() {
    // Built on the first call, shared by the benchmarks and never deleted, so the returned
    // reference stays valid until the process ends.
    static TBitmap* scene = [] {
        auto* bitmap = new TBitmap;
        MakeScene(*bitmap);
        return bitmap;
    }();
    return *scene;
}

// Bare libjpeg-turbo: the same set-up as the snapshot, into a reused memory buffer.
void BM_BareLibjpegProgressiveQ85(benchmark::State& state) {
    const TBitmap& scene = Scene();
    std::vector<unsigned char> buffer;
    std::size_t size = 0;
    for (auto _ : state) {
        size = BareProgressiveEncode(scene.Pixels(), buffer);
    }
    state.counters["jpeg_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_BareLibjpegProgressiveQ85)->Unit(benchmark::kMillisecond);

void BM_AssignAndCompress(benchmark::State& state) {
    TJPEGImage jpeg;
    for (auto _ : state) {
        // Assigned anew in every round, so the time covers handing over the picture as well as
        // compressing it.
        jpeg.Assign(Scene());
        jpeg.CompressionQuality = 85;
        jpeg.ProgressiveEncoding = true;
        if (jpeg.Compress() != 0) {
            state.SkipWithError("compress failed");
        }
    }
    state.counters["jpeg_bytes"] = static_cast<double>(jpeg.Data().size());
}
BENCHMARK(BM_AssignAndCompress)->Unit(benchmark::kMillisecond);

// A scratch directory that lives as long as the object. The path stays empty when the directory
// could not be made, and the destructor then removes nothing.
struct Folder {
    Folder() {
        const char* under = std::getenv("VISTREL_BENCH_FOLDER");
        std::string pattern =
            std::string(under != nullptr ? under : "/tmp") + "/vistrel-bench-XXXXXX";
        // mkdtemp writes the chosen name over the X characters, so it needs a writable,
        // null-terminated copy.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) != nullptr) {
            path = name.data();
        }
    }
    ~Folder() {
        if (!path.empty()) {
            std::filesystem::remove_all(path);
        }
    }
    std::string path;
};

void BM_AssignAndSaveToFile(benchmark::State& state) {
    // Same steps as BM_AssignAndCompress but ending in a file, so the gap between the two results
    // is roughly what the file costs.
    Folder folder;
    const std::string path = folder.path + "/webcam.jpg";
    TJPEGImage jpeg;
    for (auto _ : state) {
        jpeg.Assign(Scene());
        jpeg.CompressionQuality = 85;
        jpeg.ProgressiveEncoding = true;
        if (jpeg.SaveToFile(path) != 0) {
            state.SkipWithError("save failed");
        }
    }
}
BENCHMARK(BM_AssignAndSaveToFile)->Unit(benchmark::kMillisecond);

// Arg: the Durability (0 page cache only, 1 data flushed, 2 data and name). The folder is in
// /tmp, or in VISTREL_BENCH_FOLDER: the disk a snapshot is kept on decides what a flush costs.
void BM_ReplaceFileAtomically(benchmark::State& state) {
    // The argument is cast straight to the enum, so the range registered below has to stay in step
    // with the enum's values.
    const auto durability = static_cast<Durability>(state.range(0));
    Folder folder;
    const std::string path = folder.path + "/webcam.jpg";
    TJPEGImage jpeg;
    jpeg.Assign(Scene());
    jpeg.CompressionQuality = 85;
    jpeg.ProgressiveEncoding = true;
    // Compressed once, outside the loop, so only the file replacement is timed. The first round
    // creates the file and later rounds replace an existing one.
    jpeg.Compress();
    for (auto _ : state) {
        if (ReplaceFileAtomically(path, jpeg.Data().data(), jpeg.Data().size(), nullptr,
                                  durability) != 0) {
            state.SkipWithError("replace failed");
        }
    }
}
BENCHMARK(BM_ReplaceFileAtomically)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

} // namespace
