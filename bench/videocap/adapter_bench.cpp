// Camera frames through the frame adapter, beside their yardsticks: a bare libjpeg-turbo
// decode of the same MJPEG frame into memory (default settings, one decompressor reused), and
// libyuv's two filters on the scaling step alone. Also what the virtual camera pays to
// compress one MJPEG frame.
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <libyuv/scale_argb.h>
#include <linux/videodev2.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "frameadapter.h"
#include "mjpegencode.h"

namespace {

std::uint8_t Clamp(int v) {
    return std::uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

// A scene at width x height as 24-bit B, G, R rows, top row first: a sky gradient, a
// sharp-edged box, stripes, and sensor noise, like a camera picture rather than flat bars.
std::vector<std::uint8_t> Scene(int width, int height) {
    std::minstd_rand noise(7);
    std::vector<std::uint8_t> bgr(std::size_t(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int sx = x * 640 / width, sy = y * 480 / height;
            int luma = 60 + sy / 4 + sx / 8, u = 128 + (sx - 320) / 6, v = 128 + (sy - 240) / 5;
            if (sx > 200 && sx < 420 && sy > 150 && sy < 330) {
                luma = 200, u = 90, v = 200;
            }
            if (sy > 380 && (sx / 6) % 2 == 0) {
                luma = 40;
            }
            luma += int(noise() % 9) - 4;
            std::uint8_t* p = &bgr[(std::size_t(y) * width + x) * 3];
            p[0] = Clamp(luma + (u - 128) * 17 / 10);
            p[1] = Clamp(luma - (u - 128) / 3 - (v - 128) * 7 / 10);
            p[2] = Clamp(luma + (v - 128) * 14 / 10);
        }
    }
    return bgr;
}

// The scene as a camera sends it: MJPEG (quality 80, 4:2:2, no Huffman tables), YUYV, or
// 24-bit or 32-bit blue, green, red rows.
const std::vector<std::uint8_t>& CameraFrame(std::uint32_t format, int width, int height) {
    static std::map<std::pair<std::uint32_t, std::uint64_t>, std::vector<std::uint8_t>> frames;
    std::vector<std::uint8_t>& frame = frames[{format, std::uint64_t(width) << 32 | height}];
    if (!frame.empty()) {
        return frame;
    }
    const std::vector<std::uint8_t> bgr = Scene(width, height);
    if (format == V4L2_PIX_FMT_MJPEG) {
        MjpegEncoding encoding;
        encoding.huffmanTables = false;
        EncodeMjpeg(bgr.data(), width, height, encoding, &frame);
        return frame;
    }
    if (format == V4L2_PIX_FMT_BGR24) {
        frame = bgr;
        return frame;
    }
    if (format == V4L2_PIX_FMT_XBGR32) {
        frame.assign(std::size_t(width) * height * 4, 0xFF);
        for (std::size_t i = 0; i < std::size_t(width) * height; ++i) {
            std::memcpy(&frame[i * 4], &bgr[i * 3], 3);
        }
        return frame;
    }
    frame.resize(std::size_t(width) * height * 2);
    for (std::size_t i = 0; i < std::size_t(width) * height; i += 2) {
        const std::uint8_t* p = &bgr[i * 3];
        const int b = p[0], g = p[1], r = p[2];
        const int y0 = 16 + (66 * r + 129 * g + 25 * b) / 256;
        const int y1 = 16 + (66 * p[5] + 129 * p[4] + 25 * p[3]) / 256;
        frame[i * 2] = Clamp(y0);
        frame[i * 2 + 1] = Clamp(128 + (-38 * r - 74 * g + 112 * b) / 256);
        frame[i * 2 + 2] = Clamp(y1);
        frame[i * 2 + 3] = Clamp(128 + (112 * r - 94 * g - 18 * b) / 256);
    }
    return frame;
}

void Adapts(benchmark::State& state, std::uint32_t format, int width, int height) {
    const std::vector<std::uint8_t>& frame = CameraFrame(format, width, height);
    FrameAdapter adapter;
    if (!adapter.Configure(format, width, height, 0)) {
        state.SkipWithError("Configure failed");
        return;
    }
    for (auto _ : state) {
        if (!adapter.Adapt(frame.data(), frame.size())) {
            state.SkipWithError("Adapt failed");
            return;
        }
        benchmark::DoNotOptimize(adapter.Frame());
    }
    state.counters["frame_KiB"] = double(frame.size()) / 1024;
}

// libjpeg-turbo on its own: the same frame decoded into memory with the library's defaults
// (RGB out, slow integer DCT, fancy upsampling), or with one setting changed, one
// decompressor reused.
void BareDecode(benchmark::State& state, int width, int height, J_DCT_METHOD method,
                bool fancyUpsampling) {
    const std::vector<std::uint8_t>& frame = CameraFrame(V4L2_PIX_FMT_MJPEG, width, height);
    jpeg_decompress_struct jpeg;
    jpeg_error_mgr errors;
    jpeg.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&jpeg);
    std::vector<std::uint8_t> out(std::size_t(width) * height * 3);
    for (auto _ : state) {
        jpeg_mem_src(&jpeg, frame.data(), frame.size());
        jpeg_read_header(&jpeg, TRUE);
        jpeg.dct_method = method;
        jpeg.do_fancy_upsampling = fancyUpsampling ? TRUE : FALSE;
        jpeg_start_decompress(&jpeg);
        while (jpeg.output_scanline < jpeg.output_height) {
            JSAMPROW row = out.data() + std::size_t(jpeg.output_scanline) * width * 3;
            jpeg_read_scanlines(&jpeg, &row, 1);
        }
        jpeg_finish_decompress(&jpeg);
        benchmark::DoNotOptimize(out.data());
    }
    jpeg_destroy_decompress(&jpeg);
}

// The scaling step alone, 32-bit pixels, with each of libyuv's filters that fit.
void Scales(benchmark::State& state, int width, int height, libyuv::FilterMode filter) {
    std::vector<std::uint8_t> source(std::size_t(width) * height * 4, 0x80);
    std::vector<std::uint8_t> scaled(640 * 360 * 4);
    for (auto _ : state) {
        libyuv::ARGBScale(source.data(), width * 4, width, height, scaled.data(), 640 * 4, 640, 360,
                          filter);
        benchmark::DoNotOptimize(scaled.data());
    }
}

// A camera frame from the driver's buffer to the snapshot picture's rows: adapted, then copied
// as the frame callback takes the adapter's 32-bit top-down pixels.
void AdaptsIntoPicture(benchmark::State& state, std::uint32_t format, int width, int height) {
    const std::vector<std::uint8_t>& frame = CameraFrame(format, width, height);
    FrameAdapter adapter;
    if (!adapter.Configure(format, width, height, 0)) {
        state.SkipWithError("Configure failed");
        return;
    }
    constexpr int W = 640, H = 480;
    std::vector<std::uint32_t> picture(W * H);
    for (auto _ : state) {
        if (!adapter.Adapt(frame.data(), frame.size())) {
            state.SkipWithError("Adapt failed");
            return;
        }
        std::memcpy(picture.data(), adapter.Frame(), std::size_t(W) * H * 4);
        benchmark::DoNotOptimize(picture.data());
    }
}

void Encodes(benchmark::State& state, int width, int height) {
    const std::vector<std::uint8_t> bgr = Scene(width, height);
    std::vector<std::uint8_t> jpeg;
    MjpegEncoding encoding;
    encoding.huffmanTables = false;
    for (auto _ : state) {
        EncodeMjpeg(bgr.data(), width, height, encoding, &jpeg);
        benchmark::DoNotOptimize(jpeg.data());
    }
}

BENCHMARK_CAPTURE(BareDecode, Mjpeg640x480, 640, 480, JDCT_ISLOW, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Adapts, Mjpeg640x480, V4L2_PIX_FMT_MJPEG, 640, 480)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BareDecode, Mjpeg640x480_IFast, 640, 480, JDCT_IFAST, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BareDecode, Mjpeg640x480_PlainUpsampling, 640, 480, JDCT_ISLOW, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(AdaptsIntoPicture, Mjpeg640x480, V4L2_PIX_FMT_MJPEG, 640, 480)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(AdaptsIntoPicture, Mjpeg1280x720, V4L2_PIX_FMT_MJPEG, 1280, 720)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(AdaptsIntoPicture, Yuyv1280x720, V4L2_PIX_FMT_YUYV, 1280, 720)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Adapts, Mjpeg1280x720, V4L2_PIX_FMT_MJPEG, 1280, 720)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Adapts, Mjpeg1280x960, V4L2_PIX_FMT_MJPEG, 1280, 960)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Adapts, Mjpeg1920x1080, V4L2_PIX_FMT_MJPEG, 1920, 1080)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Adapts, Yuyv1280x720, V4L2_PIX_FMT_YUYV, 1280, 720)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Adapts, Yuyv1920x1080, V4L2_PIX_FMT_YUYV, 1920, 1080)
    ->Unit(benchmark::kMillisecond);
// 24-bit rows are widened to 32 bits first; 32-bit rows are scaled as they are.
BENCHMARK_CAPTURE(Adapts, Bgr24x1280x720, V4L2_PIX_FMT_BGR24, 1280, 720)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Adapts, Xbgr32x1280x720, V4L2_PIX_FMT_XBGR32, 1280, 720)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Scales, Box1280x720, 1280, 720, libyuv::kFilterBox)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Scales, Bilinear1280x720, 1280, 720, libyuv::kFilterBilinear)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Scales, Box1920x1080, 1920, 1080, libyuv::kFilterBox)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Scales, Bilinear1920x1080, 1920, 1080, libyuv::kFilterBilinear)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Encodes, Mjpeg640x480, 640, 480)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Encodes, Mjpeg1280x720, 1280, 720)->Unit(benchmark::kMillisecond);

} // namespace
