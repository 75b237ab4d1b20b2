// The V4L2 camera on vivid, the kernel's virtual video test driver (webcam input, 75 % colour
// bars, no on-screen text): format negotiation, whole frames, fresh frames, unplugging, a
// failing stream, a busy device.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <ostream>
#include <thread>

#include <gtest/gtest.h>

#include "capturesupport.h"
#include "frameformat.h"
#include "jpegdecode.h"
#include "kerneldevices.h"
#include "loopbackfeeder.h"

namespace {

using Clock = std::chrono::steady_clock;

// vivid's bars, left to right, as 75 % sRGB colours 0x00RRGGBB.
constexpr std::uint32_t VividBars[8] = {0xBFBFBF, 0xBFBF00, 0x00BFBF, 0x00BF00,
                                        0xBF00BF, 0xBF0000, 0x0000BF, 0x000000};
// Its GREY frames carry the Rec. 709 luma of those colours, full range.
constexpr std::uint32_t VividGreyBars[8] = {190, 176, 149, 136, 54, 40, 13, 0};

// A decoded snapshot shows the eight bars in order and colour, over the whole picture or,
// with `blackFrom`, above that row and black below.
void ExpectVividBars(const DecodedJpeg& image, bool grey, int blackFrom = FrameHeight) {
    ASSERT_TRUE(image.ok);
    for (int row : {60, 240, 420}) {
        for (int bar = 0; bar < 8; ++bar) {
            const std::uint32_t want = row >= blackFrom ? 0
                                       : grey           ? VividGreyBars[bar] * 0x010101u
                                                        : VividBars[bar];
            EXPECT_LE(ColourDistance(image.At(80 * bar + 40, row), want), 12)
                << "bar " << bar << " row " << row << std::hex << " shows 0x"
                << image.At(80 * bar + 40, row) << " for 0x" << want;
        }
    }
}

class VividTest : public testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_NODE(node, "vivid");
        ASSERT_EQ(PrepareVivid(node), 0);
    }
    // A test that unloads vivid leaves it loaded as at start, also when it fails midway.
    void TearDown() override {
        if (reload) {
            RunCommand("rmmod vivid 2>/dev/null; modprobe vivid");
        }
    }
    std::string node;
    bool reload = false;
    ScratchFolder scratch;
};

TEST_F(VividTest, NegotiatesYuyvAndSnapshotsTheBars) {
    auto form = MakeForm(node, scratch.File("webcam.jpg"));
    // What the window reports is what the driver set, not merely what was asked for.
    EXPECT_EQ(CurrentPixelFormat(node), FourCC("YUYV"));
    EXPECT_EQ(ReportedCompression(form->FCapHandle), FourCC("YUY2"));
    ASSERT_EQ(form->FCodec, vcYUY2);
    EXPECT_TRUE(form->Timer1->IsActive());

    const Delivery delivery = GrabUntilFrame(form->FCapHandle, 10);
    ASSERT_EQ(delivery.calls, 1);
    EXPECT_EQ(delivery.bytesUsed, 640u * 480 * 2);

    for (int tick = 0; tick < 10 && !std::filesystem::exists(form->SnapshotPath()); ++tick) {
        form->Timer1Timer();
    }
    ExpectVividBars(DecodeJpegFile(form->SnapshotPath()), false);
}

TEST_F(VividTest, EveryGrabDeliversANewerFrame) {
    auto form = MakeForm(node, scratch.File("webcam.jpg"));
    Delivery previous;
    for (int i = 0; i < 8; ++i) {
        const Delivery delivery = GrabUntilFrame(form->FCapHandle, 10);
        ASSERT_EQ(delivery.calls, 1) << "grab " << i;
        if (i > 0) {
            EXPECT_GT(delivery.sequence, previous.sequence) << "grab " << i << " repeated a frame";
            EXPECT_GT(delivery.timeCaptured, previous.timeCaptured) << "grab " << i;
        }
        previous = delivery;
    }
}

TEST_F(VividTest, UnpluggedCameraIsSurvivedAndPickedUpAgain) {
    auto form = MakeForm(node, scratch.File("webcam.jpg"));
    const Delivery before = GrabUntilFrame(form->FCapHandle, 10);
    ASSERT_EQ(before.calls, 1);

    reload = true;
    ASSERT_TRUE(UnplugVivid(form->FCapHandle, node));
    EXPECT_EQ(Grab(form->FCapHandle).calls, 0);

    // Plugged in again: the same node comes back, and the camera with it.
    ASSERT_EQ(RunCommand("modprobe vivid"), 0);
    ASSERT_EQ(FindVideoNode("vivid"), node);
    ASSERT_EQ(PrepareVivid(node), 0);
    const Delivery delivery = GrabWithin(form->FCapHandle, std::chrono::seconds(60));
    ASSERT_EQ(delivery.calls, 1) << "the camera was not picked up again";
    EXPECT_EQ(delivery.bytesUsed, 640u * 480 * 2);
    EXPECT_EQ(ReportedCompression(form->FCapHandle), FourCC("YUY2"));
    // The reloaded driver counts from 0 again; frame numbers handed out must not.
    EXPECT_GT(delivery.sequence, before.sequence);
}

