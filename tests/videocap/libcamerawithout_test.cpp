// The libcamera functions where the libcamera plug-in is missing, built once for each way it
// can be missing: a build without libcamera (none), the plug-in not installed (missing), and a
// plug-in of another build (foreign). A libcamera device is refused with one plain line, and
// none is listed.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "libcamerasource.h"

namespace {

// Checks the reason given for a missing plug-in.
void ExpectReason(const std::string& reason) {
#if defined(VISTREL_TEST_CASE_none)
    EXPECT_EQ(reason, "this build of vistrel has no libcamera support");
#elif defined(VISTREL_TEST_CASE_missing)
    // Where the plug-in would be, relative to the program's folder.
    EXPECT_TRUE(reason.starts_with("libcamera support is not installed (no /")) << reason;
    EXPECT_TRUE(reason.ends_with("/tests/nowhere/vistrel-libcamera.so)")) << reason;
#else
    EXPECT_EQ(reason, std::string(VISTREL_LIBCAMERA_PLUGIN) + " is not from this build of vistrel");
#endif
}

TEST(LibcameraWithout, ADeviceIsRefusedWithOneLine) {
    EXPECT_FALSE(HaveLibcameraSupport());
    for (const char* device : {"libcamera:", "libcamera:/base/soc/i2c0mux/i2c@1/imx219@10"}) {
        std::string reason;
        EXPECT_EQ(MakeLibcameraSource(device, {}, &reason), nullptr);
        ExpectReason(reason);
    }
    EXPECT_TRUE(ListLibcameraSources({"/dev/video0"}).empty());
    std::string reason;
    EXPECT_EQ(LibcameraCheckControls("libcamera:", {{"Brightness", "0.5"}}, &reason),
              ControlsResult::Failed);
    ASSERT_TRUE(reason.starts_with("libcamera:: ")) << reason;
    ExpectReason(reason.substr(12));
    std::string text;
    EXPECT_EQ(LibcameraListControls("libcamera:", &text), ControlsResult::Failed);
    EXPECT_EQ(text, reason);
}

} // namespace
