// Connection start and grab ticks on the built-in camera: the whole road of a frame.
#include <filesystem>
#include <fstream>
#include <iterator>

#include <QTimer>
#include <gtest/gtest.h>

#include "jpegdecode.h"
#include "testbars.h"
#include "testsupport.h"

namespace {

// The colour of the camera's bar, 0x00RRGGBB as decoded.
std::uint32_t BarColour(int bar, bool greyOnly) {
    const BarSample& b = CameraBars[bar];
    // A luma-only frame carries no chroma, so the expected pixel repeats the bar's luma in all
    // three channels: 0x51 becomes 0x515151.
    if (greyOnly) {
        return std::uint32_t(b.y) * 0x010101;
    }
    // Luma goes in bits 0-7, Cb in 8-15 and Cr in 16-23; the result is compared as 0xRRGGBB.
    return YUVToRGBPixel(std::uint32_t(b.y | b.cb << 8 | b.cr << 16));
}

// A file that cannot be opened gives an empty string, so rule that out before comparing contents.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct LayoutCase {
    const char* device;
    TVideoCodec codec;
    bool upsideDown;
    bool grey;
};

class GrabCycleTest : public testing::TestWithParam<LayoutCase> {
  protected:
    // Outlives the form, a local of the test body, so the folder is still there while the form is
    // torn down.
    ScratchFolder scratch;
};

TEST_P(GrabCycleTest, SnapshotShowsTheColourBars) {
    const LayoutCase& c = GetParam();
    auto form = MakeForm(c.device, scratch.File("webcam.jpg"));
    EXPECT_EQ(form->FCodec, c.codec);
    EXPECT_TRUE(form->Timer1->IsActive());

    // Runs one tick by hand, without an event loop; the snapshot is expected to be complete when
    // the call returns.
    form->Timer1Timer();
    const DecodedJpeg image = DecodeJpegFile(form->SnapshotPath());
    ASSERT_TRUE(image.ok);
    // Bars fill source rows 0-359; Y41P frames end up upside down in the picture.
    const int y = c.upsideDown ? 479 - 180 : 180;
    // Each bar is 80 columns wide and is sampled at its middle, x = 40, 120 and so on up to 600,
    // away from edges that JPEG smears. Row 180 is likewise halfway down the bars and becomes row
    // 299 when upside down.
    for (int bar = 0; bar < 8; ++bar) {
        EXPECT_LT(ColourDistance(image.At(40 + 80 * bar, y), BarColour(bar, c.grey)), 10)
            << c.device << " bar " << bar;
    }
    // Below the bars: black, with the white square somewhere on rows 388-451.
    const int squareRow = c.upsideDown ? 479 - 420 : 420;
    // The square moves between frames, so its white columns are counted instead of looked for at a
    // fixed x.
    int whiteColumns = 0;
    for (int x = 0; x < 640; ++x) {
        whiteColumns += ColourDistance(image.At(x, squareRow), 0xFFFFFF) < 40;
    }
    // The square is 64 columns wide, as rows 388-451 are 64 rows; 8 columns either way allow for
    // edges blurred by compression.
    EXPECT_GE(whiteColumns, 56);
    EXPECT_LE(whiteColumns, 72);
}

INSTANTIATE_TEST_SUITE_P(Layouts, GrabCycleTest,
                         testing::Values(LayoutCase{"virtual:YUY2", vcYUY2, false, false},
                                         LayoutCase{"virtual:UYVY", vcUYVY, false, false},
                                         LayoutCase{"virtual:Y41P", vcBTYUV, true, false},
                                         LayoutCase{"virtual:YVU9", vcYVU9, false, false},
                                         LayoutCase{"virtual:I420", vcYUV12, false, false},
                                         LayoutCase{"virtual:Y8", vcY8, false, true},
                                         LayoutCase{"virtual:Y211", vcY211, false, false},
                                         LayoutCase{"virtual:RGB", vcRGB, false, false}),
                         [](const testing::TestParamInfo<LayoutCase>& info) {
                             // Skips the 8 characters of "virtual:", since a colon is not allowed
                             // in a test name: "virtual:YUY2" becomes "YUY2".
                             return std::string(info.param.device + 8);
                         });

class GrabTickTest : public testing::Test {
  protected:
    ScratchFolder scratch;
};

TEST_F(GrabTickTest, UnknownCodeNeverGrabs) {
    auto form = MakeForm("virtual:H264", scratch.File("webcam.jpg"));
    EXPECT_EQ(form->FCodec, vcUnknown);
    EXPECT_FALSE(form->Timer1->IsActive());
    EXPECT_FALSE(std::filesystem::exists(form->SnapshotPath()));
}

TEST_F(GrabTickTest, NoSourceWaitsForACameraOnASlowTick) {
    auto form = MakeForm("", scratch.File("webcam.jpg"));
    EXPECT_TRUE(form->WaitingForCamera());
    EXPECT_EQ(form->FCodec, vcUnknown);
    EXPECT_TRUE(form->Timer1->IsActive());
    EXPECT_EQ(form->Timer1->Interval().count(), 1000);
    // A tick that finds no camera must leave the form waiting.
    form->Timer1Timer();
    EXPECT_TRUE(form->WaitingForCamera());
    EXPECT_FALSE(std::filesystem::exists(form->SnapshotPath()));
}

TEST_F(GrabTickTest, EachTickWritesANewFrameThenDetaches) {
    auto form = MakeForm("virtual:YUY2", scratch.File("webcam.jpg"));
    form->Timer1Timer();
    const std::string first = ReadFile(form->SnapshotPath());
    form->Timer1Timer();
    const std::string second = ReadFile(form->SnapshotPath());
    ASSERT_FALSE(first.empty());
    EXPECT_NE(first, second); // the square moved

    // The callback detached itself: a grab without a new attach writes nothing.
    std::filesystem::remove(form->SnapshotPath());
    // With the old snapshot removed, a file found now could only come from this grab; the tick
    // after it attaches the callback again.
    SendMessageW(form->FCapHandle, WM_CAP_GRAB_FRAME_NOSTOP, 1, 0);
    EXPECT_FALSE(std::filesystem::exists(form->SnapshotPath()));
    form->Timer1Timer();
    EXPECT_TRUE(std::filesystem::exists(form->SnapshotPath()));
}

} // namespace
