// The kernel video devices the V4L2 tests run against, found by driver name, and the little
// direct device control the tests need around the program's own capture layer: setting vivid
// up, unplugging and reloading a driver (loopbackfeeder.h writes frames into v4l2loopback).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Whether this is the test machine: VISTREL_V4L2_EXPECT=1, set by scripts/v4l2-vm/run. The
// tests unload and reload drivers and take loopback devices over, so they run only there (or
// where someone sets it on purpose); elsewhere they skip.
bool KernelDevicesExpected();

// The first /dev/video* node whose driver reports `driver` (e.g. "vivid", "v4l2 loopback") and
// can capture video; empty when there is none.
std::string FindVideoNode(const std::string& driver);

// Sets `node` to the node of `driver`: skips the test outside the test machine, fails it when
// the node is missing there.
#define REQUIRE_NODE(node, driver)                                                                 \
    do {                                                                                           \
        if (!KernelDevicesExpected()) {                                                            \
            GTEST_SKIP() << "kernel driver tests run in the test machine: scripts/v4l2-vm/run";    \
        }                                                                                          \
        (node) = FindVideoNode(driver);                                                            \
        if ((node).empty()) {                                                                      \
            FAIL() << "no " << (driver) << " video node";                                          \
        }                                                                                          \
    } while (0)

// Four-character code as V4L2 and bitmap headers store it, first character lowest.
constexpr std::uint32_t FourCC(const char (&code)[5]) {
    return std::uint32_t(std::uint8_t(code[0])) | std::uint32_t(std::uint8_t(code[1])) << 8 |
           std::uint32_t(std::uint8_t(code[2])) << 16 | std::uint32_t(std::uint8_t(code[3])) << 24;
}

// Sets the control whose name is `name` (as the driver spells it, case ignored) on `node`.
// 0 or a negative errno (-ENOENT when the driver has no such control).
int SetControl(const std::string& node, const std::string& name, std::int32_t value);

// Readies vivid for repeatable tests: no on-screen text (frames then repeat exactly), 640 x 480
// at 25 frames per second (the webcam input's default is 5). 0 or a negative errno.
int PrepareVivid(const std::string& node);

// Reads one 640 x 480 frame in `fourcc` from `node` (read() I/O, apart from the program's
// camera) into `frame`. 0, -EINVAL when the driver set another format, or a negative errno.
int ReadFrame(const std::string& node, std::uint32_t fourcc, std::vector<std::uint8_t>* frame);

// The pixel format `node` is set to now (0 when it cannot tell).
std::uint32_t CurrentPixelFormat(const std::string& node);

// Keeps a device busy the way another capture program does: owns its buffers, so that nobody
// else can set its format.
class BusyDevice {
  public:
    explicit BusyDevice(const std::string& node);
    ~BusyDevice();
    BusyDevice(const BusyDevice&) = delete;
    BusyDevice& operator=(const BusyDevice&) = delete;
    int Error() const { return error_; } // 0 once the device is held

  private:
    int fd_ = -1;
    int error_ = 0;
};

// ioctl, retried when a signal interrupts it. 0 or a negative errno.
int Ioctl(int fd, unsigned long request, void* argument);

// Runs a shell command in the test machine (e.g. "modprobe vivid"); its exit status.
int RunCommand(const std::string& command);
