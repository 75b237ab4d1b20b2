#include "captureview.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>

#include <QPainter>

#include "frameformat.h"
#include "sourcelist.h"
#include "v4l2formats.h"
#include "yuvconverts.h"

namespace {

std::set<const CaptureView*>& LiveViews() {
    static std::set<const CaptureView*> views;
    return views;
}

} // namespace

CaptureView::CaptureView(QWidget* parent) : QWidget(parent) {
    LiveViews().insert(this);
    setAttribute(Qt::WA_OpaquePaintEvent);
    previewTimer_.setTimerType(Qt::CoarseTimer);
    connect(&previewTimer_, &QTimer::timeout, this, &CaptureView::RefreshPreview);
}

CaptureView::~CaptureView() {
    LiveViews().erase(this);
}

bool CaptureView::IsLive(const CaptureView* view) {
    return LiveViews().contains(view);
}

LRESULT CaptureView::Message(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CAP_DRIVER_CONNECT:
        return grabbing_ ? 0 : Connect(wParam); // not from inside a frame callback
    case WM_CAP_SET_PREVIEWRATE:
        previewRateMs_ = static_cast<int>(std::clamp<WPARAM>(wParam, 1, 24 * 3600 * 1000));
        UpdatePreviewTimer();
        return 1;
    case WM_CAP_SET_OVERLAY:
        overlay_ = wParam != 0;
        return source_ ? 1 : 0;
    case WM_CAP_SET_PREVIEW:
        preview_ = wParam != 0;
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

LRESULT CaptureView::Connect(WPARAM index) {
    source_.reset();
    gone_ = false;
    compression_ = 0;
    UpdatePreviewTimer();

    const std::vector<std::string> sources = ListSources();
    if (index >= sources.size()) {
        if (sources.empty()) {
            std::fprintf(stderr, "vistrel: no camera found (no video capture device in /dev)\n");
        } else {
            std::fprintf(stderr, "vistrel: there is no capture driver %zu (%zu found)\n",
                         static_cast<std::size_t>(index), sources.size());
        }
        return 0;
    }
    const std::string& device = sources[index];
    std::string reason;
    std::unique_ptr<FrameSource> source = MakeSource(device, &reason);
    if (!source) {
        std::fprintf(stderr, "vistrel: %s: %s\n", device.c_str(), reason.c_str());
        return 0;
    }
    const int result = source->Open();
    if (result < 0) {
        std::fprintf(stderr, "vistrel: %s: %s\n", device.c_str(), V4L2ErrorMessage(result).c_str());
        return 0;
    }
    source_ = std::move(source);
    compression_ = source_->Compression();
    UpdatePreviewTimer();
    return 1;
}

LRESULT CaptureView::GetVideoFormat(WPARAM size, LPARAM record) const {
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
    const std::size_t bytes = std::min<std::size_t>(size, sizeof info);
    std::memcpy(reinterpret_cast<void*>(record), &info, bytes);
    return static_cast<LRESULT>(bytes);
}

LRESULT CaptureView::Grab(std::chrono::milliseconds wait, bool toCallback) {
    if (!source_ || grabbing_) {
        return 0;
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + wait;
    if (gone_) {
        // Nothing to grab; wait as for a camera that sends nothing, and look for the device
        // again once its interval is up.
        const auto due = lastReopen_ + ReopenInterval;
        if (Clock::now() < due) {
            std::this_thread::sleep_until(std::min(due, deadline));
        }
        if (Clock::now() < due || !Reopen()) {
            return 0;
        }
    }
    const auto left =
        std::max(std::chrono::milliseconds(0),
                 std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()));
    grabbing_ = true;
    const int result = source_->Grab(left, [this, toCallback](VIDEOHDR* frame) {
        Keep(*frame);
        if (toCallback && callback_) {
            callback_(this, frame);
        }
    });
    grabbing_ = false;
    if (result < 0) {
        // Gone (-ENODEV) or failing: let go of it and open it afresh, rather than fail on
        // every grab.
        source_->Close();
        gone_ = true;
        lastReopen_ = Clock::now();
        std::fprintf(stderr, "vistrel: %s: %s; looking for it again every second\n",
                     source_->Device().c_str(), V4L2ErrorMessage(result).c_str());
        return 0;
    }
    return result > 0 ? 1 : 0;
}

bool CaptureView::Reopen() {
    lastReopen_ = std::chrono::steady_clock::now();
    if (source_->Open() < 0) {
        return false;
    }
    if (source_->Compression() != compression_) {
        source_->Close();
        return false;
    }
    gone_ = false;
    std::fprintf(stderr, "vistrel: %s: camera back, capture resumed\n", source_->Device().c_str());
    return true;
}

void CaptureView::Keep(const VIDEOHDR& frame) {
    shownSinceRefresh_ = true;
    const bool displayable =
        compression_ == BI_RGB || VideoCodecFromCompression(compression_) != vcUnknown;
    const std::uint32_t needed = LayoutFrameBytes(compression_, FrameWidth, FrameHeight);
    if (!displayable || needed == 0 || frame.dwBytesUsed < needed || !isVisible()) {
        return;
    }
    kept_.assign(frame.lpData, frame.lpData + needed);
    keptIsNew_ = true;
    update();
}

void CaptureView::ConvertForDisplay() {
    if (image_.isNull()) {
        image_ = QImage(FrameWidth, FrameHeight, QImage::Format_RGB32);
    }
    converted_.resize(std::size_t{FrameWidth} * FrameHeight);
    const TVideoCodec codec = VideoCodecFromCompression(compression_);
    if (codec == vcRGB) {
        BGR24ToRGB(kept_.data(), converted_.data(), FrameWidth, FrameHeight);
    } else {
        ConvertCodecToRGB(codec, kept_.data(), converted_.data(), FrameWidth, FrameHeight);
    }
    // The converters write bottom-up, all but the Y41P one; the view shows the picture upright.
    for (int row = 0; row < FrameHeight; ++row) {
        const int from = codec == vcBTYUV ? row : FrameHeight - 1 - row;
        std::memcpy(image_.scanLine(row), &converted_[std::size_t(from) * FrameWidth],
                    FrameWidth * sizeof(std::uint32_t));
    }
}

void CaptureView::paintEvent(QPaintEvent*) {
    if (keptIsNew_) {
        ConvertForDisplay();
        keptIsNew_ = false;
    }
    QPainter painter(this);
    if (image_.isNull()) {
        painter.fillRect(rect(), Qt::black);
    } else {
        painter.drawImage(0, 0, image_);
    }
}

void CaptureView::RefreshPreview() {
    // A program that grabs keeps the view fresh itself; otherwise take a frame at the preview
    // rate, without waiting for one.
    if (!shownSinceRefresh_) {
        Grab(std::chrono::milliseconds(0), false);
    }
    shownSinceRefresh_ = false;
}

void CaptureView::UpdatePreviewTimer() {
    if (preview_ && source_) {
        previewTimer_.start(previewRateMs_);
    } else {
        previewTimer_.stop();
    }
}
