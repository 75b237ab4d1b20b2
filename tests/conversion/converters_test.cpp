// The frame converters and the dispatcher.
#include "yuvconverts.h"
#include "yuvrows.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Words = std::vector<std::uint32_t>;
using Converter = void (*)(const std::uint8_t*, std::uint32_t*, std::int32_t, std::int32_t);

// The top byte is 0xDE, while every converted pixel has a zero top byte, so a sentinel left in
// place cannot be mistaken for a written pixel.
constexpr std::uint32_t kSentinel = 0xDEADBEEF;
constexpr std::uint32_t kBlack = 0x00000000;
// With both chroma samples at 128, luma 235 comes out just under 255 and is truncated to 254 in
// each channel.
constexpr std::uint32_t kWhite = 0x00FEFEFE; // luma 235

// Pairs a codec with its public converter, so one parameterised test can call the converter
// directly, through the dispatcher or through a chosen row set.
struct Format {
    TVideoCodec codec;
    const char* name;
    Converter convert;
};

// The codecs that have a converter. The dispatcher's remaining values are covered by the
// Dispatcher test at the end.
const Format kFormats[] = {
    {vcYUY2, "YUY2", YUY2ToRGB},    {vcUYVY, "UYVY", UYVYToRGB},    {vcY211, "Y211", Y211ToRGB},
    {vcY8, "Y8", Y8ToRGB},          {vcBTYUV, "BTYUV", BTYUVToRGB}, {vcYVU9, "YVU9", YVU9ToRGB},
    {vcYUV12, "YUV12", YUV12ToRGB},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Format. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const Format& f, std::ostream* out) {
    *out << f.name;
}

// ---- the layouts, written pixel by pixel ----

// Where one converted pixel's samples are in the source, and where it goes.
struct Sample {
    // Counted in pixels from the start of the destination, unlike the byte offsets below.
    std::int64_t destination;
    std::int64_t y, u, v; // byte offsets; u and v unused for Y8
};

