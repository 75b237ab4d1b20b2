/*
 * Answers capture messages by working one reopening source and passing its frames on. Message
 * dispatches: connecting replaces the source, and afterwards a program's grab or the preview timer
 * pulls frames through Grab, whose sink runs Show before the callback. While a frame is being
 * delivered, grabbing_ keeps a second grab or a reconnect from starting. All windows share two
 * sets: the live windows, against which handles are checked, and the connection failures already
 * told.
 */
#include "capturewindow.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "frameformat.h"
#include "programname.h"
#include "sourcelist.h"
#include "yuvconverts.h"

namespace {

std::set<const CaptureWindow*>& LiveWindows() {
    static std::set<const CaptureWindow*> windows;
    return windows;
}

// The connection failures capture windows have told since the last connection that worked.
std::set<std::string>& ToldConnectFailures() {
    static std::set<std::string> told;
    return told;
}

} // namespace

// Marks a line as told without saying it, so that Tell stays silent on it in every window until a
// connection works.
void capNoteConnectFailureTold(const std::string& line) {
    ToldConnectFailures().insert(line);
}

// told_ refers to the shared set, so a program that makes a new window for each attempt does not
// repeat a reason; failedBefore_ belongs to this window alone.
CaptureWindow::CaptureWindow(std::string name)
    : name_(std::move(name)), told_(ToldConnectFailures()),
      previewTimer_([this] { RefreshPreview(); }) {
    LiveWindows().insert(this);
}

// The preview is not owned: it is told to let go, not deleted. By then the window no longer counts
// as live.
CaptureWindow::~CaptureWindow() {
    LiveWindows().erase(this);
    if (preview_ != nullptr) {
        preview_->Detach();
    }
}

bool CaptureWindow::IsLive(const CaptureWindow* window) {
    return LiveWindows().contains(window);
}

LRESULT CaptureWindow::Message(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CAP_DRIVER_CONNECT:
        // Connect destroys the current source, whose Grab would still be running beneath the
        // callback.
        return grabbing_ ? 0 : Connect(wParam); // not from inside a frame callback
    case WM_CAP_SET_PREVIEWRATE:
        // Clamped before the cast, so a huge value cannot turn negative: 0 becomes 1 ms, and the
        // upper end, 86400000 (one day), fits an int.
        previewRateMs_ = static_cast<int>(std::clamp<WPARAM>(wParam, 1, 24 * 3600 * 1000));
        UpdatePreviewTimer();
        return 1;
    case WM_CAP_SET_OVERLAY:
        overlay_ = wParam != 0;
        return source_ ? 1 : 0;
    case WM_CAP_SET_PREVIEW:
        // Remembered even when 0 is returned for want of a source; a later Connect then starts the
        // timer.
        previewOn_ = wParam != 0;
        UpdatePreviewTimer();
        return source_ ? 1 : 0;
    case WM_CAP_GET_VIDEOFORMAT:
        return GetVideoFormat(wParam, lParam);
    case WM_CAP_SET_CALLBACK_FRAME:
        callback_ = reinterpret_cast<CAPVIDEOCALLBACK>(lParam);
        return 1;
    case WM_CAP_GRAB_FRAME_NOSTOP:
        return Grab(GrabWait, true);
    default:
        return 0;
    }
}

LRESULT CaptureWindow::Connect(WPARAM index) {
    // The old source goes before the new one is opened, so a failed connect leaves the window with
    // no source and its timer stopped.
    source_.reset();
    compression_ = 0;
    UpdatePreviewTimer();

    std::vector<std::string> failures;
    std::unique_ptr<FrameSource> source = OpenSource(index, CaptureSources(), &failures);
    if (!source) {
        for (const std::string& line : failures) {
            Tell(line);
        }
        failedBefore_ = true;
        return 0;
    }
    source_ = std::make_unique<ReopeningSource>(std::move(source));
    compression_ = source_->Compression();
    if (failedBefore_) {
        Say(source_->Device() + ": camera found, capture started");
    }
    failedBefore_ = false;
    // Empties the set for all windows, so a failure after this connection is told again.
    told_.clear();
    UpdatePreviewTimer();
    return 1;
}

