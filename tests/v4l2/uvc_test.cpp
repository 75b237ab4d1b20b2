// The V4L2 camera on a USB camera through the kernel's own uvcvideo driver, the driver of
// nearly every real webcam: the test machine's UVC gadget sends the test's frames. Each
// uncompressed layout uvcvideo knows among ours arrives whole and converts right, MJPEG is
// decoded; a camera unplugged and plugged in again is taken up again.
#include <chrono>
#include <filesystem>
#include <iostream>
#include <ostream>
#include <thread>

#include <gtest/gtest.h>

#include "capturesupport.h"
#include "jpegdecode.h"
#include "kerneldevices.h"
#include "snapshotbars.h"
#include "testframes.h"
#include "uvccamera.h"

namespace {

using Clock = std::chrono::steady_clock;

// Ticks the grab cycle until a snapshot is written, at most for `limit`.
bool TickUntilSnapshot(TForm1& form, std::chrono::seconds limit) {
    const auto start = Clock::now();
    while (!std::filesystem::exists(form.SnapshotPath()) && Clock::now() - start < limit) {
        form.Timer1Timer();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::filesystem::exists(form.SnapshotPath());
}

struct UvcCase {
    const char* name;
    const char* kind;                     // the camera plugged in, offering this layout alone
    std::vector<std::uint8_t> (*frame)(); // what it sends
    std::uint32_t compression;            // what the window must report
    TVideoCodec codec;                    // and the program make of it
    bool grey;                            // the snapshot shows the luma alone
    std::uint32_t decodedBytes;           // 0: frames are handed on as sent; else decoded to this
};
void PrintTo(const UvcCase& c, std::ostream* out) {
    *out << c.name;
}

const UvcCase Cases[] = {
    {"YUYV", "yuyv", [] { return testframes::Raw(FourCC("YUYV")); }, FourCC("YUY2"), vcYUY2, false,
     0},
    {"UYVY", "uyvy", [] { return testframes::Raw(FourCC("UYVY")); }, FourCC("UYVY"), vcUYVY, false,
     0},
    {"I420", "i420", [] { return testframes::Raw(FourCC("YU12")); }, FourCC("I420"), vcYUV12, false,
     0},
    {"GREY", "grey", [] { return testframes::Raw(FourCC("GREY")); }, FourCC("Y8  "), vcY8, true, 0},
    // An MJPEG camera: the program decodes its frames and hands them on as 32-bit pixels.
    {"MJPEG", "mjpeg", [] { return testframes::Jpeg({}, {.quality = 95, .subsample420 = true}); },
     CompressionRGB32, vcRGB32, false, FrameWidth* FrameHeight * 4},
};

class UvcLayoutTest : public testing::TestWithParam<UvcCase> {
  protected:
    void SetUp() override { REQUIRE_UVC_CAMERA(); }
    ScratchFolder scratch;
    UvcCamera camera;
};

TEST_P(UvcLayoutTest, FramesArriveWholeAndConvertRight) {
    const UvcCase& c = GetParam();
    const std::vector<std::uint8_t> frame = c.frame();
    ASSERT_EQ(camera.Plug(c.kind, frame, scratch.File("")), 0);
    const std::string node = FindVideoNode("uvcvideo");
    ASSERT_FALSE(node.empty());

    auto form = MakeForm(node, scratch.File("webcam.jpg"));
    std::cout << "uvcvideo set " << DescribeFormat(node) << "\n";
    ASSERT_TRUE(TakesCameraAs(*form, c.compression, c.codec));

    // Byte for byte what the camera sent, or decoded whole (the stream starts with the first
    // grab: allow for the camera's start-up).
    if (c.decodedBytes == 0) {
        ASSERT_TRUE(FirstFrameIs(form->FCapHandle, frame, 30));
    } else {
        const Delivery delivery = GrabUntilFrame(form->FCapHandle, 30);
        ASSERT_EQ(delivery.calls, 1);
        EXPECT_EQ(delivery.bytesUsed, c.decodedBytes);
    }

    std::filesystem::remove(form->SnapshotPath());
    ASSERT_TRUE(TickUntilSnapshot(*form, std::chrono::seconds(60)));
    ExpectSnapshotBars(DecodeJpegFile(form->SnapshotPath()), c.grey);
}

INSTANTIATE_TEST_SUITE_P(Layouts, UvcLayoutTest, testing::ValuesIn(Cases),
                         [](const testing::TestParamInfo<UvcCase>& info) {
                             return std::string(info.param.name);
                         });

class UvcCameraTest : public testing::Test {
  protected:
    void SetUp() override { REQUIRE_UVC_CAMERA(); }
    ScratchFolder scratch;
    UvcCamera camera;
};

TEST_F(UvcCameraTest, UnpluggedCameraIsSurvivedAndSnapshotsResume) {
    ASSERT_EQ(camera.Plug("yuyv", testframes::Raw(FourCC("YUYV")), scratch.File("")), 0);
    const std::string node = FindVideoNode("uvcvideo");
    ASSERT_FALSE(node.empty());
    auto form = MakeForm(node, scratch.File("webcam.jpg"));
    ASSERT_EQ(form->FCodec, vcYUY2);
    const Delivery before = GrabUntilFrame(form->FCapHandle, 30);
    ASSERT_EQ(before.calls, 1);

    // The cable pulled while streaming: no frames, no hang, the program goes on.
    ASSERT_EQ(camera.Unplug(), 0);
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        EXPECT_EQ(Grab(form->FCapHandle).calls, 0) << "a frame came from an unplugged camera";
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(60)) << "a grab hung";
        form->Timer1Timer();
    }
    std::filesystem::remove(form->SnapshotPath());

