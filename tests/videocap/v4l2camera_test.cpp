// The V4L2 camera on a driver played in memory: which mode it takes and the code it reports,
// frames with padded rows or cut short, field orders, frames it decodes or converts and scales,
// what it says on stderr, and the hook run after every open.
#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include "fakev4l2device.h"
#include "frameformat.h"
#include "v4l2camera.h"

namespace {

constexpr std::uint32_t YUYV = V4L2_PIX_FMT_YUYV;
constexpr std::uint32_t UYVY = V4L2_PIX_FMT_UYVY;
constexpr std::uint32_t RGB3 = V4L2_PIX_FMT_RGB24;
constexpr std::uint32_t MJPG = V4L2_PIX_FMT_MJPEG;
constexpr std::uint32_t H264 = V4L2_PIX_FMT_H264;
constexpr std::chrono::milliseconds Wait{10};

// A device name of its own for every camera: the camera says each thing about a device once.
std::string FreshPath() {
    static int count = 0;
    return "/dev/fake-video" + std::to_string(count++);
}

// What one grab handed on.
struct Got {
    int result = 0;
    int calls = 0;
    std::uint32_t bytesUsed = 0;
    std::vector<std::uint8_t> bytes;
};

Got GrabOne(V4L2Camera& camera) {
    Got got;
    got.result = camera.Grab(Wait, [&](VIDEOHDR* frame) {
        ++got.calls;
        got.bytesUsed = frame->dwBytesUsed;
        got.bytes.assign(frame->lpData, frame->lpData + frame->dwBytesUsed);
    });
    return got;
}

// A packed 4:2:2 frame whose luma climbs from 16 on the left to 235 on the right, grey, with
// rows `stride` bytes apart (0: unpadded); the padding holds 0xEE.
std::vector<std::uint8_t> Ramp422(std::uint32_t pixelformat, int width, int height,
                                  std::uint32_t stride = 0) {
    const std::uint32_t row = std::uint32_t(width) * 2;
    stride = stride == 0 ? row : stride;
    std::vector<std::uint8_t> frame(std::size_t(stride) * height, 0xEE);
    const bool lumaFirst = pixelformat == YUYV;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* p = frame.data() + std::size_t(y) * stride;
        for (int x = 0; x < width; ++x) {
            p[2 * x + (lumaFirst ? 0 : 1)] = std::uint8_t(16 + x * 219 / (width - 1));
            p[2 * x + (lumaFirst ? 1 : 0)] = 128;
        }
    }
    return frame;
}

class V4L2CameraTest : public testing::Test {
  protected:
    // Opens a camera on the fake device offering `modes`; what it said on stderr in `said`.
    int Open(std::vector<FakeMode> modes) {
        device.modes = std::move(modes);
        testing::internal::CaptureStderr();
        const int result = camera.Open();
        said = testing::internal::GetCapturedStderr();
        return result;
    }
    FakeV4L2Device device;
    std::string path = FreshPath();
    V4L2Camera camera{path, V4L2Camera::DefaultFormats(), device};
    std::string said;
};

struct ModeCase {
    const char* what;
    std::vector<FakeMode> offered;
    V4L2Mode taken;         // pixelformat 0: none
    std::uint32_t reported; // compression code the program sees
    const char* line;       // what the camera says on stderr (after "vistrel: <device>: ")
};

