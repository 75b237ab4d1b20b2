// Something the capture view takes frames from: a V4L2 camera or the built-in virtual camera.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "vfw.h"

// Receives one frame; the header and the bytes it points at are valid only during the call.
using FrameSink = std::function<void(VIDEOHDR* frame)>;

class FrameSource {
  public:
    virtual ~FrameSource() = default;

    // Opens the device and starts its frames: 0, or a negative errno. Opening again after
    // Close resumes with the format chosen the first time, or fails.
    virtual int Open() = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;

    // The compression code of the frames; known after the first successful Open.
    virtual std::uint32_t Compression() const = 0;

    // Waits at most `timeout` for a frame not handed out before. Hands the newest such frame
    // to `sink` and returns 1, or returns 0 when none came in time; a negative errno when the
    // device failed (-ENODEV: it is gone). With an empty `sink` the frames are only taken (1
    // when there was one), without decoding or converting them.
    virtual int Grab(std::chrono::milliseconds timeout, const FrameSink& sink) = 0;

    // The device string the source was made from, for messages.
    virtual const std::string& Device() const = 0;

    // Frames that came but were not handed out because they are broken (undecodable, short,
    // marked so by the driver), and why, in a few words ("corrupt JPEG data").
    virtual std::uint64_t RefusedFrames() const { return 0; }
    virtual std::string RefusalReason() const { return "broken frames"; }
};
