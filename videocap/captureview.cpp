/*
 * Answers capture window messages for a Qt widget: it connects a source, reports the frame format,
 * grabs frames and paints the latest picture. A grabbed frame goes first to Show, which converts
 * it into image_, and then to the registered callback; paintEvent later draws image_. A timer
 * takes frames at the preview rate while the program grabs none itself. compression_ tells Show
 * how to read the bytes, so it has to change together with source_.
 */
#include "captureview.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>

#include "frameformat.h"
#include "sourcelist.h"
#include "yuvconverts.h"

namespace {

// Views enter in the constructor and leave in the destructor, so IsLive can test a handle by its
// address alone, without touching an object that may be gone.
std::set<const CaptureView*>& LiveViews() {
    static std::set<const CaptureView*> views;
    return views;
}

bool& PreviewsOffscreen() {
    static bool on = false;
    return on;
}

// Puts the rows of a width x height frame of 32-bit pixels in reverse order, in place.
void ReverseRows(std::uint32_t* pixels, int width, int height) {
    // One spare row is enough, as rows are swapped in pairs from the outside in: 480 rows take 240
    // swaps, and the middle row of an odd height stays put.
    std::vector<std::uint32_t> spare(width);
    const std::size_t bytes = std::size_t(width) * sizeof(std::uint32_t);
    for (int top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
        std::uint32_t* upper = pixels + std::size_t(top) * width;
        std::uint32_t* lower = pixels + std::size_t(bottom) * width;
        std::memcpy(spare.data(), upper, bytes);
        std::memcpy(upper, lower, bytes);
        std::memcpy(lower, spare.data(), bytes);
    }
}

void Mirror(std::uint32_t* row, int width) {
    std::reverse(row, row + width);
}

} // namespace

