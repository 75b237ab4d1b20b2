// The built-in camera: frames at 30 per second, made by its own code, no hardware.
//
// Its device string is read by ParseVirtualCamera (virtualcameradevice.h), which says what each
// part asks for.
//
// Picture at 640 x 480, first source row first: rows 0-359 hold eight vertical 75 % colour
// bars, 80 pixels wide (white, yellow, cyan, green, magenta, red, blue, black); rows 360-479
// are black with a white 64 x 64 square at rows 388-451 whose left edge is at
// x = (8 x frame number) mod 576. At another size the same picture is stretched to it.
// Frame n is due n / 30 seconds after the first open; a grab hands out the newest frame that
// is due and not handed out before, so consecutive grabs always differ.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "frameadapter.h"
#include "framesource.h"
#include "virtualcameradevice.h"

class VirtualCamera : public FrameSource {
  public:
    static constexpr int FramesPerSecond = 30;

    VirtualCamera(std::string device, const VirtualCameraSettings& settings);

    int Open() override;
    void Close() override { open_ = false; }
    bool IsOpen() const override { return open_; }
    // CompressionRGB32 when frames go through the adapter, else the camera's own code.
    std::uint32_t Compression() const override;
    int Grab(std::chrono::milliseconds timeout, const FrameSink& sink) override;
    const std::string& Device() const override { return device_; }
    std::uint64_t RefusedFrames() const override { return refused_; }
    std::string RefusalReason() const override;

  private:
    using Clock = std::chrono::steady_clock;

    Clock::time_point FrameTime(std::int64_t frame) const;
    std::int64_t NewestFrameAt(Clock::time_point when) const;
    std::int64_t NextFrameAfter(std::int64_t frame) const;
    bool InWindow(const VirtualCameraFault& fault, Clock::time_point when) const;
    bool Adapted() const;
    // Its mode as a V4L2 camera of it tells it ("YUYV 640x480", "MJPEG 1280x720, decoded and
    // scaled to 640x480"), or that the program cannot use it, with what the camera makes.
    std::string ModeLine() const;
    int Start();
    // Hands frame n to `sink`; false, calling nobody, when the adapter refused it.
    bool Deliver(std::int64_t frame, const FrameSink& sink);
    // The camera's own frame n: its bytes and their length.
    const std::uint8_t* CameraFrame(std::int64_t frame, std::uint32_t* length);

    std::string device_;
    std::uint64_t refused_ = 0;
    VirtualCameraSettings settings_;
    bool open_ = false;
    bool started_ = false;
    Clock::time_point epoch_;
    std::int64_t lastFrame_ = -1;
    std::uint32_t frameBytes_ = 0;
    std::unique_ptr<std::uint8_t[]> frame_; // exactly frameBytes_ long (raw layouts)
    std::uint32_t renderCode_ = 0;          // layout frame_ is rendered in
    int bandRow_ = 0;                       // first row below the bars at the camera's size
    // MJPEG: the picture as top-down 24-bit rows, and its frame for each square position,
    // compressed when first needed.
    std::unique_ptr<std::uint8_t[]> picture_;
    std::vector<std::vector<std::uint8_t>> jpegs_;
    std::vector<std::uint8_t> damaged_;
    FrameAdapter adapter_;
    std::minstd_rand random_;
};
