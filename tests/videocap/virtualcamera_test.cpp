// The virtual camera through the capture window: per layout the reported code, the byte
// count, the picture's bars and square where the layout puts them, fresh frames on every grab;
// and its fault modes.
#include <array>
#include <chrono>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "capturefixture.h"

namespace {

struct Sample {
    int y, cb, cr; // -1 where the layout has no such sample
};

// (Y, Cb, Cr) of the eight bars, left to right, and of the band below them and its square.
constexpr Sample Bars[8] = {{180, 128, 128}, {162, 44, 142}, {131, 156, 44}, {112, 72, 58},
                            {84, 184, 198},  {65, 100, 212}, {35, 212, 114}, {16, 128, 128}};
constexpr Sample BandBlack = {16, 128, 128};
constexpr Sample SquareWhite = {235, 128, 128};

constexpr int W = 640;
constexpr int H = 480;

// Reads pixel (x, row) of a frame in the layout named by `code`, row 0 being the first row of
// the picture, as the layout's description places its samples.
Sample Decode(const std::string& code, const std::vector<std::uint8_t>& f, int x, int row) {
    if (code == "YUY2" || code == "UYVY") {
        const std::size_t group = std::size_t(row) * W * 2 + x / 2 * 4;
        if (code == "YUY2") {
            return {f[group + (x % 2) * 2], f[group + 1], f[group + 3]};
        }
        return {f[group + 1 + (x % 2) * 2], f[group], f[group + 2]};
    }
    if (code == "Y41P") {
        static const int lumaAt[8] = {1, 3, 5, 7, 8, 9, 10, 11};
        const std::size_t group = std::size_t(row) * 960 + x / 8 * 12;
        const int i = x % 8;
        return {f[group + lumaAt[i]], f[group + (i < 4 ? 0 : 4)], f[group + (i < 4 ? 2 : 6)]};
    }
    if (code == "Y211") {
        const std::size_t group = std::size_t(row) * W + x / 4 * 4;
        return {f[group + (x % 4) / 2 * 2], f[group + 1], f[group + 3]};
    }
    if (code == "Y8") {
        return {f[std::size_t(row) * W + x], -1, -1};
    }
    if (code == "I420") {
        const std::size_t c = std::size_t(row / 2) * (W / 2) + x / 2;
        return {f[std::size_t(row) * W + x], f[W * H + c], f[W * H + W * H / 4 + c]};
    }
    if (code == "YVU9") {
        const std::size_t c = std::size_t(row / 4) * (W / 4) + x / 4;
        return {f[std::size_t(row) * W + x], f[W * H + W * H / 16 + c], f[W * H + c]};
    }
    ADD_FAILURE() << "no decoder for " << code;
    return {};
}

// What the program's pixel transform makes of (Y, Cb, Cr), worked out here on its own:
// extended precision, truncated, clamped. Blue, green, red.
std::array<int, 3> Transform(const Sample& s) {
    const long double y = s.y - 16, u = s.cb - 128, v = s.cr - 128;
    const long double k = y * 1.1643828125L;
    const long double b = k + u * 2.01723046875L;
    const long double g = (k + u * -0.39176171875L) + v * -0.81296875L;
    const long double r = k + v * 1.59602734375L;
    auto clamp = [](long double value) {
        long long i = static_cast<long long>(value);
        return static_cast<int>(i > 255 ? 255 : i < 0 ? 0 : i);
    };
    return {clamp(b), clamp(g), clamp(r)};
}

Sample Expected(const std::string& code, const Sample& s) {
    return code == "Y8" ? Sample{s.y, -1, -1} : s;
}

void ExpectPixel(const std::string& code, const std::vector<std::uint8_t>& f, int x, int row,
                 const Sample& want) {
    if (code == "RGB") {
        const std::size_t p = std::size_t(H - 1 - row) * W * 3 + std::size_t(x) * 3;
        const std::array<int, 3> bgr = Transform(want);
        EXPECT_EQ(f[p], bgr[0]) << "blue at " << x << "," << row;
        EXPECT_EQ(f[p + 1], bgr[1]) << "green at " << x << "," << row;
        EXPECT_EQ(f[p + 2], bgr[2]) << "red at " << x << "," << row;
        return;
    }
    const Sample got = Decode(code, f, x, row);
    const Sample expected = Expected(code, want);
    EXPECT_EQ(got.y, expected.y) << "Y at " << x << "," << row;
    EXPECT_EQ(got.cb, expected.cb) << "Cb at " << x << "," << row;
    EXPECT_EQ(got.cr, expected.cr) << "Cr at " << x << "," << row;
}

struct LayoutCase {
    const char* code;       // after "virtual:"
    std::uint32_t reported; // biCompression
    std::uint32_t bytes;
};

class VirtualLayout : public CaptureFixture, public testing::WithParamInterface<LayoutCase> {};

TEST_P(VirtualLayout, ReportsItsCodeAndDeliversTheBarsAndTheMovingSquare) {
    const LayoutCase& layout = GetParam();
    const std::string code = layout.code;
    ASSERT_NE(Connect("virtual:" + code), 0);
    EXPECT_EQ(Compression(), layout.reported);

    ASSERT_EQ(GrabOne(), 1);
    ASSERT_EQ(GrabOne(), 1);
    ASSERT_EQ(Recorded().size(), 2u);
    const RecordedFrame& first = Recorded()[0];
    const RecordedFrame& second = Recorded()[1];
    EXPECT_EQ(first.bytes.size(), layout.bytes);
    EXPECT_EQ(second.bytes.size(), layout.bytes);
    EXPECT_GT(second.sequence, first.sequence);
    EXPECT_NE(first.bytes, second.bytes); // the square moved

    for (const RecordedFrame& frame : Recorded()) {
        SCOPED_TRACE("frame " + std::to_string(frame.sequence));
        for (int bar = 0; bar < 8; ++bar) {
            for (const int x : {bar * 80, bar * 80 + 41, bar * 80 + 79}) {
                for (const int row : {0, 200, 359}) {
                    ExpectPixel(code, frame.bytes, x, row, Bars[bar]);
                }
            }
        }
        const int square = static_cast<int>(frame.sequence * 8 % 576);
        for (const int row : {388, 420, 451}) {
            ExpectPixel(code, frame.bytes, square, row, SquareWhite);
            ExpectPixel(code, frame.bytes, square + 63, row, SquareWhite);
            if (square > 0) {
                ExpectPixel(code, frame.bytes, square - 8, row, BandBlack);
            }
            if (square + 64 < W) {
                ExpectPixel(code, frame.bytes, square + 64, row, BandBlack);
            }
        }
        for (const int row : {360, 387, 452, 479}) {
            ExpectPixel(code, frame.bytes, square + 8, row, BandBlack);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, VirtualLayout,
    testing::Values(LayoutCase{"YUY2", 0x32595559, 614400}, LayoutCase{"UYVY", 0x59565955, 614400},
                    LayoutCase{"Y41P", 0x50313459, 460800}, LayoutCase{"YVU9", 0x39555659, 345600},
                    LayoutCase{"I420", 0x30323449, 460800}, LayoutCase{"Y8", 0x20203859, 307200},
                    LayoutCase{"Y211", 0x31313259, 307200}, LayoutCase{"RGB", BI_RGB, 921600}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.code); });

using VirtualCameraFaults = CaptureFixture;

TEST_F(VirtualCameraFaults, UnknownCodeIsReportedAndGivesNoFrame) {
    ASSERT_NE(Connect("virtual:MJPG"), 0);
    EXPECT_EQ(Compression(), 0x47504A4Du);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(GrabOne(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, GrabCeiling);
    EXPECT_TRUE(Recorded().empty());
}

TEST_F(VirtualCameraFaults, StalledGrabReturnsWithinItsBoundAndResumesAfterTheStall) {
    ASSERT_NE(Connect("virtual:YUY2,stall=0.6@0"), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(GrabOne(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, GrabCeiling);
    EXPECT_TRUE(Recorded().empty());

    EXPECT_TRUE(GrabUntil([](LRESULT r) { return r == 1; }, std::chrono::seconds(10)));
    ASSERT_EQ(Recorded().size(), 1u);
    EXPECT_GE(Recorded()[0].sequence, 18u); // no frame was made during the 0.6 s stall
    EXPECT_EQ(Recorded()[0].bytes.size(), 614400u);
}

TEST_F(VirtualCameraFaults, VanishedCameraIsSurvivedAndResumedWithTheSameFormat) {
    ASSERT_NE(Connect("virtual:UYVY,vanish=1@0.3"), 0);
    EXPECT_TRUE(GrabUntil([](LRESULT r) { return r == 0; }, std::chrono::seconds(10)));
    const std::size_t before = Recorded().size();
    ASSERT_GT(before, 0u);
    const std::uint32_t lastBefore = Recorded().back().sequence;

    // Gone: grabs return within their bound and call nobody.
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(GrabOne(), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, GrabCeiling);
    }
    EXPECT_EQ(Recorded().size(), before);

    EXPECT_TRUE(GrabUntil([](LRESULT r) { return r == 1; }, std::chrono::seconds(10)));
    EXPECT_EQ(Compression(), 0x59565955u);
    EXPECT_GT(Recorded().back().sequence, lastBefore + 20); // a second of frames was missed
    EXPECT_EQ(Recorded().back().bytes.size(), 614400u);
}

TEST_F(VirtualCameraFaults, ShortFramesAreDeliveredWithTheirTrueLength) {
    ASSERT_NE(Connect("virtual:YVU9,short"), 0);
    ASSERT_EQ(GrabOne(), 1);
    ASSERT_EQ(GrabOne(), 1);
    for (const RecordedFrame& frame : Recorded()) {
        EXPECT_EQ(frame.bytes.size(), 345600u - 1);
    }
}

TEST_F(VirtualCameraFaults, RandomLengthsRunBothShortAndLong) {
    ASSERT_NE(Connect("virtual:I420,random=3"), 0);
    for (int i = 0; i < 12; ++i) {
        ASSERT_EQ(GrabOne(), 1);
    }
    bool shorter = false, longer = false;
    for (const RecordedFrame& frame : Recorded()) {
        shorter |= frame.bytes.size() < 460800;
        longer |= frame.bytes.size() > 460800;
    }
    EXPECT_TRUE(shorter);
    EXPECT_TRUE(longer);
}

} // namespace