// Every pixel the converter writes, from the layout tables.
std::vector<Sample> Layout(TVideoCodec codec, std::int32_t w, std::int32_t h) {
    std::vector<Sample> samples;
    // Leaves no samples for an empty or negative size, so Expected keeps pure sentinels and the
    // divisions and products below see positive sizes.
    if (w <= 0 || h <= 0) {
        return samples;
    }
    // Widened to 64 bits so that the offset products below are not computed in 32-bit arithmetic.
    const std::int64_t W = w, H = h;
    // Source row 0 lands in the last destination row. For a 3x2 frame, source row 0, column 1 goes
    // to (2 - 1 - 0) * 3 + 1 = 4.
    auto bottomUp = [&](std::int64_t r, std::int64_t x) { return (H - 1 - r) * W + x; };
    switch (codec) {
    case vcYUY2:
    case vcUYVY: {
        const bool yuy2 = codec == vcYUY2;
        for (std::int64_t r = 0; r < H; ++r) {
            // Two pixels share a group, so an odd last column is dropped and keeps its sentinel.
            // The row still takes W * 2 bytes: at width 3 the next row starts at byte 6, not 4.
            for (std::int64_t x = 0; x < W / 2 * 2; ++x) {
                const std::int64_t group = r * W * 2 + x / 2 * 4;
                // YUY2 stores luma, U, luma, V; UYVY swaps each byte pair. For column 3 of row 0
                // the group starts at 4, so YUY2 luma is byte 6, U is 5 and V is 7.
                samples.push_back({bottomUp(r, x), group + (yuy2 ? 0 : 1) + x % 2 * 2,
                                   group + (yuy2 ? 1 : 0), group + (yuy2 ? 3 : 2)});
            }
        }
        break;
    }
    case vcY211:
        for (std::int64_t r = 0; r < H; ++r) {
            for (std::int64_t x = 0; x < W / 4 * 4; ++x) {
                // A row is padded to whole four-byte groups although a partial group is not
                // converted. At width 6 each row takes 8 bytes, and columns 4 and 5 are left
                // alone.
                const std::int64_t group = r * ((W + 3) / 4 * 4) + x / 4 * 4;
                // Each group has two luma bytes for four pixels: pixels 0 and 1 take byte 0,
                // pixels 2 and 3 take byte 2, and all four share the chroma in bytes 1 and 3.
                samples.push_back(
                    {bottomUp(r, x), group + (x % 4 < 2 ? 0 : 2), group + 1, group + 3});
            }
        }
        break;
    case vcY8:
        for (std::int64_t r = 0; r < H; ++r) {
            for (std::int64_t x = 0; x < W; ++x) {
                // The -1 offsets must not be used as indexes. Expected skips them for Y8, and in
                // the guarded-read test -1 + 1 gives 0, which does not raise the byte count.
                samples.push_back({bottomUp(r, x), r * W + x, -1, -1});
            }
        }
        break;
    case vcBTYUV: {
        // Offsets of the eight lumas within a 12-byte group: the first four sit between chroma
        // bytes, the last four follow in a run.
        static const int lumaAt[8] = {1, 3, 5, 7, 8, 9, 10, 11};
        for (std::int64_t r = 0; r < H; ++r) {
            for (std::int64_t x = 0; x < W; ++x) {
                // Unlike the other packed layouts, a partial group is converted too, so each
                // column has a sample. At width 10 a row takes two groups, 24 bytes, and pixels 8
                // and 9 come from the second.
                const std::int64_t group = r * ((W + 7) / 8 * 12) + x / 8 * 12;
                const int i = int(x % 8);
                const std::int64_t chroma = group + (i < 4 ? 0 : 4);
                // The one layout here that is not flipped: source row r goes to destination row r.
                // Pixels 0 to 3 take chroma from bytes 0 and 2, pixels 4 to 7 from bytes 4 and 6.
                samples.push_back({r * W + x, group + lumaAt[i], chroma, chroma + 2});
            }
        }
        break;
    }
    case vcYVU9:
    case vcYUV12: {
        // Side of the square block of pixels that shares one chroma pair.
        const std::int64_t n = codec == vcYVU9 ? 4 : 2;
        // Chroma rows and columns are rounded up, although partial blocks are not converted. A 3x2
        // YUV12 frame therefore has two chroma bytes per plane, and the second plane starts at 6 +
        // 2 = 8.
        const std::int64_t c = (W + n - 1) / n;
        const std::int64_t first = W * H;
        const std::int64_t second = first + (H + n - 1) / n * c;
        // YUV12 has the U plane first, YVU9 the V plane first. Swapping them would exchange the
        // chroma inputs while leaving gray frames unchanged.
        const std::int64_t uPlane = codec == vcYVU9 ? second : first;
        const std::int64_t vPlane = codec == vcYVU9 ? first : second;
        // Rows beyond the last whole block are skipped, but the flip still counts them. With YVU9
        // at height 6, source rows 4 and 5 are dropped, so destination rows 1 and 0 keep their
        // sentinels.
        for (std::int64_t r = 0; r < H / n * n; ++r) {
            for (std::int64_t x = 0; x < W / n * n; ++x) {
                const std::int64_t chroma = r / n * c + x / n;
                samples.push_back({bottomUp(r, x), r * W + x, uPlane + chroma, vPlane + chroma});
            }
        }
        break;
    }
    default:
        break;
    }
    return samples;
}

// Bytes of a whole frame of this format.
std::int64_t FrameSize(TVideoCodec codec, std::int64_t w, std::int64_t h) {
    switch (codec) {
    case vcYUY2:
    case vcUYVY:
        return w * 2 * h;
    case vcY211:
        // Counts the padding of a partial group, as Layout does when it steps from row to row; the
        // planar sizes below round their chroma planes up in the same way.
        return (w + 3) / 4 * 4 * h;
    case vcY8:
        return w * h;
    case vcBTYUV:
        return (w + 7) / 8 * 12 * h;
    case vcYVU9:
        return w * h + 2 * ((h + 3) / 4) * ((w + 3) / 4);
    case vcYUV12:
        return w * h + 2 * ((h + 1) / 2) * ((w + 1) / 2);
    default:
        return 0;
    }
}