TEST_F(V4L2CameraTest, ModeTakenAndCodeReported) {
    const std::uint32_t none = V4L2UnusableCompression;
    const ModeCase cases[] = {
        {"our layout as it is",
         {{MJPG, 640, 480}, {YUYV, 640, 480}},
         {YUYV, 640, 480},
         CompressionYUY2,
         "YUYV 640x480\n"},
        {"RGB as it is", {{RGB3, 640, 480}}, {RGB3, 640, 480}, BI_RGB, "RGB3 640x480\n"},
        {"MJPEG 640x480 decoded",
         {{MJPG, 640, 480}, {H264, 640, 480}},
         {MJPG, 640, 480},
         CompressionRGB32,
         "MJPEG 640x480, decoded\n"},
        {"MJPEG of another size decoded and scaled",
         {{MJPG, 1280, 720}},
         {MJPG, 1280, 720},
         CompressionRGB32,
         "MJPEG 1280x720, decoded and scaled to 640x480\n"},
        // UYVY, Y41P and YVU9 fourccs equal the program's codes: a UYVY camera without
        // 640 x 480 must not be reported as UYVY, as if its frames were 640 x 480.
        {"UYVY of another size converted",
         {{UYVY, 1280, 720}},
         {UYVY, 1280, 720},
         CompressionRGB32,
         "UYVY 1280x720, converted and scaled to 640x480\n"},
        {"interlaced frames are whole",
         {{YUYV, 640, 480, V4L2_FIELD_INTERLACED}},
         {YUYV, 640, 480},
         CompressionYUY2,
         "YUYV 640x480\n"},
        {"a mode of single fields is passed over",
         {{UYVY, 640, 480, V4L2_FIELD_ALTERNATE}, {MJPG, 1280, 720}},
         {MJPG, 1280, 720},
         CompressionRGB32,
         "MJPEG 1280x720, decoded and scaled to 640x480\n"},
        {"H264 only",
         {{H264, 1920, 1080}, {H264, 1280, 720}},
         {},
         none,
         "offers nothing the program can use (it offers: H264 1920x1080 1280x720)\n"},
        {"single fields only",
         {{UYVY, 720, 480, V4L2_FIELD_ALTERNATE}},
         {},
         none,
         "gives one field at a time, not whole pictures (UYVY 720x480 alternate fields); the "
         "program cannot use it\n"},
        {"sequential fields only",
         {{YUYV, 640, 480, V4L2_FIELD_SEQ_TB}},
         {},
         none,
         "gives one field at a time, not whole pictures (YUYV 640x480 sequential fields); the "
         "program cannot use it\n"},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.what);
        FakeV4L2Device fake;
        fake.modes = c.offered;
        const std::string name = FreshPath();
        V4L2Camera cam(name, V4L2Camera::DefaultFormats(), fake);
        testing::internal::CaptureStderr();
        ASSERT_EQ(cam.Open(), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "vistrel: " + name + ": " + c.line);
        EXPECT_EQ(cam.Compression(), c.reported);
        EXPECT_EQ(cam.Mode(), c.taken);
        const bool streams =
            std::find(fake.log.begin(), fake.log.end(), "STREAMON") != fake.log.end();
        EXPECT_EQ(streams, c.taken.pixelformat != 0);
        if (c.taken.pixelformat == 0) {
            EXPECT_EQ(VideoCodecFromCompression(cam.Compression()), vcUnknown);
            EXPECT_NE(cam.Compression(), BI_RGB);
        }
    }
}

