// The libcamera functions of a build without libcamera, compiled here whether the program has
// libcamera or not: a libcamera device is refused with one plain line, and none is listed.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "libcamerasource.h"

namespace {

TEST(LibcameraNone, ADeviceIsRefusedWithOneLine) {
    EXPECT_FALSE(HaveLibcameraSupport());
    for (const char* device : {"libcamera:", "libcamera:/base/soc/i2c0mux/i2c@1/imx219@10"}) {
        std::string reason;
        EXPECT_EQ(MakeLibcameraSource(device, {}, &reason), nullptr);
        EXPECT_EQ(reason, "this build of vistrel has no libcamera support");
    }
    EXPECT_TRUE(ListLibcameraSources({"/dev/video0"}).empty());
    std::string reason;
    EXPECT_EQ(LibcameraCheckControls("libcamera:", {{"Brightness", "0.5"}}, &reason),
              ControlsResult::Failed);
    EXPECT_EQ(reason, "libcamera:: this build of vistrel has no libcamera support");
    std::string text;
    EXPECT_EQ(LibcameraListControls("libcamera:", &text), ControlsResult::Failed);
    EXPECT_EQ(text, reason);
}

} // namespace
