// The libcamera source where no camera is: a device that is not there fails to open as a
// missing V4L2 camera does, so that the program waits for it. In a build without libcamera
// a libcamera device is refused with one plain line.
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cameracontrols.h"
#include "libcamerasource.h"
#include "sourcelist.h"
#include "v4l2formats.h"

namespace {

constexpr const char* Missing = "libcamera:no camera has this id";

TEST(LibcameraSource, AMissingCameraIsNotThereYet) {
    if (!HaveLibcameraSupport()) {
        GTEST_SKIP() << "built without libcamera";
    }
    std::string reason;
    const std::unique_ptr<FrameSource> source = MakeSource(Missing, {}, &reason);
    ASSERT_NE(source, nullptr) << reason;
    EXPECT_EQ(source->Device(), Missing);
    EXPECT_EQ(source->Open(), -ENOENT);
    EXPECT_FALSE(source->IsOpen());
    EXPECT_EQ(source->Grab(std::chrono::milliseconds(1), {}), -ENODEV);
    // Again, as the program does every second while it waits.
    EXPECT_EQ(source->Open(), -ENOENT);

    std::vector<std::string> failures;
    EXPECT_EQ(OpenSource(0, {Missing, {}}, &failures), nullptr);
    const std::vector<std::string> expected = {std::string(Missing) + ": " +
                                               V4L2ErrorMessage(-ENOENT)};
    EXPECT_EQ(failures, expected);

    // Its controls are checked once it is there.
    std::string why;
    EXPECT_EQ(CheckCameraControls(Missing, {{"Brightness", "0.5"}}, &why),
              ControlsResult::NotThere);
    EXPECT_EQ(why, expected.front());
    std::string text;
    EXPECT_EQ(ListCameraControls(Missing, &text), ControlsResult::NotThere);
}

// A look at the list starts libcamera and lets it stop again; the next look starts it anew.
TEST(LibcameraSource, EveryLookAtTheListStartsLibcameraAfresh) {
    if (!HaveLibcameraSupport()) {
        GTEST_SKIP() << "built without libcamera";
    }
    const std::vector<std::string> first = ListLibcameraSources({});
    for (int look = 0; look < 3; ++look) {
        EXPECT_EQ(ListLibcameraSources({"/dev/null"}), first);
    }
}

TEST(LibcameraSource, TheFirstCameraWhenThereIsNone) {
    if (!HaveLibcameraSupport()) {
        GTEST_SKIP() << "built without libcamera";
    }
    if (!ListLibcameraSources({}).empty()) {
        GTEST_SKIP() << "libcamera lists a camera here";
    }
    std::string reason;
    const std::unique_ptr<FrameSource> source = MakeSource("libcamera:", {}, &reason);
    ASSERT_NE(source, nullptr) << reason;
    EXPECT_EQ(source->Open(), -ENOENT);
}

TEST(LibcameraSource, ABuildWithoutLibcameraSaysSo) {
    if (HaveLibcameraSupport()) {
        GTEST_SKIP() << "built with libcamera";
    }
    std::vector<std::string> failures;
    EXPECT_EQ(OpenSource(0, {"libcamera:", {}}, &failures), nullptr);
    const std::vector<std::string> expected = {
        "libcamera:: this build of vistrel has no libcamera support"};
    EXPECT_EQ(failures, expected);
    std::string reason;
    EXPECT_EQ(CheckCameraControls("libcamera:", {{"Brightness", "0.5"}}, &reason),
              ControlsResult::Failed);
    EXPECT_EQ(reason, expected.front());
}

} // namespace
