/*
 * Wraps a frame source so that a failing camera looks like one that has no frame yet. A failed
 * grab closes the inner source and moves to Gone; later grabs try to reopen it, at most once per
 * interval, and return 0 until that works. Errors reach the caller only from the first Open.
 */
#include "reopeningsource.h"

#include <algorithm>
#include <cstdio>
#include <thread>
#include <utility>

#include "programname.h"
#include "v4l2formats.h"

ReopeningSource::ReopeningSource(std::unique_ptr<FrameSource> inner,
                                 std::chrono::milliseconds interval)
    : inner_(std::move(inner)), interval_(interval) {
    if (inner_->IsOpen()) {
        state_ = State::Capturing;
        compression_ = inner_->Compression();
    }
}

int ReopeningSource::Open() {
    // While Gone this also returns 0 without touching the camera; retrying is left to Grab.
    if (state_ != State::Closed) {
        return 0;
    }
    const int result = inner_->Open();
    if (result < 0) {
        return result;
    }
    state_ = State::Capturing;
    compression_ = inner_->Compression();
    return 0;
}

void ReopeningSource::Close() {
    inner_->Close();
    state_ = State::Closed;
}

int ReopeningSource::Grab(std::chrono::milliseconds timeout, const FrameSink& sink) {
    if (state_ == State::Closed) {
        return 0;
    }
    const Clock::time_point deadline = Clock::now() + timeout;
    if (state_ == State::Gone) {
        const Clock::time_point due = lastTry_ + interval_;
        if (Clock::now() < due) {
            // Sleeps no longer than the caller's timeout: with 200 ms allowed and the next try 700
            // ms away, it returns 0 after 200 ms.
            std::this_thread::sleep_until(std::min(due, deadline));
        }
        if (Clock::now() < due || !Reopen()) {
            return 0;
        }
    }
    // Reopening may have used up the time, hence the floor of 0; rounding up keeps a remaining 0.4
    // ms from becoming 0.
    const auto left =
        std::max(std::chrono::milliseconds(0),
                 std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()));
    const int result = inner_->Grab(left, sink);
    if (result < 0) {
        Lose(result);
        return 0;
    }
    return result;
}

void ReopeningSource::Lose(int error) {
    // Gone (-ENODEV) or failing: let go of it and open it afresh, rather than fail on every
    // grab.
    inner_->Close();
    state_ = State::Gone;
    lastTry_ = Clock::now();
    goneSince_ = std::chrono::system_clock::now();
    Say(Device() + ": " + V4L2ErrorMessage(error) + "; looking for it again every second");
}

bool ReopeningSource::Reopen() {
    // Noted before the attempt, so a failed one also waits out the interval.
    lastTry_ = Clock::now();
    if (inner_->Open() < 0) {
        return false;
    }
    if (inner_->Compression() != compression_) {
        // Another device at the same name: its frames are not the ones the program expects.
        inner_->Close();
        return false;
    }
    state_ = State::Capturing;
    Say(Device() + ": camera back, capture resumed");
    return true;
}