    // Plugged in again: uvcvideo makes the node anew, the program takes it up again and the
    // snapshots resume.
    ASSERT_EQ(camera.Replug(), 0);
    EXPECT_EQ(FindVideoNode("uvcvideo"), node) << "the camera came back at another node";
    ASSERT_TRUE(TickUntilSnapshot(*form, std::chrono::seconds(60)))
        << "no snapshot after the camera came back";
    ExpectSnapshotBars(DecodeJpegFile(form->SnapshotPath()), false);
    const Delivery after = GrabUntilFrame(form->FCapHandle, 30);
    ASSERT_EQ(after.calls, 1);
    EXPECT_EQ(after.bytesUsed, 640u * 480 * 2);
    EXPECT_GT(after.sequence, before.sequence);
}

// A camera with 1280 x 720 YUYV alone: the program scales it to 640 x 360 of picture, centred
// between black bands in its 640 x 480 frame (rows 60-419).
TEST_F(UvcCameraTest, Yuyv1280x720OnlyIsScaledBetweenBlackBands) {
    ASSERT_EQ(camera.Plug("yuyv720",
                          testframes::Raw(FourCC("YUYV"), testframes::FullHeightBars(1280, 720)),
                          scratch.File("")),
              0);
    const std::string node = FindVideoNode("uvcvideo");
    ASSERT_FALSE(node.empty());
    auto form = MakeForm(node, scratch.File("webcam.jpg"));
    std::cout << "uvcvideo set " << DescribeFormat(node) << "\n";
    EXPECT_TRUE(form->Timer1->IsActive());
    ASSERT_EQ(GrabUntilFrame(form->FCapHandle, 30).calls, 1);
    ASSERT_TRUE(TickUntilSnapshot(*form, std::chrono::seconds(60)));
    const DecodedJpeg image = DecodeJpegFile(form->SnapshotPath());
    ASSERT_TRUE(image.ok);
    for (int bar = 0; bar < 8; ++bar) {
        const int x = 80 * bar + 40;
        for (int row : {64, 240, 415}) { // the picture: bars over every row
            EXPECT_LE(ColourDistance(image.At(x, row), testframes::BarColour(bar)), 8)
                << "bar " << bar << " row " << row;
        }
        for (int row : {0, 30, 55, 424, 450, 479}) { // the bands
            EXPECT_LE(ColourDistance(image.At(x, row), 0x000000), 8)
                << "band over bar " << bar << " row " << row;
        }
    }
}

} // namespace
