// The camera asks vivid for each layout it offers among the program's: each is taken and
// reported with the program's code, and a layout vivid lacks is never reported as if it were
// there.
#include <linux/videodev2.h>

#include <chrono>

#include <gtest/gtest.h>

#include "kerneldevices.h"
#include "v4l2camera.h"
#include "v4l2formats.h"
#include "yuvconverts.h"

namespace {

// One layout: the V4L2 code asked of the driver, the compression code the camera must report for
// it, and the bytes one frame must carry.
struct NegotiationCase {
    const char* name;
    std::uint32_t pixelformat;
    std::uint32_t compression;
    std::uint32_t bytes;
};

class VividNegotiation : public testing::TestWithParam<NegotiationCase> {
  protected:
    void SetUp() override {
        REQUIRE_NODE(node, "vivid");
        ASSERT_EQ(PrepareVivid(node), 0);
    }
    std::string node;
};

TEST_P(VividNegotiation, LayoutIsTakenAndReported) {
    const NegotiationCase& c = GetParam();
    // The camera is given this one layout only, so it has no other entry to fall back on and the
    // checks below concern this layout alone.
    V4L2Camera camera(node, {c.pixelformat});
    ASSERT_EQ(camera.Open(), 0);
    EXPECT_EQ(CurrentPixelFormat(node), c.pixelformat);
    EXPECT_EQ(camera.Compression(), c.compression);
    EXPECT_NE(VideoCodecFromCompression(camera.Compression()), vcUnknown);

    std::uint32_t bytes = 0;
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // A grab that delivers nothing leaves bytes at 0 and is tried again; the 60 seconds only keep
    // a dead stream from hanging the test.
    while (bytes == 0 && std::chrono::steady_clock::now() < guard) {
        camera.Grab(std::chrono::milliseconds(500),
                    [&](VIDEOHDR* frame) { bytes = frame->dwBytesUsed; });
    }
    EXPECT_EQ(bytes, c.bytes);
}

// The byte counts are those of a 640x480 picture, 307200 pixels: 2 bytes a pixel for the packed
// 4:2:2 layouts (614400), 1.5 for YU12 (460800), 1 for GREY and 3 for the RGB pair (921600).
INSTANTIATE_TEST_SUITE_P(
    Layouts, VividNegotiation,
    testing::Values(NegotiationCase{"YUYV", V4L2_PIX_FMT_YUYV, FourCC("YUY2"), 614400},
                    NegotiationCase{"UYVY", V4L2_PIX_FMT_UYVY, FourCC("UYVY"), 614400},
                    NegotiationCase{"YU12", V4L2_PIX_FMT_YUV420, FourCC("I420"), 460800},
                    NegotiationCase{"GREY", V4L2_PIX_FMT_GREY, FourCC("Y8  "), 307200},
                    NegotiationCase{"RGB3", V4L2_PIX_FMT_RGB24, 0, 921600},
                    NegotiationCase{"BGR3", V4L2_PIX_FMT_BGR24, 0, 921600}),
    [](const testing::TestParamInfo<NegotiationCase>& info) { return info.param.name; });

// A V4L2 driver may answer a request for a layout it lacks with one of its own instead of an
// error. Open therefore still returns 0 here, and the mismatch must show in the reported
// compression and in no frame being handed on.
TEST(VividSubstitution, LayoutTheDriverLacksIsNeverReported) {
    std::string node;
    REQUIRE_NODE(node, "vivid");
    ASSERT_EQ(PrepareVivid(node), 0);
    for (const std::uint32_t missing : {V4L2_PIX_FMT_Y41P, V4L2_PIX_FMT_YVU410}) {
        V4L2Camera camera(node, {missing});
        ASSERT_EQ(camera.Open(), 0);
        EXPECT_NE(CurrentPixelFormat(node), missing);
        EXPECT_EQ(camera.Compression(), V4L2UnusableCompression);
        EXPECT_EQ(VideoCodecFromCompression(camera.Compression()), vcUnknown);
        int calls = 0;
        camera.Grab(std::chrono::milliseconds(200), [&](VIDEOHDR*) { ++calls; });
        EXPECT_EQ(calls, 0);
    }
}

} // namespace
