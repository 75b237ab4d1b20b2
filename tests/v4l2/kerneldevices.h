// The kernel video devices the V4L2 tests run against, found by driver name, and the little
// direct device control the tests need around the program's own capture layer: setting vivid
// up, unplugging and reloading a driver, and writing frames into a v4l2loopback node.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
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
        if (!KernelDevicesExpected())                                                              \
            GTEST_SKIP() << "kernel driver tests run in the test machine: scripts/v4l2-vm/run";    \
        (node) = FindVideoNode(driver);                                                            \
        if ((node).empty())                                                                        \
            FAIL() << "no " << (driver) << " video node";                                          \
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

// Runs a shell command in the test machine (e.g. "modprobe vivid"); its exit status.
int RunCommand(const std::string& command);

// Writes frames into a v4l2loopback node from a thread, like a producer program would: sets
// the output format, writes the first frame before Start returns (the capture side offers a
// format only from then on), then one frame per period until stopped. Pause makes the camera
// stall; Resume lets frames flow again.
class LoopbackWriter {
  public:
    LoopbackWriter() = default;
    ~LoopbackWriter() { Stop(); }
    LoopbackWriter(const LoopbackWriter&) = delete;
    LoopbackWriter& operator=(const LoopbackWriter&) = delete;

    // 0 or a negative errno. `frame` is written as it is; the driver's payload size for the
    // format must equal its size (-EINVAL otherwise, with PayloadSize telling the driver's). An
    // empty frame is replaced by a byte pattern of the payload size.
    int Start(const std::string& node, std::uint32_t fourcc, int width, int height,
              std::vector<std::uint8_t> frame, int framesPerSecond = 25);
    void Pause() { paused_ = true; }
    // From now on writes only the first `bytes` bytes of the frame (0: all of it).
    void Truncate(std::size_t bytes) { truncate_ = bytes; }
    void Resume() { paused_ = false; }
    void Stop();

    std::size_t PayloadSize() const { return payload_; }
    std::uint32_t BytesPerLine() const { return bytesPerLine_; }

  private:
    void Run();

    int fd_ = -1;
    std::vector<std::uint8_t> frame_;
    std::size_t payload_ = 0;
    std::uint32_t bytesPerLine_ = 0;
    int periodMs_ = 40;
    std::atomic<bool> paused_{false};
    std::atomic<std::size_t> truncate_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