TEST_F(VividTest, DeviceBackWithoutTheFormatIsNotTaken) {
    auto form = MakeForm(node, scratch.File("webcam.jpg"));
    ASSERT_EQ(GrabUntilFrame(form->FCapHandle, 10).calls, 1);
    reload = true;
    ASSERT_TRUE(UnplugVivid(form->FCapHandle, node));

    // Another device at the same node: vivid's TV input, which without its scaler and cropping
    // answers a request for 640 x 480 with its own 720 x 576, silently.
    ASSERT_EQ(RunCommand("modprobe vivid input_types=0x1"), 0);
    for (const char* control :
         {"Enable Capture Scaler", "Enable Capture Cropping", "Enable Capture Composing"}) {
        ASSERT_EQ(SetControl(node, control, 0), 0) << control;
    }
    EXPECT_EQ(GrabWithin(form->FCapHandle, std::chrono::seconds(3)).calls, 0)
        << "frames of another size were handed out as the camera's";
    EXPECT_EQ(ReportedCompression(form->FCapHandle), FourCC("YUY2"));

    // The camera itself back: picked up again.
    ASSERT_EQ(RunCommand("rmmod vivid && modprobe vivid"), 0);
    ASSERT_EQ(PrepareVivid(node), 0);
    const Delivery delivery = GrabWithin(form->FCapHandle, std::chrono::seconds(60));
    ASSERT_EQ(delivery.calls, 1) << "the camera was not picked up again";
    EXPECT_EQ(delivery.bytesUsed, 640u * 480 * 2);
}

TEST_F(VividTest, StreamingErrorIsRecoveredFrom) {
    auto form = MakeForm(node, scratch.File("webcam.jpg"));
    const Delivery before = GrabUntilFrame(form->FCapHandle, 10);
    ASSERT_EQ(before.calls, 1);

    // The driver fails the stream for good (every dequeue errs from now on), and the first
    // restart of streaming fails as well: the camera must start over, and keep trying.
    ASSERT_EQ(SetControl(node, "Inject VIDIOC_STREAMON Error", 0), 0);
    ASSERT_EQ(SetControl(node, "Inject Fatal Streaming Error", 0), 0);
    const Delivery delivery = GrabWithin(form->FCapHandle, std::chrono::seconds(60));
    ASSERT_EQ(delivery.calls, 1) << "capture did not recover";
    EXPECT_EQ(delivery.bytesUsed, 640u * 480 * 2);
    EXPECT_GT(delivery.sequence, before.sequence);
}

TEST_F(VividTest, BusyDeviceIsToldOnceAndNeverGrabbed) {
    BusyDevice other(node);
    ASSERT_EQ(other.Error(), 0);
    testing::internal::CaptureStderr();
    auto form = MakeForm(node, scratch.File("webcam.jpg"));
    for (int tick = 0; tick < 3; ++tick) {
        form->Timer1Timer();
    }
    const std::string said = testing::internal::GetCapturedStderr();
    // Nothing connected: no format, and the window looks for a camera instead of grabbing.
    EXPECT_EQ(form->FCodec, vcUnknown);
    EXPECT_TRUE(form->WaitingForCamera());
    EXPECT_FALSE(std::filesystem::exists(form->SnapshotPath()));
    const std::size_t first = said.find("busy");
    ASSERT_NE(first, std::string::npos) << said;
    EXPECT_EQ(said.find("busy", first + 1), std::string::npos) << said;
}

// vivid's own frames in each layout it has among ours, replayed through v4l2loopback, which
// offers a reader only the writer's layout: the camera must settle on that layout when YUYV
// is refused, report its code, and hand the frames on whole.
struct ReplayCase {
    const char* name;
    std::uint32_t fourcc;
    std::uint32_t compression;
    TVideoCodec codec;
    bool grey;
};
void PrintTo(const ReplayCase& c, std::ostream* out) {
    *out << c.name;
}

std::size_t LayoutBytes(std::uint32_t fourcc) {
    return fourcc == FourCC("GREY")   ? FrameWidth * FrameHeight
           : fourcc == FourCC("YU12") ? FrameWidth * FrameHeight * 3 / 2
           : fourcc == FourCC("UYVY") ? FrameWidth * FrameHeight * 2
                                      : FrameWidth * FrameHeight * 3;
}

