// One 640 x 480 frame through each converter, and through libyuv's nearest converters on the
// same bytes as the yardstick (libyuv takes its own vector code: AVX2 on x86-64, NEON on
// 64-bit ARM).
#include "yuvconverts.h"
#include "yuvrows.h"

#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

// Random bytes: as many whole-number green sums as any picture, and no help from repetition.
const std::vector<std::uint8_t>& Frame() {
    static const std::vector<std::uint8_t> frame = [] {
        std::vector<std::uint8_t> bytes(kWidth * kHeight * 2);
        std::mt19937 random(1);
        for (std::uint8_t& b : bytes) {
            b = std::uint8_t(random());
        }
        return bytes;
    }();
    return frame;
}

using Converter = void (*)(const std::uint8_t*, std::uint32_t*, std::int32_t, std::int32_t);

void Converts(benchmark::State& state, Converter convert) {
    std::vector<std::uint32_t> destination(kWidth * kHeight);
    for (auto _ : state) {
        convert(Frame().data(), destination.data(), kWidth, kHeight);
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
}

// The same frame through one row set: the plain rows, the AVX2 rows or the NEON rows.
void ConvertsWith(benchmark::State& state, const yuvrows::RowSet* rows, TVideoCodec codec) {
    std::vector<std::uint32_t> destination(kWidth * kHeight);
    for (auto _ : state) {
        yuvrows::Convert(*rows, codec, Frame().data(), destination.data(), kWidth, kHeight);
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
}

void LibyuvYUY2(benchmark::State& state) {
    std::vector<std::uint32_t> destination(kWidth * kHeight);
    for (auto _ : state) {
        libyuv::YUY2ToARGB(Frame().data(), kWidth * 2,
                           reinterpret_cast<std::uint8_t*>(destination.data()), kWidth * 4, kWidth,
                           kHeight);
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
}

void LibyuvUYVY(benchmark::State& state) {
    std::vector<std::uint32_t> destination(kWidth * kHeight);
    for (auto _ : state) {
        libyuv::UYVYToARGB(Frame().data(), kWidth * 2,
                           reinterpret_cast<std::uint8_t*>(destination.data()), kWidth * 4, kWidth,
                           kHeight);
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
}

void LibyuvI420(benchmark::State& state) {
    std::vector<std::uint32_t> destination(kWidth * kHeight);
    const std::uint8_t* y = Frame().data();
    const std::uint8_t* u = y + kWidth * kHeight;
    const std::uint8_t* v = u + (kWidth / 2) * (kHeight / 2);
    for (auto _ : state) {
        libyuv::I420ToARGB(y, kWidth, u, kWidth / 2, v, kWidth / 2,
                           reinterpret_cast<std::uint8_t*>(destination.data()), kWidth * 4, kWidth,
                           kHeight);
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
}

} // namespace

BENCHMARK(LibyuvYUY2)->Unit(benchmark::kMicrosecond);
BENCHMARK(LibyuvUYVY)->Unit(benchmark::kMicrosecond);
BENCHMARK(LibyuvI420)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Converts, YUY2, YUY2ToRGB)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Converts, UYVY, UYVYToRGB)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Converts, YUV12, YUV12ToRGB)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Converts, Y211, Y211ToRGB)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Converts, Y8, Y8ToRGB)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Converts, BTYUV, BTYUVToRGB)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Converts, YVU9, YVU9ToRGB)->Unit(benchmark::kMicrosecond);

namespace {

// Every layout through each row set this CPU has, as ConvertsWith/<set>_<layout>; registered
// before main, as the BENCHMARK lines are.
bool RegisterConvertsWith() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init(); // Avx2Rows asks the CPU, which before main needs this first
#endif
    const std::pair<const char*, const yuvrows::RowSet*> sets[] = {{"Avx2", yuvrows::Avx2Rows()},
                                                                   {"Neon", yuvrows::NeonRows()},
                                                                   {"Plain", &yuvrows::kPlainRows}};
    const std::pair<const char*, TVideoCodec> layouts[] = {
        {"YUY2", vcYUY2}, {"UYVY", vcUYVY},   {"YUV12", vcYUV12}, {"Y211", vcY211},
        {"Y8", vcY8},     {"BTYUV", vcBTYUV}, {"YVU9", vcYVU9}};
    for (auto [set, rows] : sets) {
        for (auto [layout, codec] : layouts) {
            if (rows) {
                const std::string name = std::string("ConvertsWith/") + set + "_" + layout;
                benchmark::RegisterBenchmark(name.c_str(), ConvertsWith, rows, codec)
                    ->Unit(benchmark::kMicrosecond);
            }
        }
    }
    return true;
}
const bool registeredConvertsWith = RegisterConvertsWith();

} // namespace
