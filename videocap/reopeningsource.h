// A source that outlives its device: when the camera it wraps fails or is unplugged, it lets go
// of it and opens it again about once a second, until the same camera, with the same format,
// is back.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "framesource.h"

class ReopeningSource : public FrameSource {
  public:
    // How often a failed or vanished device is opened again.
    static constexpr std::chrono::milliseconds ReopenInterval{1000};

    enum class State {
        Closed,    // not opened yet, or closed by its owner
        Capturing, // the device is open
        Gone,      // the device failed; it is opened again every interval
    };

    // Takes `inner`, open or not. `interval` is for tests that cannot wait a second.
    explicit ReopeningSource(std::unique_ptr<FrameSource> inner,
                             std::chrono::milliseconds interval = ReopenInterval);

    // Opens the device if it is not open: 0, or the device's negative errno (the source stays
    // Closed then). The format it opens with is the one later reopenings must find again.
    int Open() override;
    void Close() override;
    // True while capturing or waiting for the device to come back.
    bool IsOpen() const override { return state_ != State::Closed; }
    std::uint32_t Compression() const override { return compression_; }
    // As the device's grab, except that a failure is never passed on: the device is closed,
    // the failure told on stderr, and the grab returns 0. While the device is gone a grab
    // waits as for a camera that sends nothing, and opens the device again once the interval
    // since the last try is up.
    int Grab(std::chrono::milliseconds timeout, const FrameSink& sink) override;
    const std::string& Device() const override { return inner_->Device(); }
    std::uint64_t RefusedFrames() const override { return inner_->RefusedFrames(); }
    std::string RefusalReason() const override { return inner_->RefusalReason(); }

    State CurrentState() const { return state_; }
    // When the device went, by the wall clock; meaningful while Gone.
    std::chrono::system_clock::time_point GoneSince() const { return goneSince_; }

  private:
    using Clock = std::chrono::steady_clock;

    void Lose(int error);
    bool Reopen();

    std::unique_ptr<FrameSource> inner_;
    std::chrono::milliseconds interval_;
    State state_ = State::Closed;
    std::uint32_t compression_ = 0;
    Clock::time_point lastTry_;
    std::chrono::system_clock::time_point goneSince_;
};
