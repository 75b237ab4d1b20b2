// Finding a camera: which device driver 0 takes when none is named, and what connecting says
// when it is tried again and again.
#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capturefixture.h"
#include "capturesources.h"
#include "sourcelist.h"
#include "virtualcameradevice.h"

namespace {

struct FirstUsableCase {
    const char* name;
    std::vector<std::string> devices;
    std::string taken; // "" for none
    std::vector<std::string> failures;
};

void PrintTo(const FirstUsableCase& c, std::ostream* os) {
    *os << c.name;
}

class FirstUsable : public testing::TestWithParam<FirstUsableCase> {};

TEST_P(FirstUsable, PrefersAFormatTheProgramKnows) {
    const FirstUsableCase& c = GetParam();
    std::vector<std::string> failures{"left from before"};
    const std::unique_ptr<FrameSource> source = OpenFirstUsable(c.devices, &failures);
    EXPECT_EQ(source ? source->Device() : "", c.taken);
    if (source) {
        EXPECT_TRUE(source->IsOpen());
    }
    EXPECT_EQ(failures, c.failures);
}

// The line connecting tells for `device` (without "vistrel: ").
std::string Failure(const std::string& device) {
    std::string reason;
    CheckCaptureSource(device, &reason);
    return device + ": " + reason;
}

INSTANTIATE_TEST_SUITE_P(
    Devices, FirstUsable,
    testing::Values(
        FirstUsableCase{"FirstThatOpens",
                        {"virtual:YUY2,bogus", "virtual:UYVY", "virtual:Y8"},
                        "virtual:UYVY",
                        {}},
        FirstUsableCase{
            "KnownFormatBeforeUnknown", {"virtual:H264", "virtual:I420"}, "virtual:I420", {}},
        FirstUsableCase{
            "UnknownFormatWhenNoOtherOpens", {"virtual:H264", "virtual:HEVC"}, "virtual:H264", {}},
        FirstUsableCase{"NoneOpens",
                        {"virtual:YUY2,bogus", "virtual:bad"},
                        "",
                        {Failure("virtual:YUY2,bogus"), Failure("virtual:bad")}},
        FirstUsableCase{"NoDevices", {}, "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureFixture, EachConnectFailureIsToldOnce) {
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Connect("virtual:YUY2,bogus"), 0);
    }
    EXPECT_EQ(Connect("virtual:bad"), 0);
    EXPECT_EQ(Connect("virtual:YUY2,bogus"), 0);
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_EQ(told, "vistrel: " + Failure("virtual:YUY2,bogus") + "\n" +
                        "vistrel: " + Failure("virtual:bad") + "\n")
        << told;
}

// A camera tells its mode once in the program's life, as a V4L2 camera does: the device
// strings of these tests carry a stall a day after the start, which no other test names, so
// that their cameras are opened here first.
TEST_F(CaptureFixture, CameraTakenAfterAFailureIsToldOnce) {
    testing::internal::CaptureStderr();
    ASSERT_EQ(Connect("virtual:YUY2,bogus"), 0);
    ASSERT_NE(Connect("virtual:YUY2,stall=1@86400"), 0);
    ASSERT_NE(Connect("virtual:UYVY,stall=1@86400"), 0);
    ASSERT_NE(Connect("virtual:YUY2,stall=1@86400"), 0);
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_EQ(told, "vistrel: " + Failure("virtual:YUY2,bogus") + "\n" +
                        "vistrel: virtual:YUY2,stall=1@86400: YUYV 640x480\n"
                        "vistrel: virtual:YUY2,stall=1@86400: camera found, capture started\n"
                        "vistrel: virtual:UYVY,stall=1@86400: UYVY 640x480\n")
        << told;
}

TEST_F(CaptureFixture, FirstConnectSaysOnlyTheMode) {
    testing::internal::CaptureStderr();
    ASSERT_NE(Connect("virtual:Y8,stall=1@86400"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vistrel: virtual:Y8,stall=1@86400: GREY 640x480\n");
}

// The mode line of each kind of virtual camera, in the words of a V4L2 camera of that mode, and
// of one whose frames the program cannot use, with what the virtual camera makes instead.
TEST(VirtualCameraMode, IsToldAtTheFirstOpen) {
    struct Case {
        std::string device;
        std::string line;
    };
    const std::string day = ",stall=1@86401"; // named by no other test
    const Case cases[] = {
        {"virtual:YUY2" + day, "YUYV 640x480"},
        {"virtual:I420" + day, "YU12 640x480"},
        {"virtual:RGB" + day, "BGR3 640x480"},
        {"virtual:MJPG" + day, "MJPEG 640x480, decoded"},
        {"virtual:MJPG@1280x720" + day, "MJPEG 1280x720, decoded and scaled to 640x480"},
        {"virtual:UYVY@320x240" + day, "UYVY 320x240, converted and scaled to 640x480"},
        {"virtual:H264" + day, "H264 640x480, which the program cannot use (the virtual camera "
                               "makes " +
                                   VirtualCameraCodes() + ")"},
    };
    for (const Case& c : cases) {
        std::string reason;
        const std::unique_ptr<FrameSource> camera = MakeSource(c.device, {}, &reason);
        ASSERT_NE(camera, nullptr) << c.device << ": " << reason;
        testing::internal::CaptureStderr();
        ASSERT_EQ(camera->Open(), 0) << c.device;
        camera->Close();
        ASSERT_EQ(camera->Open(), 0) << c.device;
        EXPECT_EQ(MakeSource(c.device, {}, &reason)->Open(), 0) << c.device;
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "vistrel: " + c.device + ": " + c.line + "\n");
    }
}

// Every code the virtual camera says it makes is one it makes frames in.
TEST(VirtualCameraMode, ListedCodesMakeFrames) {
    std::string codes = VirtualCameraCodes();
    std::size_t count = 0;
    for (std::size_t start = 0; start < codes.size(); ++count) {
        const std::size_t end = std::min(codes.find(", ", start), codes.size());
        VirtualCameraSettings settings;
        const std::string device = "virtual:" + codes.substr(start, end - start);
        ASSERT_EQ(ParseVirtualCamera(device, &settings, nullptr), 0) << device;
        EXPECT_TRUE(settings.producesFrames) << device;
        start = end + 2;
    }
    EXPECT_EQ(count, 9u) << codes;
}

// A device name that is no path and names no kind of camera never appears: the program says at
// once what was likely meant. A path may still come.
TEST(DeviceName, BareNameSaysWhatWasMeant) {
    struct Case {
        const char* device;
        bool mayCome;
        std::string reason; // "" when it may come
    };
    const std::string noSuch = "no such device (name a camera by its path, such as /dev/video0, "
                               "or as virtual:FOURCC or libcamera:)";
    const Case cases[] = {
        {"/dev/video-none-here", true, ""},
        {"/dev/v4l/by-id/usb-Camera-video-index0", true, ""},
        {"dev/video0", true, ""},
        {"virtual:YUY2", true, ""},
        {"libcamera:", true, ""},
        {"libcamera", false, "no such device; did you mean libcamera:?"},
        {"LibCamera", false, "no such device; did you mean libcamera:?"},
        {"virtual", false, "no such device; did you mean virtual:YUY2?"},
        {"null", false, "no such device; did you mean /dev/null?"}, // /dev/null is there
        {"video-none-here", false, noSuch},
        {"cam:0", false, noSuch},
    };
    for (const Case& c : cases) {
        std::string reason;
        EXPECT_EQ(DeviceMayComeLater(c.device, &reason), c.mayCome) << c.device;
        EXPECT_EQ(reason, c.reason) << c.device;
    }
}

TEST_F(CaptureFixture, NoCameraIsToldOnceWhileWaitingForOne) {
    SetCaptureSourceSettings({});
    if (!ListSources().empty()) {
        GTEST_SKIP() << "this machine has a video device";
    }
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Send(WM_CAP_DRIVER_CONNECT, 0), 0);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vistrel: no camera found (no video capture device in /dev)\n");
}

} // namespace
