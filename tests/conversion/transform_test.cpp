// Compression codes and the pixel transform.
#include "yuvconverts.h"
#include "yuvrows.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>

#include "extendedtransform.h"

namespace {

std::uint32_t Triple(std::uint32_t y, std::uint32_t u, std::uint32_t v) {
    return y | u << 8 | v << 16;
}

std::uint32_t Pixel(std::uint32_t blue, std::uint32_t green, std::uint32_t red) {
    return blue | green << 8 | red << 16;
}

struct TransformCase {
    std::uint32_t y, u, v;
    std::uint32_t blue, green, red;
};

class TransformEdge : public testing::TestWithParam<TransformCase> {};

TEST_P(TransformEdge, GivesThePixel) {
    const TransformCase& c = GetParam();
    EXPECT_EQ(YUVToRGBPixel(Triple(c.y, c.u, c.v)), Pixel(c.blue, c.green, c.red));
    // The top byte of the triple is ignored.
    EXPECT_EQ(YUVToRGBPixel(Triple(c.y, c.u, c.v) | 0xA5000000), Pixel(c.blue, c.green, c.red));
}

INSTANTIATE_TEST_SUITE_P(
    Triples, TransformEdge,
    testing::Values(
        TransformCase{16, 128, 128, 0, 0, 0},        // black
        TransformCase{235, 128, 128, 254, 254, 254}, // nominal white truncates
        TransformCase{255, 128, 128, 255, 255, 255}, // clamped high
        TransformCase{0, 128, 128, 0, 0, 0},         // negative luma clamps
        TransformCase{128, 128, 128, 130, 130, 130}, TransformCase{255, 255, 255, 255, 125, 255},
        TransformCase{0, 0, 0, 0, 135, 0}, TransformCase{16, 240, 128, 225, 0, 0},
        TransformCase{81, 90, 240, 0, 0, 254},
        // Exact green is a whole number the extended sum lands just below.
        TransformCase{133, 142, 124, 164, 133, 129}, TransformCase{26, 68, 47, 0, 100, 0},
        TransformCase{143, 82, 43, 55, 234, 12}, TransformCase{123, 202, 205, 255, 32, 247},
        // Double precision would give one less here.
        TransformCase{37, 110, 136, 0, 25, 37}, TransformCase{208, 192, 104, 255, 218, 185},
        // Grouping the chroma terms first would give one less here.
        TransformCase{25, 6, 180, 0, 16, 93}, TransformCase{79, 74, 152, 0, 75, 111},
        TransformCase{145, 90, 240, 73, 74, 255}, TransformCase{235, 240, 90, 255, 242, 194}));

TEST(Transform, PixelWords) {
    EXPECT_EQ(YUVToRGBPixel(Triple(16, 128, 128)), 0x00000000u);
    EXPECT_EQ(YUVToRGBPixel(Triple(133, 142, 124)), 0x008185A4u);
    EXPECT_EQ(YUVToRGBPixel(Triple(145, 90, 240)), 0x00FF4A49u);
    EXPECT_EQ(YUVToRGBPixel(Triple(235, 240, 90)), 0x00C2F2FFu);
}

// The pixel word the extended computation gives for a triple.
std::uint32_t Extended(std::uint32_t triple) {
    const std::array<int, 3> bgr =
        ExtendedTransform(int(triple & 0xFF), int(triple >> 8 & 0xFF), int(triple >> 16 & 0xFF));
    return Pixel(bgr[0], bgr[1], bgr[2]);
}

// FNV-1a (64-bit) of pixel words, each word's bytes lowest first: over the words of all
// 16,777,216 triples in order, the same value on every processor.
class Digest {
  public:
    void Add(std::uint32_t word) {
        for (int shift = 0; shift < 32; shift += 8) {
            value_ = (value_ ^ (word >> shift & 0xFF)) * 0x100000001B3u;
        }
    }
    std::uint64_t value() const { return value_; }