TEST_F(V4L2CameraTest, UnusableCameraIsToldOnceHoweverOftenItIsOpened) {
    ASSERT_EQ(Open({{V4L2_PIX_FMT_YUYV, 640, 480, V4L2_FIELD_ALTERNATE}}), 0);
    EXPECT_NE(said.find("alternate"), std::string::npos) << said;
    // The program checks a device given on its command line with a camera of its own first.
    V4L2Camera again(path, V4L2Camera::DefaultFormats(), device);
    testing::internal::CaptureStderr();
    ASSERT_EQ(again.Open(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(again.Compression(), V4L2UnusableCompression);
    device.frames.push_back({Ramp422(YUYV, 640, 240), 0, V4L2_FIELD_TOP});
    EXPECT_EQ(GrabOne(again).calls, 0);
}

struct PaddedCase {
    std::uint32_t used;
    std::uint32_t handedOn; // dwBytesUsed
};

// A driver that pads YUYV rows to 1344 bytes: a frame short of its padded rows cannot be
// repacked, and read with the layout's rows it would show streaks of padding. Its last row
// needs only its own bytes.
TEST_F(V4L2CameraTest, PaddedFrameShortOfItsPaddingIsHandedOnEmpty) {
    constexpr std::uint32_t Stride = 1344;
    ASSERT_EQ(Open({{YUYV, 640, 480, V4L2_FIELD_NONE, Stride, Stride * 480}}), 0);
    ASSERT_EQ(camera.Compression(), CompressionYUY2);
    const std::vector<std::uint8_t> padded = Ramp422(YUYV, 640, 480, Stride);
    const std::vector<std::uint8_t> unpadded = Ramp422(YUYV, 640, 480);
    const PaddedCase cases[] = {
        {Stride * 480, 614400},        // whole: repacked
        {Stride * 479 + 1280, 614400}, // the last row without its padding: repacked
        {614400, 0},                   // as long as an unpadded frame
        {Stride * 479 + 1279, 0},
        {1000, 0},
    };
    for (const PaddedCase& c : cases) {
        SCOPED_TRACE(c.used);
        device.frames.push_back({{padded.begin(), padded.begin() + c.used}});
        const Got got = GrabOne(camera);
        ASSERT_EQ(got.calls, 1);
        EXPECT_EQ(got.bytesUsed, c.handedOn);
        if (c.handedOn != 0) {
            EXPECT_TRUE(got.bytes == unpadded);
        }
    }
}

TEST_F(V4L2CameraTest, ShortUnpaddedFrameKeepsItsTrueLength) {
    ASSERT_EQ(Open({{YUYV, 640, 480}}), 0);
    const std::vector<std::uint8_t> frame = Ramp422(YUYV, 640, 480);
    device.frames.push_back({{frame.begin(), frame.begin() + 100000}});
    const Got got = GrabOne(camera);
    ASSERT_EQ(got.calls, 1);
    EXPECT_EQ(got.bytesUsed, 100000u);
}

// RGB frames are handed on bottom-up, B, G, R; a short one cannot be turned round, and must
// not go out top-down R, G, B.
TEST_F(V4L2CameraTest, ShortRgbFrameIsNeverHandedOnInTheDriversOrder) {
    ASSERT_EQ(Open({{RGB3, 640, 480}}), 0);
    ASSERT_EQ(camera.Compression(), BI_RGB);
    std::vector<std::uint8_t> frame(921600);
    for (std::size_t i = 0; i < frame.size(); ++i) {
        frame[i] = std::uint8_t(i / 1920); // row number
    }
    for (const std::size_t used : {std::size_t(921600 - 1), std::size_t(1920)}) {
        SCOPED_TRACE(used);
        device.frames.push_back({{frame.begin(), frame.begin() + used}});
        const Got got = GrabOne(camera);
        ASSERT_EQ(got.calls, 1);
        EXPECT_EQ(got.bytesUsed, 0u);
    }
    device.frames.push_back({frame});
    const Got whole = GrabOne(camera);
    ASSERT_EQ(whole.bytesUsed, 921600u);
    EXPECT_EQ(whole.bytes.front(), std::uint8_t(479)); // bottom row first
    EXPECT_EQ(whole.bytes.back(), 0);
}

// A 16:9 UYVY camera: its frames are converted and scaled into 640 x 360 between black bands,
// as 32-bit pixels, top row first.
TEST_F(V4L2CameraTest, OtherSizeIsScaledIntoTheFrameBetweenBands) {
    ASSERT_EQ(Open({{UYVY, 1280, 720}}), 0);
    ASSERT_EQ(camera.Compression(), CompressionRGB32);
    device.frames.push_back({Ramp422(UYVY, 1280, 720)});
    const Got got = GrabOne(camera);
    ASSERT_EQ(got.calls, 1);
    ASSERT_EQ(got.bytesUsed, 640u * 480 * 4);
    auto at = [&](int x, int y) { return got.bytes[(std::size_t(y) * 640 + x) * 4 + 1]; };
    for (const int y : {0, 30, 59, 420, 479}) {
        EXPECT_LE(at(320, y), 2) << "band row " << y;
    }
    for (const int y : {60, 240, 419}) {
        EXPECT_LE(at(4, y), 8) << y;
        EXPECT_GE(at(635, y), 245) << y;
        EXPECT_LT(at(200, y), at(440, y)) << y;
    }
}

TEST_F(V4L2CameraTest, FramesTheAdapterRefusesAreNoFrames) {
    ASSERT_EQ(Open({{UYVY, 1280, 720}}), 0);
    const std::vector<std::uint8_t> frame = Ramp422(UYVY, 1280, 720);
    device.frames.push_back({{frame.begin(), frame.end() - 1}}); // short
    EXPECT_EQ(GrabOne(camera).calls, 0);
    device.frames.push_back({frame, V4L2_BUF_FLAG_ERROR}); // the driver says it is broken
    EXPECT_EQ(GrabOne(camera).calls, 0);
    device.frames.push_back({frame, 0, V4L2_FIELD_BOTTOM}); // one field
    EXPECT_EQ(GrabOne(camera).calls, 0);
    device.frames.push_back({frame});
    EXPECT_EQ(GrabOne(camera).calls, 1);
}

TEST_F(V4L2CameraTest, BrokenMjpegFrameIsNoFrame) {
    ASSERT_EQ(Open({{MJPG, 640, 480}}), 0);
    device.frames.push_back({std::vector<std::uint8_t>(5000, 0x5A)});
    device.frames.push_back({{0xFF, 0xD8, 0xFF}});
    device.frames.push_back({{}});
    const Got got = GrabOne(camera);
    EXPECT_EQ(got.calls, 0);
    EXPECT_EQ(got.result, 0);
}

TEST_F(V4L2CameraTest, HookRunsAfterEveryOpenBeforeStreaming) {
    int runs = 0;
    camera.SetAfterOpen([&](int fd, std::string*) {
        EXPECT_GE(fd, 0);
        device.log.push_back("hook");
        ++runs;
        return 0;
    });
    ASSERT_EQ(Open({{MJPG, 1280, 720}}), 0);
    camera.Close();
    ASSERT_EQ(camera.Open(), 0); // back after an unplug
    EXPECT_EQ(runs, 2);
    const std::vector<std::string> once = {"open", "S_FMT", "hook", "STREAMON", "close"};
    ASSERT_GE(device.log.size(), 2 * once.size() - 1);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(device.log[device.log.size() - 4 + i], once[i]) << i;
    }
    EXPECT_EQ(camera.Compression(), CompressionRGB32);
}

TEST_F(V4L2CameraTest, HookFailureFailsOpen) {
    camera.SetAfterOpen([](int, std::string* reason) {
        *reason = "control 'zoom' not found";
        return -EINVAL;
    });
    ASSERT_EQ(Open({{YUYV, 640, 480}}), -EINVAL);
    EXPECT_FALSE(camera.IsOpen());
    EXPECT_NE(said.find(path + ": control 'zoom' not found"), std::string::npos) << said;
    EXPECT_EQ(std::count(device.log.begin(), device.log.end(), "STREAMON"), 0);
}

TEST_F(V4L2CameraTest, ReopenedCameraWithoutItsModeIsRefused) {
    ASSERT_EQ(Open({{UYVY, 1280, 720}, {YUYV, 640, 480, V4L2_FIELD_ALTERNATE}}), 0);
    camera.Close();
    device.modes = {{YUYV, 640, 480}}; // another camera at the same node
    EXPECT_EQ(camera.Open(), -EINVAL);
    device.modes = {{UYVY, 1280, 720}};
    EXPECT_EQ(camera.Open(), 0);
    EXPECT_EQ(camera.Compression(), CompressionRGB32);
}

} // namespace
