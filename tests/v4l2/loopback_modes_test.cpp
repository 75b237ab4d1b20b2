// Cameras without 640 x 480 in one of the program's layouts, played by v4l2loopback: MJPEG
// (with and without Huffman tables, 4:2:2 and 4:2:0), other sizes in raw layouts, damaged
// MJPEG frames among good ones. Each must give a true snapshot: the bars in order and colour,
// black bands where the camera's shape asks for them.
#include <cstdio>
#include <filesystem>
#include <ostream>

#include <gtest/gtest.h>

#include "capturesupport.h"
#include "jpegdecode.h"
#include "kerneldevices.h"
#include "loopbackfeeder.h"
#include "testframes.h"

namespace {

struct ModeCase {
    const char* name;
    std::uint32_t fourcc;
    int width;
    int height;
    std::vector<std::uint8_t> (*frame)();
};
void PrintTo(const ModeCase& c, std::ostream* out) {
    *out << c.name;
}

// MJPEG at quality 90, 4:2:2 or 4:2:0, with or without Huffman tables.
std::vector<std::uint8_t> Mjpeg(int width, int height, bool subsample420, bool huffmanTables) {
    return testframes::Jpeg(
        testframes::HalfBars(width, height),
        {.quality = 90, .subsample420 = subsample420, .huffmanTables = huffmanTables});
}

std::vector<std::uint8_t> Raw(std::uint32_t fourcc, int width, int height) {
    return testframes::Raw(fourcc, testframes::HalfBars(width, height));
}

const ModeCase Cases[] = {
    {"Mjpeg422", FourCC("MJPG"), 640, 480, [] { return Mjpeg(640, 480, false, true); }},
    {"Mjpeg420", FourCC("MJPG"), 640, 480, [] { return Mjpeg(640, 480, true, true); }},
    {"Mjpeg422NoHuffmanTables", FourCC("MJPG"), 640, 480,
     [] { return Mjpeg(640, 480, false, false); }},
    {"Mjpeg420NoHuffmanTables", FourCC("MJPG"), 640, 480,
     [] { return Mjpeg(640, 480, true, false); }},
    {"Mjpeg1280x720", FourCC("MJPG"), 1280, 720, [] { return Mjpeg(1280, 720, false, false); }},
    {"Yuyv1280x720", FourCC("YUYV"), 1280, 720, [] { return Raw(FourCC("YUYV"), 1280, 720); }},
    {"Uyvy1280x720", FourCC("UYVY"), 1280, 720, [] { return Raw(FourCC("UYVY"), 1280, 720); }},
    {"Yuyv1280x960", FourCC("YUYV"), 1280, 960, [] { return Raw(FourCC("YUYV"), 1280, 960); }},
};

// Where the source's picture lies in the 640 x 480 frame: all of it for 4:3, rows 60-419
// for 16:9.
struct Placement {
    int top;
    int rows;
};
Placement PlacementOf(int width, int height) {
    const int rows = height * 640 / width;
    return {(480 - rows) / 2, rows};
}

// A picture (0xRRGGBB at x, y, y from the top) shows the bars on the upper half of the
// source's picture, black below it and in the bands.
template <typename At> void ExpectBars(At at, int width, int height, int tolerance) {
    const Placement place = PlacementOf(width, height);
    const int barsRow = place.top + place.rows / 4;
    const int blackRow = place.top + place.rows * 3 / 4;
    for (int bar = 0; bar < 8; ++bar) {
        const int x = 80 * bar + 40;
        EXPECT_LE(ColourDistance(at(x, barsRow), testframes::BarColour(bar)), tolerance)
            << "bar " << bar << std::hex << " shows 0x" << at(x, barsRow) << " for 0x"
            << testframes::BarColour(bar);
        EXPECT_LE(ColourDistance(at(x, blackRow), 0), tolerance) << "below bar " << bar;
        if (place.top > 0) {
            EXPECT_LE(ColourDistance(at(x, place.top / 2), 0), 2) << "top band, bar " << bar;
            EXPECT_LE(ColourDistance(at(x, 479 - place.top / 2), 0), 2) << "bottom band " << bar;
        }
    }
}

// The frame the camera hands on, read as a picture: 24-bit bottom-up B, G, R rows (BI_RGB), or
// the frame adapter's 32-bit pixels, top row first (CompressionRGB32).
auto FrameReader(const Delivery& delivery) {
    return [&delivery](int x, int y) {
        const bool pixels = delivery.bytesUsed == 640u * 480 * 4;
        const std::uint8_t* p =
            delivery.bytes.data() + (pixels ? (std::size_t(y) * 640 + x) * 4
                                            : (std::size_t(479 - y) * 640 + x) * 3);
        return std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
    };
}

class LoopbackModeTest : public testing::TestWithParam<ModeCase> {
  protected:
    void SetUp() override { REQUIRE_NODE(node, "v4l2 loopback"); }
    std::string node;
    ScratchFolder scratch;
    LoopbackFeeder feeder;
};

TEST_P(LoopbackModeTest, SnapshotShowsTheWholePictureUpright) {
    const ModeCase& c = GetParam();
    ASSERT_EQ(feeder.Start(node, c.fourcc, c.width, c.height, {c.frame()}), 0);
    std::printf("v4l2loopback %s: bytesperline %u, sizeimage %u, field %u\n", c.name,
                feeder.BytesPerLine(), feeder.SizeImage(), feeder.Field());

    auto form = MakeForm(node, scratch.File("webcam.jpg"));
    EXPECT_EQ(ReportedCompression(form->FCapHandle), CompressionRGB32);
    ASSERT_EQ(form->FCodec, vcRGB32);
    EXPECT_TRUE(form->Timer1->IsActive());

    const Delivery delivery = GrabUntilFrame(form->FCapHandle, 20);
    ASSERT_EQ(delivery.calls, 1);
    ASSERT_EQ(delivery.bytesUsed, 640u * 480 * 4);
    ExpectBars(FrameReader(delivery), c.width, c.height, 10);

    std::filesystem::remove(form->SnapshotPath());
    for (int tick = 0; tick < 20 && !std::filesystem::exists(form->SnapshotPath()); ++tick) {
        form->Timer1Timer();
    }
    const DecodedJpeg image = DecodeJpegFile(form->SnapshotPath());
    ASSERT_TRUE(image.ok);
    ExpectBars([&](int x, int y) { return image.At(x, y); }, c.width, c.height, 12);
}

INSTANTIATE_TEST_SUITE_P(Modes, LoopbackModeTest, testing::ValuesIn(Cases),
                         [](const testing::TestParamInfo<ModeCase>& info) {
                             return std::string(info.param.name);
                         });

class LoopbackMjpegTest : public testing::Test {
  protected:
    void SetUp() override { REQUIRE_NODE(node, "v4l2 loopback"); }
    std::string node;
    ScratchFolder scratch;
    LoopbackFeeder feeder;
};

TEST_F(LoopbackMjpegTest, DamagedFramesAmongGoodOnesAreNeverHandedOn) {
    const std::vector<std::uint8_t> good = Mjpeg(640, 480, false, false);
    std::vector<std::uint8_t> cut(good.begin(), good.begin() + long(good.size() * 6 / 10));
    std::vector<std::uint8_t> marked = good; // a restart marker where none belongs
    for (std::size_t i = good.size() / 2; i < good.size() / 2 + 64; i += 2) {
        marked[i] = 0xFF, marked[i + 1] = 0xD3;
    }
    const std::vector<std::uint8_t> zeros(good.size(), 0);
    ASSERT_EQ(feeder.Start(node, FourCC("MJPG"), 640, 480, {good, cut, marked, zeros}), 0);

    auto form = MakeForm(node, scratch.File("webcam.jpg"));
    ASSERT_EQ(form->FCodec, vcRGB32);
    int frames = 0;
    for (int i = 0; i < 30; ++i) {
        const Delivery delivery = Grab(form->FCapHandle);
        if (delivery.calls == 0) {
            continue;
        }
        ++frames;
        ASSERT_EQ(delivery.bytesUsed, 640u * 480 * 4);
        ExpectBars(FrameReader(delivery), 640, 480, 10);
        if (HasFailure()) {
            FAIL() << "grab " << i << " handed on a damaged frame";
        }
    }
    EXPECT_GE(frames, 3);

    for (int tick = 0; tick < 20 && !std::filesystem::exists(form->SnapshotPath()); ++tick) {
        form->Timer1Timer();
    }
    const DecodedJpeg image = DecodeJpegFile(form->SnapshotPath());
    ASSERT_TRUE(image.ok);
    ExpectBars([&](int x, int y) { return image.At(x, y); }, 640, 480, 12);
}

} // namespace
