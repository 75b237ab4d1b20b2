// Writes frames into a v4l2loopback node from a thread, like a producer program: a cycle of
// frames of any size and format (MJPEG frames of their own lengths, raw frames of the driver's
// payload). It can stall, and cut its frames short.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

class LoopbackFeeder {
  public:
    LoopbackFeeder() = default;
    ~LoopbackFeeder() { Stop(); }
    LoopbackFeeder(const LoopbackFeeder&) = delete;
    LoopbackFeeder& operator=(const LoopbackFeeder&) = delete;

    // Sets the output format, writes the first frame before returning (the capture side
    // offers a format only from then on), then the frames in turn, one per period, until
    // stopped. No frames: a byte pattern of the driver's payload size. 0 or a negative errno.
    int Start(const std::string& node, std::uint32_t fourcc, int width, int height,
              std::vector<std::vector<std::uint8_t>> frames, int framesPerSecond = 25);
    // Writes nothing until Resume: the camera stalls.
    void Pause() { paused_ = true; }
    void Resume() { paused_ = false; }
    // From now on writes only the first `bytes` bytes of each frame (0: all of it).
    void Truncate(std::size_t bytes) { truncate_ = bytes; }
    void Stop();

    // What the driver answered the output format with: the payload size, line length, field.
    std::uint32_t SizeImage() const { return sizeImage_; }
    std::uint32_t BytesPerLine() const { return bytesPerLine_; }
    std::uint32_t Field() const { return field_; }

  private:
    void Run();

    int fd_ = -1;
    std::vector<std::vector<std::uint8_t>> frames_;
    int periodMs_ = 40;
    std::uint32_t sizeImage_ = 0;
    std::uint32_t bytesPerLine_ = 0;
    std::uint32_t field_ = 0;
    std::atomic<bool> paused_{false};
    std::atomic<std::size_t> truncate_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
