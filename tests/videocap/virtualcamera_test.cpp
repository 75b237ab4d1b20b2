// The virtual camera through the capture window: per layout the reported code, the byte
// count, the picture's bars and square where the layout puts them, fresh frames on every grab;
// and its fault modes.
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "capturefixture.h"
#include "extendedtransform.h"
#include "frameformat.h"
#include "testbars.h"
#include "virtualcamera.h"

namespace {

constexpr int W = 640;
constexpr int H = 480;

// Reads pixel (x, row) of a frame in the layout named by `code`, row 0 being the first row of
// the picture, as the layout's description places its samples.
BarSample Decode(const std::string& code, const std::vector<std::uint8_t>& f, int x, int row) {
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

// What the program's pixel transform makes of (Y, Cb, Cr): blue, green, red.
std::array<int, 3> Transform(const BarSample& s) {
    return ExtendedTransform(s.y, s.cb, s.cr);
}

BarSample Expected(const std::string& code, const BarSample& s) {
    return code == "Y8" ? BarSample{s.y, -1, -1} : s;
}

void ExpectPixel(const std::string& code, const std::vector<std::uint8_t>& f, int x, int row,
                 const BarSample& want) {
    if (code == "RGB") {
        const std::size_t p = std::size_t(H - 1 - row) * W * 3 + std::size_t(x) * 3;
        const std::array<int, 3> bgr = Transform(want);
        EXPECT_EQ(f[p], bgr[0]) << "blue at " << x << "," << row;
        EXPECT_EQ(f[p + 1], bgr[1]) << "green at " << x << "," << row;
        EXPECT_EQ(f[p + 2], bgr[2]) << "red at " << x << "," << row;
        return;
    }
    const BarSample got = Decode(code, f, x, row);
    const BarSample expected = Expected(code, want);
    EXPECT_EQ(got.y, expected.y) << "Y at " << x << "," << row;
    EXPECT_EQ(got.cb, expected.cb) << "Cb at " << x << "," << row;
    EXPECT_EQ(got.cr, expected.cr) << "Cr at " << x << "," << row;
}

struct LayoutCase {
    const char* code;       // after "virtual:"
    std::uint32_t reported; // biCompression
    std::uint32_t bytes;
};

void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << "virtual:" << c.code;
}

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
                    ExpectPixel(code, frame.bytes, x, row, CameraBars[bar]);
                }
            }
        }
        const int square = static_cast<int>(frame.sequence * 8 % 576);
        for (const int row : {388, 420, 451}) {
            ExpectPixel(code, frame.bytes, square, row, CameraSquare);
            ExpectPixel(code, frame.bytes, square + 63, row, CameraSquare);
            if (square > 0) {
                ExpectPixel(code, frame.bytes, square - 8, row, CameraBand);
            }
            if (square + 64 < W) {
                ExpectPixel(code, frame.bytes, square + 64, row, CameraBand);
            }
        }
        for (const int row : {360, 387, 452, 479}) {
            ExpectPixel(code, frame.bytes, square + 8, row, CameraBand);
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
    ASSERT_NE(Connect("virtual:H264"), 0);
    EXPECT_EQ(Compression(), 0x34363248u);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(GrabOne(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, GrabCeiling);
    EXPECT_TRUE(Recorded().empty());
}

// The stall is long enough that the first grab surely falls in it, however busy the machine.
TEST_F(VirtualCameraFaults, StalledGrabReturnsWithinItsBoundAndResumesAfterTheStall) {
    ASSERT_NE(Connect("virtual:YUY2,stall=3@0"), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(GrabOne(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, GrabCeiling);
    EXPECT_TRUE(Recorded().empty());

    EXPECT_TRUE(GrabUntil([](LRESULT r) { return r == 1; }, HangGuard));
    ASSERT_EQ(Recorded().size(), 1u);
    EXPECT_GE(Recorded()[0].sequence, 90u); // no frame was made during the 3 s stall
    EXPECT_EQ(Recorded()[0].bytes.size(), 614400u);
}

// The camera stays away long enough that the grabs below surely fall in its absence.
TEST_F(VirtualCameraFaults, VanishedCameraIsSurvivedAndResumedWithTheSameFormat) {
    ASSERT_NE(Connect("virtual:UYVY,vanish=5@0.3"), 0);
    EXPECT_TRUE(GrabUntil([](LRESULT r) { return r == 0; }, HangGuard));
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

    EXPECT_TRUE(GrabUntil([](LRESULT r) { return r == 1; }, HangGuard));
    EXPECT_EQ(Compression(), 0x59565955u);
    EXPECT_GT(Recorded().back().sequence, lastBefore + 140); // 5 s of frames were missed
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

// The virtual camera as an MJPEG camera, or a camera of another size: 640 x 480 frames of
// 32-bit pixels (CompressionRGB32) with the picture in its shape between black bands, as the
// program gets them from such a V4L2 camera.
struct AdaptedCase {
    const char* name;
    const char* device;
    int left, top, width, height; // where the picture lands
    int tolerance;
    bool grey;
};

void PrintTo(const AdaptedCase& c, std::ostream* os) {
    *os << c.device;
}

// Pixel (x, y) of an adapted frame (32-bit pixels, top row first): blue, green, red.
std::array<int, 3> BgrAt(const std::vector<std::uint8_t>& f, int x, int y) {
    const std::size_t p = (std::size_t(y) * W + x) * 4;
    return {f[p], f[p + 1], f[p + 2]};
}

class VirtualAdapted : public CaptureFixture, public testing::WithParamInterface<AdaptedCase> {};

TEST_P(VirtualAdapted, DeliversTheScaledPictureAsRgbFrames) {
    const AdaptedCase& c = GetParam();
    ASSERT_NE(Connect(c.device), 0);
    EXPECT_EQ(Compression(), CompressionRGB32);
    ASSERT_EQ(GrabOne(), 1);
    ASSERT_EQ(GrabOne(), 1);
    ASSERT_EQ(Recorded().size(), 2u);
    EXPECT_NE(Recorded()[0].bytes, Recorded()[1].bytes); // the square moved

    auto expect = [&](const std::vector<std::uint8_t>& f, int x640, int y480, const BarSample& s) {
        const int x = c.left + x640 * c.width / W;
        const int y = c.top + y480 * c.height / H;
        const std::array<int, 3> want = c.grey ? std::array<int, 3>{s.y, s.y, s.y} : Transform(s);
        const std::array<int, 3> got = BgrAt(f, x, y);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(got[i], want[i], c.tolerance) << "channel " << i << " at " << x << "," << y;
        }
    };
    for (const RecordedFrame& frame : Recorded()) {
        SCOPED_TRACE("frame " + std::to_string(frame.sequence));
        ASSERT_EQ(frame.bytes.size(), 1228800u);
        for (int bar = 0; bar < 8; ++bar) {
            for (const int row : {6, 200, 350}) {
                expect(frame.bytes, bar * 80 + 40, row, CameraBars[bar]);
            }
        }
        const int square = static_cast<int>(frame.sequence * 8 % 576);
        expect(frame.bytes, square + 32, 420, CameraSquare);
        expect(frame.bytes, (square + 352) % 640, 420, CameraBand);
        int outside = 0;
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                if (x < c.left || x >= c.left + c.width || y < c.top || y >= c.top + c.height) {
                    const std::array<int, 3> p = BgrAt(frame.bytes, x, y);
                    outside += p[0] || p[1] || p[2];
                }
            }
        }
        EXPECT_EQ(outside, 0) << "pixels of the bands that are not black";
        // The picture reaches the band: its first row is there, not black.
        EXPECT_GT(BgrAt(frame.bytes, c.left + c.width / 16, c.top)[1], 100);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, VirtualAdapted,
    testing::Values(
        AdaptedCase{"Mjpeg", "virtual:MJPG", 0, 0, 640, 480, 12, false},
        AdaptedCase{"MjpegHuffman420", "virtual:MJPG,huffman,420", 0, 0, 640, 480, 12, false},
        AdaptedCase{"Mjpeg1280x720", "virtual:MJPG@1280x720", 0, 60, 640, 360, 12, false},
        AdaptedCase{"Mjpeg1280x960", "virtual:MJPG@1280x960", 0, 0, 640, 480, 12, false},
        AdaptedCase{"Mjpeg480x640", "virtual:MJPG@480x640", 140, 0, 360, 480, 12, false},
        AdaptedCase{"Yuy2At1280x720", "virtual:YUY2@1280x720", 0, 60, 640, 360, 3, false},
        AdaptedCase{"UyvyAt1280x720", "virtual:UYVY@1280x720", 0, 60, 640, 360, 3, false},
        AdaptedCase{"Yuy2At1280x960", "virtual:YUY2@1280x960", 0, 0, 640, 480, 3, false},
        AdaptedCase{"Y41pAt1280x720", "virtual:Y41P@1280x720", 0, 60, 640, 360, 3, false},
        AdaptedCase{"Yvu9At1024x768", "virtual:YVU9@1024x768", 0, 0, 640, 480, 3, false},
        AdaptedCase{"I420At800x600", "virtual:I420@800x600", 0, 0, 640, 480, 3, false},
        AdaptedCase{"Yuy2At480x640", "virtual:YUY2@480x640", 140, 0, 360, 480, 3, false},
        AdaptedCase{"Y8At1920x1080", "virtual:Y8@1920x1080", 0, 60, 640, 360, 3, true},
        AdaptedCase{"RgbAt1280x720", "virtual:RGB@1280x720", 0, 60, 640, 360, 3, false}),
    [](const testing::TestParamInfo<AdaptedCase>& info) { return std::string(info.param.name); });

struct DamagedCase {
    const char* name;
    const char* device;
    std::uint32_t goodBytes;    // bytes of a good frame
    std::uint32_t damagedBytes; // bytes of a damaged one handed on; 0: it is never handed on
};

void PrintTo(const DamagedCase& c, std::ostream* os) {
    *os << c.device;
}

class VirtualDamaged : public CaptureFixture, public testing::WithParamInterface<DamagedCase> {};

// Damaged frames are odd-numbered (every second one). A camera whose frames go through the
// adapter hands them on as a V4L2 camera of its mode does: never, the grab taking the next good
// frame instead. (Those frames were once handed on with no bytes, a path no V4L2 camera takes.)
// A 640 x 480 raw frame is handed on cut, for the receiver to refuse. Grabs go on until 16
// frames are handed on, and both kinds where damaged ones are; on a busy machine a grab may
// find only damaged frames in its time and give none.
TEST_P(VirtualDamaged, EveryNthFrameIsDamagedAndRefused) {
    const DamagedCase& c = GetParam();
    ASSERT_NE(Connect(c.device), 0);
    std::set<std::uint32_t> parities;
    const auto wanted = [&] {
        return Recorded().size() >= 16 && parities.size() == (c.damagedBytes == 0 ? 1u : 2u);
    };
    const auto guard = std::chrono::steady_clock::now() + HangGuard;
    while (!wanted() && std::chrono::steady_clock::now() < guard) {
        const std::size_t before = Recorded().size();
        const LRESULT result = GrabOne();
        ASSERT_EQ(Recorded().size(), before + (result == 1 ? 1 : 0));
        if (result != 1) {
            continue;
        }
        const RecordedFrame& frame = Recorded().back();
        if (frame.sequence % 2 == 1) {
            EXPECT_NE(c.damagedBytes, 0u) << "damaged frame " << frame.sequence << " handed on";
            EXPECT_EQ(frame.bytes.size(), c.damagedBytes) << frame.sequence;
        } else {
            EXPECT_EQ(frame.bytes.size(), c.goodBytes) << frame.sequence;
        }
        parities.insert(frame.sequence % 2);
    }
    EXPECT_GE(Recorded().size(), 16u);
    EXPECT_EQ(parities.size(), c.damagedBytes == 0 ? 1u : 2u) << "good and damaged frames seen";
}

INSTANTIATE_TEST_SUITE_P(
    Modes, VirtualDamaged,
    testing::Values(DamagedCase{"Mjpeg", "virtual:MJPG,damaged=2", 1228800, 0},
                    DamagedCase{"MjpegHuffman1280x720", "virtual:MJPG@1280x720,huffman,damaged=2",
                                1228800, 0},
                    DamagedCase{"Yuy2At1280x720", "virtual:YUY2@1280x720,damaged=2", 1228800, 0},
                    DamagedCase{"Yuy2Native", "virtual:YUY2,damaged=2", 614400, 307200}),
    [](const testing::TestParamInfo<DamagedCase>& info) { return std::string(info.param.name); });

// A camera whose every frame the adapter refuses (each kind of damage: an MJPEG camera with
// damaged=1 alternates cut frames and frames with a marker in their data) hands nothing on:
// each grab waits its time and gives no frame, as from a V4L2 camera of that mode.
class VirtualRefusedOnly : public CaptureFixture,
                           public testing::WithParamInterface<const char*> {};

TEST_P(VirtualRefusedOnly, GrabsGiveNoFrame) {
    ASSERT_NE(Connect(GetParam()), 0);
    EXPECT_EQ(Compression(), CompressionRGB32);
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(GrabOne(), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, GrabCeiling);
    }
    EXPECT_TRUE(Recorded().empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, VirtualRefusedOnly,
                         testing::Values("virtual:MJPG,damaged=1",
                                         "virtual:MJPG@1280x720,huffman,420,damaged=1",
                                         "virtual:YUY2@1280x720,damaged=1",
                                         "virtual:YUY2@1280x720,short",
                                         "virtual:I420@800x600,short"));

TEST(VirtualCameraDevice, SizesAndMjpegOptions) {
    VirtualCameraSettings s;
    std::string reason;
    ASSERT_EQ(ParseVirtualCamera("virtual:MJPG", &s, &reason), 0);
    EXPECT_EQ(s.compression, MakeFourCC('M', 'J', 'P', 'G'));
    EXPECT_TRUE(s.producesFrames);
    EXPECT_EQ(s.width, 640);
    EXPECT_EQ(s.height, 480);
    EXPECT_FALSE(s.huffmanTables);
    EXPECT_FALSE(s.subsample420);
    EXPECT_EQ(s.damagedEvery, 0);
    ASSERT_EQ(ParseVirtualCamera("virtual:MJPG@1920x1080,huffman,420,damaged", &s, &reason), 0);
    EXPECT_EQ(s.width, 1920);
    EXPECT_EQ(s.height, 1080);
    EXPECT_TRUE(s.huffmanTables);
    EXPECT_TRUE(s.subsample420);
    EXPECT_EQ(s.damagedEvery, 4);
    ASSERT_EQ(ParseVirtualCamera("virtual:YUY2@1280x720,damaged=10,short", &s, &reason), 0);
    EXPECT_EQ(s.compression, CompressionYUY2);
    EXPECT_EQ(s.width, 1280);
    EXPECT_EQ(s.damagedEvery, 10);
    EXPECT_TRUE(s.shortFrames);
    ASSERT_EQ(ParseVirtualCamera("virtual:H264@1280x720", &s, &reason), 0);
    EXPECT_FALSE(s.producesFrames);

    for (const char* device :
         {"virtual:YUY2@1280", "virtual:YUY2@1280x", "virtual:YUY2@x720", "virtual:YUY2@0x0",
          "virtual:YUY2@8x8", "virtual:YUY2@5000x720", "virtual:YUY2@1280x720x2",
          "virtual:YUY2@-1280x720", "virtual:Y211@1280x720", "virtual:YUY2,huffman",
          "virtual:YUY2,420", "virtual:MJPG,damaged=0", "virtual:MJPG,damaged=x",
          "virtual:I420@17x17", "virtual:YVU9@18x18"}) {
        reason.clear();
        EXPECT_EQ(ParseVirtualCamera(device, &s, &reason), -EINVAL) << device;
        EXPECT_FALSE(reason.empty()) << device;
    }
}

} // namespace