// The destination a converter should leave, starting from all sentinels.
Words Expected(TVideoCodec codec, const Bytes& source, std::int32_t w, std::int32_t h) {
    // Negative sizes are raised to zero before the cast, since a negative number cast to an
    // unsigned size would become enormous.
    Words expected(std::size_t(std::max(0, w)) * std::size_t(std::max(0, h)), kSentinel);
    for (const Sample& s : Layout(codec, w, h)) {
        const std::uint32_t y = source[s.y];
        // Y8 copies luma into all three channels without the transform, so 16 gives 0x00101010 and
        // not black. The other formats pack Y, U and V from the lowest byte up, as YUVToRGBPixel
        // takes them.
        expected[s.destination] = codec == vcY8
                                      ? y | y << 8 | y << 16
                                      : YUVToRGBPixel(y | source[s.u] << 8 | source[s.v] << 16);
    }
    return expected;
}

// Random bytes, with the triples whose green is easiest to get wrong planted at some pixels.
Bytes RandomFrame(TVideoCodec codec, std::int32_t w, std::int32_t h, std::uint32_t seed) {
    // A fixed seed gives the same bytes on each run and platform, so a failing size can be
    // repeated.
    std::mt19937 random(seed);
    Bytes source(FrameSize(codec, w, h));
    for (std::uint8_t& b : source) {
        b = std::uint8_t(random());
    }
    const std::vector<Sample> samples = Layout(codec, w, h);
    // Plants about one triple per eight pixels. Y8 has no chroma to plant, and with fewer than
    // eight samples the loop does not run, which also keeps the modulo below from dividing by
    // zero.
    for (std::size_t i = 0; codec != vcY8 && i < samples.size() / 8; ++i) {
        const Sample& s = samples[random() % samples.size()];
        const std::uint32_t triple = yuvrows::kGreenLandsLow[random() % 15];
        // Neighbouring pixels share chroma, so a later plant may overwrite part of an earlier one.
        // That does no harm to the checks, because the expected pixels are computed from the
        // finished bytes.
        source[s.y] = std::uint8_t(triple);
        source[s.u] = std::uint8_t(triple >> 8);
        source[s.v] = std::uint8_t(triple >> 16);
    }
    return source;
}

// The row sets this CPU can run: the plain rows first, then the vector ones.
std::vector<std::pair<const char*, const yuvrows::RowSet*>> RowSets() {
    // The plain set is present on every CPU, so loops over the result run at least once. The
    // vector sets are added when their functions return a non-null pointer.
    std::vector<std::pair<const char*, const yuvrows::RowSet*>> sets = {
        {"plain", &yuvrows::kPlainRows}};
    if (const yuvrows::RowSet* rows = yuvrows::Avx2Rows()) {
        sets.push_back({"AVX2", rows});
    }
    if (const yuvrows::RowSet* rows = yuvrows::NeonRows()) {
        sets.push_back({"NEON", rows});
    }
    return sets;
}

std::string Describe(const Format& f, std::int32_t w, std::int32_t h) {
    return std::string(f.name) + " " + std::to_string(w) + "x" + std::to_string(h);
}

// ---- cases from the format descriptions ----

struct LayoutCase {
    // Also becomes the suffix of the test's name, so it must be unique and made of characters
    // GoogleTest accepts there.
    const char* name;
    TVideoCodec codec;
    std::int32_t width, height;
    Bytes source;
    Words expected; // kSentinel where nothing may be written
};

void PrintTo(const LayoutCase& c, std::ostream* out) {
    *out << c.name;
}

// Hand-written frames run through the dispatcher. They also pin down Expected, on which the wider
// tests rely, so an error in the layout model shows up here against literal pixels.
class KnownFrame : public testing::TestWithParam<LayoutCase> {};

TEST_P(KnownFrame, ConvertsToTheExpectedPixels) {
    const LayoutCase& c = GetParam();
    // The destination takes its size from the expected list. A list of the wrong length must stop
    // the test here, before the converter could write past the buffer.
    ASSERT_EQ(c.expected.size(), std::size_t(c.width) * std::size_t(c.height));
    Words destination(c.expected.size(), kSentinel);
    EXPECT_TRUE(ConvertCodecToRGB(c.codec, c.source.data(), destination.data(), c.width, c.height));
    EXPECT_EQ(destination, c.expected);
    // The layout model of the other tests agrees.
    EXPECT_EQ(Expected(c.codec, c.source, c.width, c.height), c.expected);
}

