// The built-in camera: 640 x 480 frames at 30 per second, made by its own code, no hardware.
//
// Device string: "virtual:FOURCC" optionally followed by fault options, comma-separated:
//   FOURCC   YUY2, UYVY, Y41P, YVU9, I420, Y8, Y211: frames in that layout;
//            RGB: code BI_RGB, frames as 24-bit bottom-up blue, green, red rows;
//            any other four characters: reported as that code, no frames ever come.
//   stall=SECONDS@AFTER   no frames for SECONDS, starting AFTER seconds after the first open;
//   vanish=SECONDS@AFTER  the device is gone for SECONDS from AFTER seconds on: a grab fails
//                         with -ENODEV, opening fails with -ENOENT until it is back;
//   short                 every frame is one byte shorter than its layout needs;
//   random[=SEED]         every frame has a random length from 0 to twice the layout's size,
//                         the bytes past the picture random too.
// Seconds may have a fraction ("stall=0.5@1.5"). Example: "virtual:YUY2,vanish=3@10".
//
// Picture, first source row first: rows 0-359 hold eight vertical 75 % colour bars, 80 pixels
// wide (white, yellow, cyan, green, magenta, red, blue, black); rows 360-479 are black with a
// white 64 x 64 square at rows 388-451 whose left edge is at x = (8 x frame number) mod 576.
// Frame n is due n / 30 seconds after the first open; a grab hands out the newest frame that
// is due and not handed out before, so consecutive grabs always differ.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include "framesource.h"

struct VirtualCameraFault {
    double seconds = 0; // 0: no such fault
    double after = 0;
};

struct VirtualCameraSettings {
    std::uint32_t compression = 0;
    bool producesFrames = false;
    VirtualCameraFault stall;
    VirtualCameraFault vanish;
    bool shortFrames = false;
    bool randomLengths = false;
    std::uint32_t randomSeed = 1;
};

// True when `device` names the virtual camera (starts with "virtual:").
bool IsVirtualCameraDevice(const std::string& device);

// Reads a device string. 0, or -EINVAL with `reason` saying what is wrong.
int ParseVirtualCamera(const std::string& device, VirtualCameraSettings* settings,
                       std::string* reason);

class VirtualCamera : public FrameSource {
  public:
    static constexpr int Width = 640;
    static constexpr int Height = 480;
    static constexpr int FramesPerSecond = 30;

    VirtualCamera(std::string device, const VirtualCameraSettings& settings);

    int Open() override;
    void Close() override { open_ = false; }
    bool IsOpen() const override { return open_; }
    std::uint32_t Compression() const override { return settings_.compression; }
    int Grab(std::chrono::milliseconds timeout, const FrameSink& sink) override;
    const std::string& Device() const override { return device_; }

  private:
    using Clock = std::chrono::steady_clock;

    Clock::time_point FrameTime(std::int64_t frame) const;
    std::int64_t NewestFrameAt(Clock::time_point when) const;
    std::int64_t NextFrameAfter(std::int64_t frame) const;
    bool InWindow(const VirtualCameraFault& fault, Clock::time_point when) const;
    void Deliver(std::int64_t frame, const FrameSink& sink);

    std::string device_;
    VirtualCameraSettings settings_;
    bool open_ = false;
    bool started_ = false;
    Clock::time_point epoch_;
    std::int64_t lastFrame_ = -1;
    std::uint32_t frameBytes_ = 0;
    std::unique_ptr<std::uint8_t[]> frame_; // exactly frameBytes_ long
    std::minstd_rand random_;
};