CaptureView::CaptureView(QWidget* parent) : QWidget(parent) {
    LiveViews().insert(this);
    // Promises Qt that painting covers every pixel, so nothing is erased beforehand; paintEvent
    // must therefore fill whatever the picture leaves free.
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

void CaptureView::PreviewOffscreen(bool on) {
    PreviewsOffscreen() = on;
}

bool CaptureView::IsSeen() const {
    // On Qt's "offscreen" platform a visible widget still has no viewer, so it counts as unseen,
    // and its frames are not converted, unless PreviewOffscreen has switched that on.
    static const bool offscreen = QGuiApplication::platformName() == QLatin1String("offscreen");
    return isVisible() && !window()->isMinimized() && (!offscreen || PreviewsOffscreen());
}

LRESULT CaptureView::Message(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CAP_DRIVER_CONNECT:
        return grabbing_ ? 0 : Connect(wParam); // not from inside a frame callback
    case WM_CAP_SET_PREVIEWRATE:
        // The upper limit is one day, 86,400,000 ms, which fits an int. A rate of 0 becomes 1,
        // since a zero interval would fire on every pass of the event loop.
        previewRateMs_ = static_cast<int>(std::clamp<WPARAM>(wParam, 1, 24 * 3600 * 1000));
        UpdatePreviewTimer();
        return 1;
    case WM_CAP_SET_OVERLAY:
        overlay_ = wParam != 0;
        return source_ ? 1 : 0;
    case WM_CAP_SET_PREVIEW:
        // Kept even when the answer is 0 for want of a source: Connect calls UpdatePreviewTimer
        // once it has one, and the preview starts then.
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
    // The old source goes before a new one is opened, so the view does not hold a device that
    // OpenSource may try. A failed connect thus leaves no source and a stopped timer, not the
    // former camera.
    source_.reset();
    compression_ = 0;
    UpdatePreviewTimer();

    std::vector<std::string> failures;
    std::unique_ptr<FrameSource> source = OpenSource(index, &failures);
    if (!source) {
        for (const std::string& line : failures) {
            Tell(line);
        }
        failedBefore_ = true;
        return 0;
    }
    source_ = std::make_unique<ReopeningSource>(std::move(source));
    compression_ = source_->Compression();
    // Only a connect that follows a failed one is announced; an ordinary start stays quiet.
    if (failedBefore_) {
        std::fprintf(stderr, "vistrel: %s: camera found, capture started\n",
                     source_->Device().c_str());
    }
    failedBefore_ = false;
    told_.clear();
    UpdatePreviewTimer();
    return 1;
}

void CaptureView::Tell(const std::string& line) {
    // insert() tells whether the line is new, so a connect tried again and again prints each
    // distinct failure once, until a success clears told_.
    if (told_.insert(line).second) {
        std::fprintf(stderr, "vistrel: %s\n", line.c_str());
    }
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
    // Never copies more than the caller has room for: a size of 40, the bare header, gets 40 bytes
    // and the result 40.
    const std::size_t bytes = std::min<std::size_t>(size, sizeof info);
    std::memcpy(reinterpret_cast<void*>(record), &info, bytes);
    return static_cast<LRESULT>(bytes);
}

LRESULT CaptureView::Grab(std::chrono::milliseconds wait, bool toCallback) {
    // A callback may send another grab message or let the preview timer run; grabbing_ makes such
    // a nested grab return 0 instead of entering the source again.
    if (!source_ || grabbing_) {
        return 0;
    }
    grabbing_ = true;
    const int result = source_->Grab(wait, [this, toCallback](VIDEOHDR* frame) {
        // Shown before the callback runs, so the picture is made before the program's code can
        // change the frame's bytes.
        Show(*frame);
        if (toCallback && callback_) {
            callback_(this, frame);
        }
    });
    grabbing_ = false;
    return result > 0 ? 1 : 0;
}

void CaptureView::Show(const VIDEOHDR& frame) {
    // Set ahead of the checks below, so a short or unseen frame also counts as a grab and holds
    // off the timer's own.
    shownSinceRefresh_ = true;
    const TVideoCodec codec = VideoCodecFromCompression(compression_);
    const std::uint32_t needed = LayoutFrameBytes(compression_, FrameWidth, FrameHeight);
    // The converters read a full frame, so one that is even a byte short is skipped and the last
    // picture stays. In a longer frame the extra bytes are ignored.
    if (codec == vcUnknown || needed == 0 || frame.dwBytesUsed < needed || !IsSeen()) {
        return;
    }
    // Converted once, straight from the source's bytes into the picture the view paints.
    if (image_.isNull()) {
        image_ = QImage(FrameWidth, FrameHeight, QImage::Format_RGB32);
    }
    auto* pixels = reinterpret_cast<std::uint32_t*>(image_.bits());
    // Rows of 32-bit pixels carry no padding in a QImage, so row y starts exactly y * FrameWidth
    // pixels in.
    const auto row = [pixels](int y) { return pixels + std::size_t(y) * FrameWidth; };
    if (CodecChromaDivisor(codec) == 0) {
        // One row of the source is one row of the picture: each is converted into its place,
        // turned as the view shows it. The source's rows run from the top, but for BI_RGB.
        const bool reverse = (codec == vcRGB) != flip_;
        const std::uint32_t rowBytes = LayoutRowBytes(compression_, FrameWidth);
        for (int y = 0; y < FrameHeight; ++y) {
            const std::uint8_t* from = frame.lpData + std::size_t(y) * rowBytes;
            // With a height of 480 and `reverse` set, source row 0 lands in row 479. For a flipped
            // BI_RGB view the two reversals cancel and rows keep their order.
            std::uint32_t* to = row(reverse ? FrameHeight - 1 - y : y);
            if (codec == vcRGB) {
                BGR24ToRGB(from, to, FrameWidth, 1);
            } else {
                ConvertCodecToRGB(codec, from, to, FrameWidth, 1);
            }
            if (mirror_) {
                Mirror(to, FrameWidth);
            }
        }
    } else {
        // The planar layouts convert whole frames only, bottom row first.
        ConvertCodecToRGB(codec, frame.lpData, pixels, FrameWidth, FrameHeight);
        // The converter's bottom-first order is already what a flipped view shows, so only the
        // unflipped one needs its rows turned.
        if (!flip_) {
            ReverseRows(pixels, FrameWidth, FrameHeight);
        }
        for (int y = 0; mirror_ && y < FrameHeight; ++y) {
            Mirror(row(y), FrameWidth);
        }
    }
    ++previewConversions_;
    // Only schedules painting: Qt may merge several updates, so frames grabbed in quick succession
    // can end in one paint of the newest.
    update(image_.rect());
}

void CaptureView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QRect area = event->rect();
    if (image_.isNull()) {
        painter.fillRect(area, Qt::black);
        return;
    }
    // The picture is drawn unscaled from the top left corner, and only where the exposed area
    // meets it; the loop below blackens the remainder.
    const QRect picture = area & image_.rect();
    painter.drawImage(picture.topLeft(), image_, picture);
    for (const QRect& rest : QRegion(area) - QRegion(picture)) {
        painter.fillRect(rest, Qt::black);
    }
}

void CaptureView::RefreshPreview() {
    // A program that grabs keeps the view fresh itself; otherwise take a frame at the preview
    // rate, without waiting for one, when someone can see it.
    if (!shownSinceRefresh_ && IsSeen()) {
        Grab(std::chrono::milliseconds(0), false);
    }
    // Cleared after the grab, which sets it through Show. Clearing it before would make every
    // second tick skip its grab and halve the preview rate.
    shownSinceRefresh_ = false;
}

void CaptureView::UpdatePreviewTimer() {
    if (preview_ && source_) {
        // Starting a running timer restarts it with the new interval, so a change of rate needs no
        // stop first.
        previewTimer_.start(previewRateMs_);
    } else {
        previewTimer_.stop();
    }
}

void CaptureView::SetOrientation(bool mirror, bool flip) {
    // Applies from the next converted frame on; the picture already in image_ is not turned.
    mirror_ = mirror;
    flip_ = flip;
}

CaptureSourceStatus CaptureView::SourceStatus() const {
    CaptureSourceStatus status;
    if (!source_) {
        return status;
    }
    status.device = source_->Device();
    status.compression = compression_;
    switch (source_->CurrentState()) {
    case ReopeningSource::State::Capturing:
        status.state = CaptureSourceStatus::Capturing;
        break;
    case ReopeningSource::State::Gone:
        status.state = CaptureSourceStatus::Gone;
        status.goneSince = source_->GoneSince();
        break;
    // Leaves the state at None, although the device and compression are already filled in.
    case ReopeningSource::State::Closed:
        break;
    }
    return status;
}
