// The headless program on cameras driven through libcamera, in the test machine once udev is up
// (scripts/v4l2-vm/guest-libcamera.sh): a USB camera through libcamera's uvcvideo handler, in
// YUYV and MJPEG, unplugged and plugged in again; and vimc, the kernel's virtual media
// controller camera (a sensor, a debayer and a scaler, as a camera module's pipeline is),
// through libcamera's vimc handler and its image processing module, its pipeline taken away
// and given back. Libcamera starts slowly under emulation (2-30 s): every wait here allows for
// it.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "jpegdecode.h"
#include "kerneldevices.h"
#include "programrun.h"
#include "scratchfolder.h"
#include "snapshotbars.h"
#include "testframes.h"
#include "uvccamera.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto StartLimit = std::chrono::seconds(120);

// Skips the test outside the test machine's libcamera part.
#define REQUIRE_LIBCAMERA_CAMERAS()                                                                \
    do {                                                                                           \
        if (std::getenv("VISTREL_LIBCAMERA_EXPECT") == nullptr) {                                  \
            GTEST_SKIP() << "libcamera tests run in the test machine: scripts/v4l2-vm/run";        \
        }                                                                                          \
    } while (0)

// The USB camera's libcamera id, which the test machine knows (it gives the emulated USB
// controller its firmware node).
std::string UvcCameraId() {
    const char* id = std::getenv("VISTREL_LIBCAMERA_UVC_ID");
    return id ? id : "";
}

// Waits until `path` exists, at most `limit`, while the program runs.
bool WaitForFile(const std::string& path, ProgramRun& program, std::chrono::seconds limit) {
    const auto start = Clock::now();
    while (!std::filesystem::exists(path) && Clock::now() - start < limit && program.Running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::filesystem::exists(path);
}

// How often the program has said `text` on stderr.
int TimesSaid(const ProgramRun& program, const std::string& text) {
    const std::string err = program.Err();
    int times = 0;
    for (auto at = err.find(text); at != std::string::npos; at = err.find(text, at + 1)) {
        ++times;
    }
    return times;
}

// Waits until the program has said `text` on stderr `times` times, at most `limit`, while it
// runs.
bool WaitForText(ProgramRun& program, const std::string& text, int times,
                 std::chrono::seconds limit) {
    const auto start = Clock::now();
    while (TimesSaid(program, text) < times && Clock::now() - start < limit && program.Running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return TimesSaid(program, text) >= times;
}

// The camera the program runs on pulled out (`unplug`) and put back (`replug`): the program
// says it went, keeps running, writes no snapshot while it is out, says it is back, and writes
// `snapshot` again.
void ExpectUnplugSurvived(ProgramRun& program, const std::string& snapshot,
                          const std::function<int()>& unplug, const std::function<int()>& replug) {
    const int gone = TimesSaid(program, "device gone");
    const int back = TimesSaid(program, "camera back, capture resumed");
    ASSERT_EQ(unplug(), 0);
    ASSERT_TRUE(WaitForText(program, "device gone", gone + 1, StartLimit)) << program.Err();
    std::filesystem::remove(snapshot);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_TRUE(program.Running()) << program.Err();
    EXPECT_FALSE(std::filesystem::exists(snapshot)) << "a snapshot while the camera was out";

    ASSERT_EQ(replug(), 0);
    ASSERT_TRUE(WaitForFile(snapshot, program, StartLimit))
        << "no snapshot after the camera came back: " << program.Err();
    EXPECT_EQ(TimesSaid(program, "camera back, capture resumed"), back + 1) << program.Err();
}

// The program on `device`, writing `snapshot`.
std::unique_ptr<ProgramRun> StartProgram(const std::string& device, const std::string& snapshot,
                                         const ScratchFolder& logs) {
    return std::make_unique<ProgramRun>(std::vector<std::string>{"-d", device, "-o", snapshot},
                                        logs.Path());
}

void Stop(ProgramRun& program) {
    EXPECT_TRUE(program.Running()) << program.Err();
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(std::chrono::seconds(30)), 0);
    std::cout << program.Err();
}

// A snapshot of the test bars (testframes.h) that a USB camera sent, with the caption strip
// under the frame.
void ExpectTestBars(const std::string& snapshot) {
    const DecodedJpeg image = DecodeJpegFile(snapshot);
    ASSERT_TRUE(image.ok) << image.problem;
    ASSERT_EQ(image.width, FrameWidth);
    ASSERT_EQ(image.height, FrameHeight + 18);
    ExpectSnapshotBars(image);
}

class LibcameraUvcTest : public testing::Test {
  protected:
    void SetUp() override {
        REQUIRE_LIBCAMERA_CAMERAS();
        ASSERT_TRUE(UvcCamera::Available()) << "the test machine offers no USB camera";
        ASSERT_FALSE(UvcCameraId().empty()) << "VISTREL_LIBCAMERA_UVC_ID is not set";
    }
    ScratchFolder scratch;
    ScratchFolder logs;
    UvcCamera camera;
};

// YUYV 640 x 480 is taken as it is; the camera pulled out while streaming is waited for, and
// the snapshots resume once it is back.
TEST_F(LibcameraUvcTest, YuyvSnapshotsTheBarsAndSurvivesAnUnplug) {
    ASSERT_EQ(camera.Plug("yuyv", testframes::Raw(FourCC("YUYV")), scratch.File("")), 0);
    const std::string snapshot = scratch.File("webcam.jpg");
    auto program = StartProgram("libcamera:" + UvcCameraId(), snapshot, logs);
    ASSERT_TRUE(WaitForFile(snapshot, *program, StartLimit)) << program->Err();
    ExpectTestBars(snapshot);
    EXPECT_NE(program->Err().find("YUYV 640x480"), std::string::npos) << program->Err();

    ASSERT_NO_FATAL_FAILURE(ExpectUnplugSurvived(
        *program, snapshot, [&] { return camera.Unplug(); }, [&] { return camera.Replug(); }));
    ExpectTestBars(snapshot);
    Stop(*program);
}

// A camera offering MJPEG alone: the program decodes its frames.
TEST_F(LibcameraUvcTest, MjpegSnapshotsTheBars) {
    ASSERT_EQ(camera.Plug("mjpeg", testframes::Jpeg({}, {.quality = 95, .subsample420 = true}),
                          scratch.File("")),
              0);
    const std::string snapshot = scratch.File("webcam.jpg");
    auto program = StartProgram("libcamera:" + UvcCameraId(), snapshot, logs);
    ASSERT_TRUE(WaitForFile(snapshot, *program, StartLimit)) << program->Err();
    ExpectTestBars(snapshot);
    EXPECT_NE(program->Err().find("MJPEG 640x480"), std::string::npos) << program->Err();
    Stop(*program);
}

// vimc's platform device taken from its driver and given back, as the driver of a camera
// module's pipeline lets go of it: its media device and every node go, and come back new. Given
// back when the object goes.
class VimcDevice {
  public:
    VimcDevice() = default;
    ~VimcDevice() {
        if (unbound_) {
            Replug();
        }
    }
    VimcDevice(const VimcDevice&) = delete;
    VimcDevice& operator=(const VimcDevice&) = delete;

    // 0 or a negative errno.
    int Unplug() {
        const int result = Tell("unbind");
        unbound_ = unbound_ || result == 0;
        return result;
    }
    int Replug() {
        const int result = Tell("bind");
        unbound_ = unbound_ && result != 0;
        return result;
    }

  private:
    static int Tell(const std::string& what) {
        const std::string path = "/sys/bus/platform/drivers/vimc/" + what;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            return -errno;
        }
        const std::string device = "vimc.0";
        const int result = ::write(fd, device.data(), device.size()) < 0 ? -errno : 0;
        ::close(fd);
        return result;
    }
    bool unbound_ = false;
};