Bytes Repeat(Bytes part, int times) {
    Bytes all;
    for (int i = 0; i < times; ++i) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

// Has its own name because brace lists of plain numbers would fit both bytes and words, making an
// overload of Join ambiguous.
Words Join32(std::initializer_list<Words> parts) {
    Words all;
    for (const Words& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

constexpr std::uint32_t S = kSentinel;

// In YUV12Planes the first source pixel has luma 81, U 90 and V 240. The flip puts it at index 4,
// the start of the second destination row, as 0x00FE0000. The Partial and Odd cases fill the
// unused source with zeros or leave sentinels, showing which samples are skipped. The lambda turns
// each case's name into its test name.
INSTANTIATE_TEST_SUITE_P(
    Layouts, KnownFrame,
    testing::Values(
        LayoutCase{"YUY2", vcYUY2, 2, 1, {16, 128, 235, 128}, {kBlack, kWhite}},
        LayoutCase{"UYVY", vcUYVY, 2, 1, {128, 16, 128, 235}, {kBlack, kWhite}},
        LayoutCase{"YUY2BottomUp",
                   vcYUY2,
                   2,
                   2,
                   {16, 128, 16, 128, 235, 128, 235, 128},
                   {kWhite, kWhite, kBlack, kBlack}},
        LayoutCase{"UYVYBottomUp",
                   vcUYVY,
                   2,
                   2,
                   {128, 16, 128, 16, 128, 235, 128, 235},
                   {kWhite, kWhite, kBlack, kBlack}},
        LayoutCase{"YUY2OddWidth",
                   vcYUY2,
                   3,
                   2,
                   {16, 128, 16, 128, 0, 0, 235, 128, 235, 128, 0, 0},
                   {kWhite, kWhite, S, kBlack, kBlack, S}},
        LayoutCase{"Y211", vcY211, 4, 1, {16, 128, 235, 128}, {kBlack, kBlack, kWhite, kWhite}},
        LayoutCase{"Y211PartialGroup",
                   vcY211,
                   6,
                   2,
                   {16, 128, 235, 128, 0, 0, 0, 0, 235, 128, 16, 128, 0, 0, 0, 0},
                   {kWhite, kWhite, kBlack, kBlack, S, S, kBlack, kBlack, kWhite, kWhite, S, S}},
        LayoutCase{"Y8", vcY8, 3, 1, {0, 16, 200}, {0x00000000, 0x00101010, 0x00C8C8C8}},
        LayoutCase{"Y8BottomUp",
                   vcY8,
                   2,
                   2,
                   {255, 128, 1, 254},
                   {0x00010101, 0x00FEFEFE, 0x00FFFFFF, 0x00808080}},
        LayoutCase{"BTYUV",
                   vcBTYUV,
                   8,
                   1,
                   {128, 16, 128, 235, 128, 16, 128, 235, 16, 235, 16, 235},
                   {kBlack, kWhite, kBlack, kWhite, kBlack, kWhite, kBlack, kWhite}},
        LayoutCase{"BTYUVTopDown", vcBTYUV, 8, 2,
                   Join({{128, 16, 128, 16, 128, 16, 128, 16, 16, 16, 16, 16},
                         {128, 235, 128, 235, 128, 235, 128, 235, 235, 235, 235, 235}}),
                   Join32({Words(8, kBlack), Words(8, kWhite)})},
        LayoutCase{"BTYUVTwoGroups", vcBTYUV, 16, 1,
                   Repeat({90, 81, 240, 145, 240, 16, 90, 235, 128, 128, 128, 128}, 2),
                   Words{0x00FE0000, 0x00FF4A49, 0x00B20000, 0x00FFB2B2, 0x004575FF, 0x004575FF,
                         0x004575FF, 0x004575FF, 0x00FE0000, 0x00FF4A49, 0x00B20000, 0x00FFB2B2,
                         0x004575FF, 0x004575FF, 0x004575FF, 0x004575FF}},
        LayoutCase{"BTYUVPartialGroup",
                   vcBTYUV,
                   10,
                   1,
                   {128, 16,  128, 16, 128, 16, 128, 16, 16, 16, 16, 16,
                    145, 235, 240, 16, 0,   0,  0,   0,  0,  0,  0,  0},
                   Words{kBlack, kBlack, kBlack, kBlack, kBlack, kBlack, kBlack, kBlack,
                         YUVToRGBPixel(235 | 145 << 8 | 240 << 16),
                         YUVToRGBPixel(16 | 145 << 8 | 240 << 16)}},
        LayoutCase{
            "YUV12", vcYUV12, 2, 2, {16, 16, 235, 235, 128, 128}, {kWhite, kWhite, kBlack, kBlack}},
        LayoutCase{"YUV12Planes",
                   vcYUV12,
                   4,
                   2,
                   {81, 145, 16, 235, 235, 16, 145, 81, 90, 240, 240, 90},
                   {0x00FFB2B2, 0x00B20000, 0x005989FF, 0x000F3EFF, 0x00FE0000, 0x00FF4A49,
                    0x000000E1, 0x00C2F2FF}},
        LayoutCase{"YUV12OddWidth",
                   vcYUV12,
                   3,
                   2,
                   {16, 16, 16, 235, 235, 235, 128, 128, 128, 128},
                   {kWhite, kWhite, S, kBlack, kBlack, S}},
        LayoutCase{"YVU9Planes", vcYVU9, 8, 4, Join({Bytes(32, 128), {240, 90, 90, 240}}),
                   Join32({Words(4, 0x00FF3635), Words(4, 0x004575FF), Words(4, 0x00FF3635),
                           Words(4, 0x004575FF), Words(4, 0x00FF3635), Words(4, 0x004575FF),
                           Words(4, 0x00FF3635), Words(4, 0x004575FF)})},
        LayoutCase{"YVU9PartialBand", vcYVU9, 4, 6, Join({Bytes(24, 235), {128, 0, 128, 0}}),
                   Join32({Words(8, S), Words(16, kWhite)})},
        LayoutCase{"YVU9PartialBlock", vcYVU9, 6, 4,
                   Join({Bytes(6, 235), Bytes(18, 16), {128, 0, 128, 0}}),
                   Join32({Words(4, kBlack), Words(2, S), Words(4, kBlack), Words(2, S),
                           Words(4, kBlack), Words(2, S), Words(4, kWhite), Words(2, S)})},
        LayoutCase{"YVU9OneBlock", vcYVU9, 4, 4, Join({Bytes(16, 81), {240, 90}}),
                   Words(16, 0x00FE0000)}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

// ---- every size, every row set ----

const std::int32_t kWidths[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 15, 16,
                                17, 23, 24, 31, 32, 33, 40, 47, 48, 63, 64, 65, 100};
// Covers each remainder for blocks of two and four rows, including heights below one block, where
// the planar formats write nothing.
const std::int32_t kHeights[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};

// Converts into a destination with a sentinel margin on either side and checks every pixel,
// the margins included.
void CheckFrame(const Format& f,
                const std::function<void(const std::uint8_t*, std::uint32_t*)>& run,
                const Bytes& source, std::int32_t w, std::int32_t h) {
    // Counted in pixels. A write that strays by up to 64 pixels on either side lands in memory the
    // test owns and is reported, instead of corrupting the heap.
    const std::size_t margin = 64;
    const Words expected = Expected(f.codec, source, w, h);
    Words destination(expected.size() + 2 * margin, kSentinel);
    run(source.data(), destination.data() + margin);
    ASSERT_TRUE(std::all_of(destination.begin(), destination.begin() + margin,
                            [](std::uint32_t p) { return p == kSentinel; }))
        << Describe(f, w, h) << ": wrote before the destination";
    ASSERT_TRUE(std::all_of(destination.end() - margin, destination.end(),
                            [](std::uint32_t p) { return p == kSentinel; }))
        << Describe(f, w, h) << ": wrote after the destination";
    const Words inside(destination.begin() + margin, destination.end() - margin);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // The loop does not run for an empty frame, so the divisions by w are sound. The row
        // reported is a destination row: for the flipped formats, source row h - 1 - row.
        ASSERT_EQ(inside[i], expected[i]) << Describe(f, w, h) << ", destination row "
                                          << i / std::size_t(w) << " column " << i % std::size_t(w);
    }
}

// Runs each test below once per entry of kFormats.
class EveryFormat : public testing::TestWithParam<Format> {};

TEST_P(EveryFormat, MatchesTheLayoutAtEverySize) {
    const Format& f = GetParam();
    for (std::int32_t h : kHeights) {
        for (std::int32_t w : kWidths) {
            // The seed differs for each size, since the heights stay below 1000, so every frame
            // has its own bytes.
            const Bytes source = RandomFrame(f.codec, w, h, std::uint32_t(w * 1000 + h));
            CheckFrame(
                f, [&](const std::uint8_t* s, std::uint32_t* d) { f.convert(s, d, w, h); }, source,
                w, h);
            // An ASSERT inside CheckFrame leaves that function but not this one, so the loops have
            // to stop here themselves.
            ASSERT_FALSE(HasFatalFailure());
        }
    }
}

// The plain rows and the vector rows (where this CPU has them) each give the layout's pixels.
TEST_P(EveryFormat, EachRowSetMatchesTheLayout) {
    const Format& f = GetParam();
    for (auto [name, rows] : RowSets()) {
        // Widths on both sides of 16, 32 and 64 give rows shorter than such a block, rows that
        // fill it exactly and rows with a remainder.
        for (std::int32_t w : {1, 7, 16, 17, 31, 32, 33, 63, 64, 65, 95, 130, 640}) {
            for (std::int32_t h : {1, 2, 4, 6, 9}) {
                const Bytes source = RandomFrame(f.codec, w, h, std::uint32_t(w + 77 * h));
                CheckFrame(
                    f,
                    [&](const std::uint8_t* s, std::uint32_t* d) {
                        // Names the row set explicitly, so the plain rows are tested even on a CPU
                        // where the public converters would pick vector rows.
                        EXPECT_TRUE(yuvrows::Convert(*rows, f.codec, s, d, w, h));
                    },
                    source, w, h);
                ASSERT_FALSE(HasFatalFailure()) << name << " rows";
            }
        }
    }
}

TEST_P(EveryFormat, DispatcherSelectsOnTheLowSevenBits) {
    const Format& f = GetParam();
    // Neither size is a multiple of two, four or eight, so each grouped format also meets a
    // partial group and each planar one a partial block.
    const std::int32_t w = 37, h = 9;
    const Bytes source = RandomFrame(f.codec, w, h, 5);
    // Bit 7 must not affect the choice: a codec with 0x80 added has to give the same pixels as the
    // plain value.
    for (int high : {0x00, 0x80}) {
        CheckFrame(
            f,
            [&](const std::uint8_t* s, std::uint32_t* d) {
                EXPECT_TRUE(ConvertCodecToRGB(TVideoCodec(f.codec | high), s, d, w, h));
            },
            source, w, h);
    }
}

TEST_P(EveryFormat, WritesNothingWithoutRowsOrColumns) {
    const Format& f = GetParam();
    const Bytes source(64, 0x80);
    // An empty frame counts as converted, so the dispatcher still returns true. The pair -1, -1
    // has a positive product, which a test on the area alone would let through, and INT32_MIN has
    // no positive counterpart in 32 bits.
    const std::pair<std::int32_t, std::int32_t> sizes[] = {
        {0, 0},  {8, 0},   {8, -1},  {8, -8},        {0, 8},
        {-8, 8}, {-1, -1}, {-16, 4}, {INT32_MIN, 2}, {2, INT32_MIN}};
    for (auto [w, h] : sizes) {
        Words destination(64, kSentinel);
        // Starts in the middle of the buffer, so that stray writes in either direction hit a
        // sentinel.
        EXPECT_TRUE(ConvertCodecToRGB(f.codec, source.data(), destination.data() + 32, w, h));
        f.convert(source.data(), destination.data() + 32, w, h);
        EXPECT_EQ(destination, Words(64, kSentinel)) << Describe(f, w, h);
    }
}

// A source that ends right where the last byte the layout needs is, followed by a page that
// cannot be read.
class GuardedSource {
  public:
    explicit GuardedSource(std::size_t size) {
        const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
        // Whole pages for the data plus one guard page. With 4096-byte pages and 5000 bytes, this
        // is 8192 + 4096 = 12288.
        length_ = (size + page - 1) / page * page + page;
        void* base =
            mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // Leaves base_ null, so ok() is false and the destructor has nothing to unmap.
        if (base == MAP_FAILED) {
            return;
        }
        base_ = static_cast<std::uint8_t*>(base);
        // The result is kept for ok(): without the protection an overlong read would go unnoticed
        // and the test would prove nothing.
        guarded_ = mprotect(base_ + length_ - page, page, PROT_NONE) == 0;
        // Pushes the data against the guard page. In the 5000-byte example it starts at offset
        // 3192 and ends at 8192, where the guard page begins.
        data_ = base_ + length_ - page - size;
    }
    ~GuardedSource() {
        if (base_) {
            munmap(base_, length_);
        }
    }
    // The object owns its mapping; a copy would unmap the same range a second time.
    GuardedSource(const GuardedSource&) = delete;
    GuardedSource& operator=(const GuardedSource&) = delete;
    bool ok() const { return base_ && guarded_; }
    std::uint8_t* data() const { return data_; }

  private:
    std::uint8_t* base_ = nullptr;
    std::uint8_t* data_ = nullptr;
    std::size_t length_ = 0;
    bool guarded_ = false;
};

TEST_P(EveryFormat, ReadsNoByteBeyondTheLastOneItNeeds) {
    const Format& f = GetParam();
    const std::pair<std::int32_t, std::int32_t> sizes[] = {
        {1, 1}, {3, 3}, {5, 2}, {10, 1}, {17, 5}, {33, 7}, {37, 9}, {66, 6}, {127, 5}, {640, 480}};
    for (auto [w, h] : sizes) {
        std::int64_t needed = 0;
        for (const Sample& s : Layout(f.codec, w, h)) {
            // The highest offset used, plus one. For YUY2 at 3x3 this is 16 of the frame's 18
            // bytes, because the unpaired last column is not read.
            needed = std::max({needed, s.y + 1, s.u + 1, s.v + 1});
        }
        // The frame size the short-frame guard checks covers every byte the converter reads.
        EXPECT_LE(needed, std::int64_t{CodecFrameBytes(f.codec, w, h)}) << Describe(f, w, h);
        // Sizes smaller than one group or block, such as YVU9 at 1x1, have no samples and so
        // nothing to read.
        if (needed == 0) {
            continue;
        }
        const Bytes frame = RandomFrame(f.codec, w, h, std::uint32_t(w + h));
        const Bytes source(frame.begin(), frame.begin() + needed);
        GuardedSource guarded(source.size());
        ASSERT_TRUE(guarded.ok());
        std::memcpy(guarded.data(), source.data(), source.size());
        // The callback ignores the pointer it is given and reads the guarded copy, while the full
        // frame serves to compute the expected pixels. A read past the end stops the whole test
        // program with a memory fault rather than a failed check.
        CheckFrame(
            f, [&](const std::uint8_t*, std::uint32_t* d) { f.convert(guarded.data(), d, w, h); },
            frame, w, h);
        ASSERT_FALSE(HasFatalFailure());
        for (auto [name, rows] : RowSets()) {
            CheckFrame(
                f,
                [&](const std::uint8_t*, std::uint32_t* d) {
                    yuvrows::Convert(*rows, f.codec, guarded.data(), d, w, h);
                },
                frame, w, h);
            ASSERT_FALSE(HasFatalFailure()) << name << " rows";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, EveryFormat, testing::ValuesIn(kFormats),
                         [](const testing::TestParamInfo<Format>& info) {
                             return std::string(info.param.name);
                         });

// ---- every triple through every row set ----

// YUY2 rows of 256 pixels, each row holding one chroma pair and every luma value, run through
// each row set this CPU has and compared with the transform: every one of the 16,777,216
// triples. (The transform itself is tied to the extended computation in transform_test.cpp.)
TEST(RowSets, GiveTheTransformForEveryTriple) {
    constexpr std::int32_t kRows = 256; // chroma pairs per frame
    // Two bytes per pixel make 512 bytes for a row of 256 pixels.
    Bytes source(std::size_t(kRows) * 512);
    Words expected(std::size_t(kRows) * 256);
    Words destination(std::size_t(kRows) * 256);
    const auto sets = RowSets();
    // 256 frames of 256 chroma pairs cover all 65,536 pairs, each with 256 lumas.
    for (std::uint32_t firstPair = 0; firstPair < 65536; firstPair += kRows) {
        for (std::uint32_t r = 0; r < kRows; ++r) {
            const std::uint32_t pair = firstPair + r;
            for (std::uint32_t y = 0; y < 256; y += 2) {
                // The group for lumas y and y + 1 starts at y / 2 * 4, which is y * 2 because y is
                // even: lumas 6 and 7 sit in the group at byte 12. The low byte of the pair is U,
                // the high byte V.
                std::uint8_t* group = &source[r * 512 + y * 2];
                group[0] = std::uint8_t(y);
                group[1] = std::uint8_t(pair);
                group[2] = std::uint8_t(y + 1);
                group[3] = std::uint8_t(pair >> 8);
            }
            // Bottom-up: source row r is destination row kRows - 1 - r.
            for (std::uint32_t y = 0; y < 256; ++y) {
                expected[(kRows - 1 - r) * 256 + y] = YUVToRGBPixel(y | pair << 8);
            }
        }
        for (auto [name, rows] : sets) {
            yuvrows::Convert(*rows, vcYUY2, source.data(), destination.data(), 256, kRows);
            // Compares the whole frame at once and searches for the position only after a
            // difference, which keeps the common path short across all the triples.
            if (destination != expected) {
                const std::size_t at = std::size_t(
                    std::mismatch(destination.begin(), destination.end(), expected.begin()).first -
                    destination.begin());
                // Undoes the flip to recover the input. An index of 255 * 256 + 5 is in the last
                // destination row, so it means source row 0: chroma pair firstPair with luma 5.
                const std::uint32_t triple = std::uint32_t(at % 256) |
                                             (firstPair + kRows - 1 - std::uint32_t(at / 256)) << 8;
                FAIL() << name << " rows, triple 0x" << std::hex << triple << ": got 0x"
                       << destination[at] << ", the transform gives 0x" << expected[at];
            }
        }
    }
}

// The public converters take the vector rows wherever the build and the CPU have them.
TEST(RowSets, ConvertersUseTheVectorRowsOfThisCPU) {
#if defined(__aarch64__)
    EXPECT_NE(yuvrows::NeonRows(), nullptr);
#endif
    // States the order of preference: AVX2, then NEON, then the plain rows. The check compares
    // addresses, so ActiveRows must return that very set and not an equal copy.
    const yuvrows::RowSet* vector = yuvrows::Avx2Rows() ? yuvrows::Avx2Rows() : yuvrows::NeonRows();
    EXPECT_EQ(&yuvrows::ActiveRows(), vector ? vector : &yuvrows::kPlainRows);
}

// ---- the dispatcher's other values ----

TEST(Dispatcher, ConvertsNothingForFormatsWithoutAConverter) {
    // Big enough for a 4x4 frame in any of the formats above, the largest being BTYUV with 48
    // bytes, so a wrongly chosen converter would fail the checks without leaving the buffers.
    const Bytes source(64, 0x80);
    // The last three values have bit 7 set; their low seven bits are 0, 1 and 0x7F, which must be
    // refused just as they are without it.
    for (int codec : {int(vcUnknown), int(vcRGB), 9, 10, 0x3F, 0x7F, 0x80, 0x81, 0xFF}) {
        Words destination(16, kSentinel);
        EXPECT_FALSE(ConvertCodecToRGB(TVideoCodec(codec), source.data(), destination.data(), 4, 4))
            << codec;
        EXPECT_EQ(destination, Words(16, kSentinel)) << codec;
    }
}

} // namespace
