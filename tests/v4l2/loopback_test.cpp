// The V4L2 camera on v4l2loopback, fed by the test: the two layouts vivid lacks (Y41P, YVU9),
// a device with nothing the program can take, and a writer that stalls.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <ostream>

#include <gtest/gtest.h>

#include "capturesupport.h"
#include "jpegdecode.h"
#include "kerneldevices.h"
#include "loopbackfeeder.h"
#include "testframes.h"
#include "v4l2formats.h"

namespace {

using Clock = std::chrono::steady_clock;

struct LoopbackCase {
    const char* name;
    std::uint32_t fourcc;      // what the feeder sets and writes (testframes.h)
    std::uint32_t compression; // what the window must report
    TVideoCodec codec;         // and the program make of it
    bool upsideDown;           // the snapshot shows the source upside down
};
void PrintTo(const LoopbackCase& c, std::ostream* out) {
    *out << c.name;
}

const LoopbackCase Cases[] = {
    {"Y41P", FourCC("Y41P"), FourCC("Y41P"), vcBTYUV, true},
    {"YVU9", FourCC("YVU9"), FourCC("YVU9"), vcYVU9, false},
};

class LoopbackTest : public testing::TestWithParam<LoopbackCase> {
  protected:
    void SetUp() override { REQUIRE_NODE(node, "v4l2 loopback"); }
    std::string node;
    ScratchFolder scratch;
    LoopbackFeeder feeder;
};

TEST_P(LoopbackTest, FramesArriveWholeAndConvertRight) {
    const LoopbackCase& c = GetParam();
    const std::vector<std::uint8_t> frame = testframes::Raw(c.fourcc);
    ASSERT_EQ(feeder.Start(node, c.fourcc, FrameWidth, FrameHeight, {frame}), 0);
    ASSERT_EQ(feeder.SizeImage(), frame.size()) << "the driver's payload";

    auto form = MakeForm(node, scratch.File("webcam.jpg"));
    ASSERT_TRUE(TakesCameraAs(*form, c.compression, c.codec));
    // Byte for byte, whatever line length the driver states (it says 640 for Y41P).
    ASSERT_TRUE(FirstFrameIs(form->FCapHandle, frame, 10));

    // Through the grab cycle into the snapshot: bars in order and colour, on the right side.
    std::filesystem::remove(form->SnapshotPath());
    for (int tick = 0; tick < 10 && !std::filesystem::exists(form->SnapshotPath()); ++tick) {
        form->Timer1Timer();
    }
    const DecodedJpeg image = DecodeJpegFile(form->SnapshotPath());
    ASSERT_TRUE(image.ok);
    const int barsRow =
        c.upsideDown ? FrameHeight - 1 - testframes::BarRows / 2 : testframes::BarRows / 2;
    const int blackRow = FrameHeight - 1 - barsRow;
    for (int bar = 0; bar < 8; ++bar) {
        const int x = 80 * bar + 40;
        EXPECT_LE(ColourDistance(image.At(x, barsRow), testframes::BarColour(bar)), 8)
            << "bar " << bar;
        EXPECT_LE(ColourDistance(image.At(x, blackRow), 0x000000), 8) << "below bar " << bar;
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, LoopbackTest, testing::ValuesIn(Cases),
                         [](const testing::TestParamInfo<LoopbackCase>& info) {
                             return std::string(info.param.name);
                         });

class LoopbackDeviceTest : public testing::Test {
  protected:
    void SetUp() override { REQUIRE_NODE(node, "v4l2 loopback"); }
    std::string node;
    ScratchFolder scratch;
    LoopbackFeeder feeder;
};

// H264 only: nothing the program can take. The window shows "unknown compression", no
// snapshot is written, and stderr names what the camera offers.
TEST_F(LoopbackDeviceTest, DeviceWithNothingUsableShowsTheNotice) {
    ASSERT_EQ(feeder.Start(node, FourCC("H264"), FrameWidth, FrameHeight, {}), 0);
    testing::internal::CaptureStderr();
    auto form = MakeForm(node, scratch.File("webcam.jpg"));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ReportedCompression(form->FCapHandle), V4L2UnusableCompression);
    EXPECT_EQ(form->FCodec, vcUnknown); // the window shows "unknown compression"
    EXPECT_FALSE(form->Timer1->IsActive());
    for (int tick = 0; tick < 3; ++tick) {
        form->Timer1Timer();
    }
    EXPECT_FALSE(std::filesystem::exists(form->SnapshotPath()));
    EXPECT_NE(said.find("offers nothing the program can use (it offers: H264 640x480)"),
              std::string::npos)
        << said;
}

TEST_F(LoopbackDeviceTest, StalledWriterDoesNotHoldUpAGrab) {
    const std::vector<std::uint8_t> frame = testframes::Raw(FourCC("Y41P"));
    ASSERT_EQ(feeder.Start(node, FourCC("Y41P"), FrameWidth, FrameHeight, {frame}), 0);
    auto form = MakeForm(node, scratch.File("webcam.jpg"));
    ASSERT_EQ(GrabUntilFrame(form->FCapHandle, 10).calls, 1);

    feeder.Pause();
    // Frames written before the pause may still be waiting; after them, grabs come back empty.
    Delivery delivery;
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        delivery = Grab(form->FCapHandle);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(60)) << "grab " << i << " hung";
        if (delivery.calls == 0) {
            break;
        }
    }
    EXPECT_EQ(delivery.calls, 0) << "frames kept coming from a stalled writer";

    feeder.Resume();
    delivery = GrabUntilFrame(form->FCapHandle, 20);
    EXPECT_EQ(delivery.calls, 1);
    EXPECT_EQ(delivery.bytesUsed, frame.size());
}

TEST_F(LoopbackDeviceTest, ShortFrameIsHandedOnWithItsTrueLengthAndSkipped) {
    const std::vector<std::uint8_t> frame = testframes::Raw(FourCC("Y41P"));
    ASSERT_EQ(feeder.Start(node, FourCC("Y41P"), FrameWidth, FrameHeight, {frame}), 0);
    auto form = MakeForm(node, scratch.File("webcam.jpg"));
    ASSERT_EQ(GrabUntilFrame(form->FCapHandle, 10).bytesUsed, frame.size());

    constexpr std::size_t Short = 100000;
    feeder.Truncate(Short);
    Delivery delivery;
    for (int i = 0; i < 20 && delivery.bytesUsed != Short; ++i) {
        delivery = Grab(form->FCapHandle);
    }
    ASSERT_EQ(delivery.bytesUsed, Short);
    EXPECT_TRUE(std::equal(delivery.bytes.begin(), delivery.bytes.end(), frame.begin()));

    // Only short frames come now: the grab cycle writes no snapshot from them.
    for (int tick = 0; tick < 5; ++tick) {
        form->Timer1Timer();
    }
    EXPECT_FALSE(std::filesystem::exists(form->SnapshotPath()));
}

} // namespace