// vimc's sensor draws the kernel's test pattern generator's 75% colour bars across its width,
// left to right white, yellow, cyan, green, magenta, red, blue, black: each channel 191 or 0
// (sRGB, full range). Its debayer averages the like samples of a 3 x 3 window, exact inside a
// bar; its scaler repeats the nearest pixel; the only loss is then the snapshot's JPEG. Rows
// 280-400 lie in the picture (a mode of 3:2, say, scaled to 640 wide, lies between black bands)
// and below the text the sensor writes over its top third.
void ExpectVimcBars(const std::string& snapshot) {
    const DecodedJpeg image = DecodeJpegFile(snapshot);
    ASSERT_TRUE(image.ok) << image.problem;
    ASSERT_EQ(image.width, FrameWidth);
    ASSERT_EQ(image.height, FrameHeight + 18);
    constexpr std::uint32_t Bars[8] = {0xBFBFBF, 0xBFBF00, 0x00BFBF, 0x00BF00,
                                       0xBF00BF, 0xBF0000, 0x0000BF, 0x000000};
    int worst = 0;
    for (int row : {280, 340, 400}) {
        for (int bar = 0; bar < 8; ++bar) {
            const std::uint32_t seen = image.At(80 * bar + 40, row);
            worst = std::max(worst, ColourDistance(seen, Bars[bar]));
            EXPECT_LE(ColourDistance(seen, Bars[bar]), 6)
                << "bar " << bar << " row " << row << std::hex << " shows 0x" << seen;
        }
    }
    std::cout << "vimc's bars in the snapshot: at most " << worst << " off\n";
}

// The camera's pipeline going while the program streams from it and coming back, twice: the
// program takes the same camera up again each time, and its snapshots show the pattern as
// before.
TEST(LibcameraVimcTest, SnapshotShowsTheTestPatternInItsTrueColoursAndSurvivesAnUnplug) {
    REQUIRE_LIBCAMERA_CAMERAS();
    ScratchFolder scratch;
    ScratchFolder logs;
    VimcDevice vimc;
    const std::string snapshot = scratch.File("webcam.jpg");
    // The first camera libcamera lists: vimc, with no USB camera plugged in.
    auto program = StartProgram("libcamera:", snapshot, logs);
    ASSERT_TRUE(WaitForFile(snapshot, *program, StartLimit)) << program->Err();
    ExpectVimcBars(snapshot);

    for (int round = 0; round < 2; ++round) {
        ASSERT_NO_FATAL_FAILURE(ExpectUnplugSurvived(
            *program, snapshot, [&] { return vimc.Unplug(); }, [&] { return vimc.Replug(); }));
        ExpectVimcBars(snapshot);
    }
    Stop(*program);
}

} // namespace