  private:
    std::uint64_t value_ = 0xCBF29CE484222325u;
};

// The digest of the extended computation, worked out where long double is the 80-bit extended
// type (x86-64) by MatchesExtendedPrecisionForEveryTriple. The transform has it on every
// processor, so one without that type (64-bit ARM, whose long double has a 113-bit
// significand) still shows that it computes what the extended computation gives.
constexpr std::uint64_t kExtendedDigest = 0xEA7800D16E5893CCu;

TEST(Transform, HasTheDigestOfTheExtendedComputation) {
    Digest digest;
    for (std::uint32_t triple = 0; triple < 1u << 24; ++triple) {
        digest.Add(YUVToRGBPixel(triple));
    }
    EXPECT_EQ(digest.value(), kExtendedDigest);
}

TEST(Transform, MatchesExtendedPrecisionForEveryTriple) {
    if (std::numeric_limits<long double>::digits != 64) {
        GTEST_SKIP() << "long double has a " << std::numeric_limits<long double>::digits
                     << "-bit significand here, not the 64 bits of the 80-bit extended type; "
                        "Transform.HasTheDigestOfTheExtendedComputation ties the transform to "
                        "the extended computation instead, by the digest recorded on x86-64";
    }
    std::uint32_t mismatches = 0;
    Digest digest;
    for (std::uint32_t triple = 0; triple < 1u << 24; ++triple) {
        const std::uint32_t expected = Extended(triple);
        const std::uint32_t actual = YUVToRGBPixel(triple);
        if (actual != expected && ++mismatches <= 10) {
            ADD_FAILURE() << std::hex << "triple 0x" << triple << ": got 0x" << actual
                          << ", extended gives 0x" << expected;
        }
        digest.Add(expected);
    }
    EXPECT_EQ(mismatches, 0u);
    // What the transform is checked against where there is no extended type.
    EXPECT_EQ(digest.value(), kExtendedDigest)
        << std::hex << "the extended computation's digest is 0x" << digest.value();
}

// Each triple of the table is one where exact arithmetic gives a whole green that the extended
// computation drops by one; the table finds them all exactly when the test above passes.
TEST(Transform, LowGreenTableHoldsOnlyWholeNumberSums) {
    for (std::uint32_t triple : yuvrows::kGreenLandsLow) {
        const int y = int(triple & 0xFF) - 16;
        const int u = int(triple >> 8 & 0xFF) - 128;
        const int v = int(triple >> 16 & 0xFF) - 128;
        const int sum = 298082 * y - 100291 * u - 208120 * v;
        ASSERT_EQ(sum % 256000, 0) << std::hex << triple;
        // The vector rows look for landings only between these greens.
        EXPECT_GE(sum / 256000, yuvrows::kLowestLandingGreen) << std::hex << triple;
        EXPECT_LE(sum / 256000, yuvrows::kHighestLandingGreen) << std::hex << triple;
        EXPECT_EQ(YUVToRGBPixel(triple) >> 8 & 0xFF, std::uint32_t(sum / 256000 - 1))
            << std::hex << triple;
    }
}

struct CodeCase {
    std::uint32_t compression;
    TVideoCodec codec;
};

class CompressionCode : public testing::TestWithParam<CodeCase> {};

TEST_P(CompressionCode, MapsToTheFormat) {
    EXPECT_EQ(VideoCodecFromCompression(GetParam().compression), GetParam().codec);
}

constexpr std::uint32_t Code(const char (&text)[5]) {
    return std::uint32_t(std::uint8_t(text[0])) | std::uint32_t(std::uint8_t(text[1])) << 8 |
           std::uint32_t(std::uint8_t(text[2])) << 16 | std::uint32_t(std::uint8_t(text[3])) << 24;
}

INSTANTIATE_TEST_SUITE_P(
    Codes, CompressionCode,
    testing::Values(CodeCase{0, vcRGB}, CodeCase{3, vcRGB}, CodeCase{1, vcUnknown},
                    CodeCase{2, vcUnknown}, CodeCase{0x32595559, vcYUY2},
                    CodeCase{0x59565955, vcUYVY}, CodeCase{0x50313459, vcBTYUV},
                    CodeCase{0x39555659, vcYVU9}, CodeCase{0x30323449, vcYUV12},
                    CodeCase{0x20203859, vcY8}, CodeCase{0x31313259, vcY211},
                    CodeCase{Code("YUY2"), vcYUY2}, CodeCase{Code("Y8  "), vcY8},
                    // "Y8" needs exactly two spaces after it.
                    CodeCase{Code("Y800"), vcUnknown}, CodeCase{0x00003859, vcUnknown},
                    CodeCase{Code("Y8 \x01"), vcUnknown}, CodeCase{Code("Y8\x01 "), vcUnknown},
                    CodeCase{Code("yuy2"), vcUnknown}, CodeCase{Code("YUYV"), vcUnknown},
                    CodeCase{Code("YV12"), vcUnknown}, CodeCase{Code("MJPG"), vcUnknown},
                    CodeCase{0xFFFFFFFF, vcUnknown}, CodeCase{0x32595558, vcUnknown}));

} // namespace