class VividReplayTest : public testing::TestWithParam<ReplayCase> {
  protected:
    void SetUp() override {
        REQUIRE_NODE(vivid, "vivid");
        REQUIRE_NODE(loopback, "v4l2 loopback");
        ASSERT_EQ(PrepareVivid(vivid), 0);
    }
    std::string vivid;
    std::string loopback;
    ScratchFolder scratch;
    LoopbackFeeder feeder;
};

// Paints rows `from`-479 of a 640 x 480 frame black, so that a picture turned upside down
// shows: vivid's bars are the same on every row.
void BlankRows(std::uint32_t fourcc, std::vector<std::uint8_t>* frame, int from) {
    std::uint8_t* f = frame->data();
    if (fourcc == FourCC("YUYV") || fourcc == FourCC("UYVY")) {
        const bool lumaFirst = fourcc == FourCC("YUYV");
        for (std::size_t i = std::size_t(from) * FrameWidth * 2;
             i < std::size_t(FrameHeight) * FrameWidth * 2; ++i) {
            f[i] = (i % 2 == 0) == lumaFirst ? 16 : 128;
        }
    } else if (fourcc == FourCC("YU12")) {
        std::fill(f + from * FrameWidth, f + FrameHeight * FrameWidth, 16);
        std::uint8_t* u = f + FrameHeight * FrameWidth;
        std::uint8_t* v = u + (FrameHeight / 2) * (FrameWidth / 2);
        std::fill(u + (from / 2) * (FrameWidth / 2), v, 128);
        std::fill(v + (from / 2) * (FrameWidth / 2), v + (FrameHeight / 2) * (FrameWidth / 2), 128);
    } else {
        const int bytesPerPixel = fourcc == FourCC("GREY") ? 1 : 3; // full-range black is 0
        std::fill(f + from * FrameWidth * bytesPerPixel,
                  f + FrameHeight * FrameWidth * bytesPerPixel, 0);
    }
}

// 24-bit rows, top row first, as the camera hands them out: bottom row first, B, G, R.
std::vector<std::uint8_t> BottomUpBgr(const std::vector<std::uint8_t>& rows, bool redFirst) {
    std::vector<std::uint8_t> out(rows.size());
    for (int y = 0; y < FrameHeight; ++y) {
        const std::uint8_t* from = rows.data() + std::size_t(y) * FrameWidth * 3;
        std::uint8_t* to = out.data() + std::size_t(FrameHeight - 1 - y) * FrameWidth * 3;
        for (int x = 0; x < FrameWidth; ++x, from += 3, to += 3) {
            to[0] = redFirst ? from[2] : from[0];
            to[1] = from[1];
            to[2] = redFirst ? from[0] : from[2];
        }
    }
    return out;
}

TEST_P(VividReplayTest, LayoutIsNegotiatedReportedAndConverted) {
    const ReplayCase& c = GetParam();
    std::vector<std::uint8_t> frame;
    ASSERT_EQ(ReadFrame(vivid, c.fourcc, &frame), 0);
    ASSERT_EQ(frame.size(), LayoutBytes(c.fourcc));
    BlankRows(c.fourcc, &frame, 360);
    ASSERT_EQ(feeder.Start(loopback, c.fourcc, FrameWidth, FrameHeight, {frame}), 0);
    ASSERT_EQ(feeder.SizeImage(), frame.size()) << "the driver's payload";

    auto form = MakeForm(loopback, scratch.File("webcam.jpg"));
    ASSERT_TRUE(TakesCameraAs(*form, c.compression, c.codec));
    const bool rgb = c.compression == 0;
    ASSERT_TRUE(FirstFrameIs(form->FCapHandle,
                             rgb ? BottomUpBgr(frame, c.fourcc == FourCC("RGB3")) : frame, 10))
        << "vivid's frame";

    for (int tick = 0; tick < 10 && !std::filesystem::exists(form->SnapshotPath()); ++tick) {
        form->Timer1Timer();
    }
    ExpectVividBars(DecodeJpegFile(form->SnapshotPath()), c.grey, 360);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, VividReplayTest,
    testing::Values(ReplayCase{"UYVY", FourCC("UYVY"), FourCC("UYVY"), vcUYVY, false},
                    ReplayCase{"YU12", FourCC("YU12"), FourCC("I420"), vcYUV12, false},
                    ReplayCase{"GREY", FourCC("GREY"), FourCC("Y8  "), vcY8, true},
                    ReplayCase{"RGB3", FourCC("RGB3"), 0, vcRGB, false},
                    ReplayCase{"BGR3", FourCC("BGR3"), 0, vcRGB, false}),
    [](const testing::TestParamInfo<ReplayCase>& info) { return std::string(info.param.name); });

} // namespace
