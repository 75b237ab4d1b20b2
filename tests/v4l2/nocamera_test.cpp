// The program started with no camera there at all: it keeps running and looking, and takes
// the camera up as soon as one is plugged in (vivid loaded), writing whole snapshots from then
// on; a termination signal still ends it cleanly.
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "jpegdecode.h"
#include "kerneldevices.h"
#include "programrun.h"
#include "scratchfolder.h"

namespace {

using Clock = std::chrono::steady_clock;

// The /dev/video* nodes that can capture video.
std::vector<std::string> CaptureNodes() {
    std::vector<std::string> nodes;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev", error)) {
        const std::string name = entry.path().filename();
        if (name.rfind("video", 0) != 0) {
            continue;
        }
        const int fd = open(entry.path().c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        v4l2_capability caps{};
        if (ioctl(fd, VIDIOC_QUERYCAP, &caps) == 0 &&
            (caps.device_caps & V4L2_CAP_VIDEO_CAPTURE) != 0) {
            nodes.push_back(entry.path());
        }
        close(fd);
    }
    return nodes;
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// Takes every capture device away (vivid, and v4l2loopback, whose node also captures), and
// puts back what it took at the end, also when the test fails.
class NoCameraTest : public testing::Test {
  protected:
    void SetUp() override {
        if (!KernelDevicesExpected()) {
            GTEST_SKIP() << "kernel driver tests run in the test machine: scripts/v4l2-vm/run";
        }
        for (const auto& [driver, module] :
             {std::pair{"vivid", "vivid"}, std::pair{"v4l2 loopback", "v4l2loopback"}}) {
            if (FindVideoNode(driver).empty()) {
                continue;
            }
            ASSERT_EQ(RunCommand(std::string("rmmod ") + module), 0) << module;
            unloaded.push_back(module);
        }
        ASSERT_EQ(CaptureNodes(), std::vector<std::string>{}) << "a capture device is left";
    }
    void TearDown() override {
        program.reset();
        for (const std::string& module : unloaded) {
            RunCommand("rmmod " + module + " 2>/dev/null; modprobe " + module);
        }
    }
    std::vector<std::string> unloaded;
    ScratchFolder logs;
    ScratchFolder output;
    std::unique_ptr<ProgramRun> program;
};

TEST_F(NoCameraTest, KeepsLookingAndSnapshotsOnceACameraIsPluggedIn) {
    const std::string snapshot = output.File("webcam.jpg");
    // No display: the program runs without a window.
    program = std::make_unique<ProgramRun>(
        std::vector<std::string>{"-o", snapshot}, logs.Path(),
        std::vector<std::string>{"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
    std::this_thread::sleep_for(std::chrono::seconds(3));
    ASSERT_TRUE(program->Running()) << program->Err();
    // Only the program's lock file is beside the snapshot's place, no snapshot.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(output.Path())) {
        names.push_back(entry.path().filename());
    }
    EXPECT_EQ(names, std::vector<std::string>{".webcam.jpg.vistrel-lock"})
        << "written without a camera";

    const auto plugging = Clock::now();
    ASSERT_EQ(RunCommand("modprobe vivid"), 0);
    const auto plugged = Clock::now();
    const std::string node = FindVideoNode("vivid");
    ASSERT_FALSE(node.empty());
    // No on-screen text and 25 frames a second, unless the program has taken vivid already
    // (it then runs with the text, which the checked rows don't reach).
    const int prepared = PrepareVivid(node);
    EXPECT_TRUE(prepared == 0 || prepared == -EBUSY) << prepared;

    while (!std::filesystem::exists(snapshot) &&
           Clock::now() - plugged < std::chrono::seconds(60)) { // only against a hang
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto written = Clock::now();
    ASSERT_TRUE(std::filesystem::exists(snapshot)) << program->Err();
    const auto ms = [](Clock::duration d) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    };
    std::cout << "modprobe vivid took " << ms(plugged - plugging) << " ms; the first snapshot came "
              << ms(written - plugged) << " ms after it\n";

    const DecodedJpeg image = DecodeJpegFile(snapshot);
    ASSERT_TRUE(image.ok);
    EXPECT_EQ(image.width, 640);
    EXPECT_EQ(image.height, 498);
    // vivid's 75 % bars, left to right (below where vivid's text could be).
    constexpr std::uint32_t Bars[8] = {0xBFBFBF, 0xBFBF00, 0x00BFBF, 0x00BF00,
                                       0xBF00BF, 0xBF0000, 0x0000BF, 0x000000};
    for (int row : {240, 420}) {
        for (int bar = 0; bar < 8; ++bar) {
            EXPECT_LE(ColourDistance(image.At(80 * bar + 40, row), Bars[bar]), 12)
                << "bar " << bar << " row " << row << std::hex << " shows 0x"
                << image.At(80 * bar + 40, row);
        }
    }

    EXPECT_TRUE(program->Running());
    program->Signal(SIGTERM);
    EXPECT_EQ(program->Wait(std::chrono::seconds(10)), 0);
    const std::string said = program->Err();
    std::cout << said;
    EXPECT_EQ(Count(said, "camera found, capture started"), 1u) << said;
    EXPECT_EQ(Count(said, "camera found, capture started\n"), 1u) << said;
}

} // namespace