void CaptureWindow::Tell(const std::string& line) {
    if (told_.insert(line).second) {
        Say(line);
    }
}

LRESULT CaptureWindow::GetVideoFormat(WPARAM size, LPARAM record) const {
    if (!source_) {
        return 0;
    }
    if (record == 0) {
        return sizeof(BITMAPINFO);
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = FrameWidth;
    info.bmiHeader.biHeight = FrameHeight;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = LayoutBitCount(compression_);
    info.bmiHeader.biCompression = compression_;
    info.bmiHeader.biSizeImage = LayoutFrameBytes(compression_, FrameWidth, FrameHeight);
    // A short record gets only the front of the structure: size 16 copies 16 bytes and returns 16.
    const std::size_t bytes = std::min<std::size_t>(size, sizeof info);
    std::memcpy(reinterpret_cast<void*>(record), &info, bytes);
    return static_cast<LRESULT>(bytes);
}

LRESULT CaptureWindow::Grab(std::chrono::milliseconds wait, bool toCallback) {
    if (!source_ || grabbing_) {
        return 0;
    }
    grabbing_ = true;
    if ((!toCallback || callback_ == nullptr) && (preview_ == nullptr || !preview_->IsSeen())) {
        // Neither a callback nor anyone looking would get the frame: the frames that are there
        // are taken, without waiting, so that the next grab gets a fresh one, but none is
        // decoded or converted.
        const int result = source_->Grab(std::chrono::milliseconds(0), FrameSink());
        grabbing_ = false;
        return result > 0 ? 1 : 0;
    }
    // Show comes first, so the preview has the frame before the callback can change it. A seen
    // preview alone also leads here, hence the second test of callback_.
    const int result = source_->Grab(wait, [this, toCallback](VIDEOHDR* frame) {
        Show(*frame);
        if (toCallback && callback_) {
            callback_(this, frame);
        }
    });
    grabbing_ = false;
    return result > 0 ? 1 : 0;
}

void CaptureWindow::Show(const VIDEOHDR& frame) {
    shownSinceRefresh_ = true;
    if (preview_ != nullptr && preview_->IsSeen()) {
        preview_->Show(frame, compression_);
    }
}

void CaptureWindow::RefreshPreview() {
    // A program that grabs keeps the view fresh itself; otherwise take a frame at the preview
    // rate, without waiting for one, when someone can see it.
    if (!shownSinceRefresh_ && preview_ != nullptr && preview_->IsSeen()) {
        Grab(std::chrono::milliseconds(0), false);
    }
    // Cleared last, because the Grab above sets it through Show; otherwise every other tick would
    // be skipped. Once a program stops grabbing, one tick clears the flag and the next takes a
    // frame.
    shownSinceRefresh_ = false;
}

// Must run after each change to the source, the preview switch or the rate.
void CaptureWindow::UpdatePreviewTimer() {
    if (previewOn_ && source_) {
        previewTimer_.Start(std::chrono::milliseconds(previewRateMs_));
    } else {
        previewTimer_.Stop();
    }
}

CaptureSourceStatus CaptureWindow::SourceStatus() const {
    CaptureSourceStatus status;
    if (!source_) {
        return status;
    }
    status.device = source_->Device();
    status.compression = compression_;
    status.refusedFrames = source_->RefusedFrames();
    status.refusalReason = source_->RefusalReason();
    switch (source_->CurrentState()) {
    case ReopeningSource::State::Capturing:
        status.state = CaptureSourceStatus::Capturing;
        break;
    case ReopeningSource::State::Gone:
        status.state = CaptureSourceStatus::Gone;
        status.goneSince = source_->GoneSince();
        break;
    case ReopeningSource::State::Closed:
        break;
    }
    return status;
}
