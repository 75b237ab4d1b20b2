/*
 * Shows a capture window's frames in a Qt widget. The capture side creates the views through
 * MakeView; Show converts a frame into a 32-bit image, already turned, and asks for a repaint, and
 * paintEvent only copies from that image. View and capture window point at each other, so
 * whichever goes first has to break the link: Detach clears the view's side, the destructor the
 * window's.
 */
#include "captureview.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>

#include "capturesources.h"
#include "frameformat.h"
#include "yuvconverts.h"

namespace {

// One switch for all views, handed out by reference so that PreviewOffscreen can assign to it.
bool& PreviewsOffscreen() {
    static bool on = false;
    return on;
}

// Puts the rows of a width x height frame of 32-bit pixels in reverse order, in place.
void ReverseRows(std::uint32_t* pixels, int width, int height) {
    std::vector<std::uint32_t> spare(width);
    const std::size_t bytes = std::size_t(width) * sizeof(std::uint32_t);
    // Swaps pairs from the outside in: 480 rows take 240 swaps, the last between rows 239 and 240.
    // With an odd height the middle row stays where it is.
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

// The parent widget owns the view and deletes it as its child.
CapturePreview* MakeView(HWND window, const PreviewPlace& place) {
    auto* view = new CaptureView(window, static_cast<QWidget*>(place.parent));
    view->setObjectName(QString::fromStdString(window->Name()));
    view->setGeometry(place.x, place.y, place.width, place.height);
    if (place.visible) {
        view->show();
    }
    return view;
}

} // namespace

CaptureView::CaptureView(HWND window, QWidget* parent) : QWidget(parent), window_(window) {
    // Qt no longer clears the background before a paint, so paintEvent must cover the whole
    // exposed area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

CaptureView::~CaptureView() {
    // The handle may have died before the view, so IsLive comes before any use of it. Comparing
    // with `this` keeps an old view from removing the one that replaced it.
    if (window_ != nullptr && CaptureWindow::IsLive(window_) && window_->Preview() == this) {
        window_->SetPreview(nullptr);
    }
}

void CaptureView::UseForCaptureWindows() {
    capSetPreviewMaker(&MakeView);
}

void CaptureView::PreviewOffscreen(bool on) {
    PreviewsOffscreen() = on;
}

bool CaptureView::IsSeen() const {
    static const bool offscreen = QGuiApplication::platformName() == QLatin1String("offscreen");
    // Qt still counts the widgets of a minimised window as visible, hence the separate test.
    return isVisible() && !window()->isMinimized() && (!offscreen || PreviewsOffscreen());
}

void CaptureView::Detach() {
    window_ = nullptr;
}

void CaptureView::Show(const VIDEOHDR& frame, std::uint32_t compression) {
    const TVideoCodec codec = VideoCodecFromCompression(compression);
    // This size bounds the reads below. A 640 x 480 YUY2 frame needs 614400 bytes; with one byte
    // less it is dropped whole and the last picture stays.
    const std::uint32_t needed = LayoutFrameBytes(compression, FrameWidth, FrameHeight);
    // Only called while the view is seen (the capture window asks first).
    if (codec == vcUnknown || needed == 0 || frame.dwBytesUsed < needed) {
        return;
    }
    // Converted once, straight from the source's bytes into the picture the view paints.
    if (image_.isNull()) {
        image_ = QImage(FrameWidth, FrameHeight, QImage::Format_RGB32);
    }
    // Rows of 32-bit pixels have no padding in a QImage, so the picture can be addressed as one
    // array.
    auto* pixels = reinterpret_cast<std::uint32_t*>(image_.bits());
    const auto row = [pixels](int y) { return pixels + std::size_t(y) * FrameWidth; };
    if (CodecChromaDivisor(codec) == 0) {
        // One row of the source is one row of the picture: each is converted into its place,
        // turned as the view shows it. The source's rows run from the top, but for BI_RGB.
        const bool reverse = (codec == vcRGB) != flip_;
        const std::uint32_t rowBytes = LayoutRowBytes(compression, FrameWidth);
        for (int y = 0; y < FrameHeight; ++y) {
            const std::uint8_t* from = frame.lpData + std::size_t(y) * rowBytes;
            // For unflipped BI_RGB `reverse` is true and source row 0, the bottom of the picture,
            // goes to row 479. Flipping makes it false, and that row lands on top. The other
            // layouts behave the opposite way.
            std::uint32_t* to = row(reverse ? FrameHeight - 1 - y : y);
            if (codec == vcRGB) {
                BGR24ToRGB(from, to, FrameWidth, 1);
            } else if (codec == vcRGB32) {
                std::memcpy(to, from, FrameWidth * sizeof(std::uint32_t));
            } else {
                // With a height of 1 the converter's own row order has no effect; `to` alone
                // decides the place.
                ConvertCodecToRGB(codec, from, to, FrameWidth, 1);
            }
            if (mirror_) {
                Mirror(to, FrameWidth);
            }
        }
    } else {
        // The planar layouts convert whole frames only, bottom row first.
        ConvertCodecToRGB(codec, frame.lpData, pixels, FrameWidth, FrameHeight);
        // Bottom row first is already the flipped picture, so the upright one is what needs the
        // extra pass.
        if (!flip_) {
            ReverseRows(pixels, FrameWidth, FrameHeight);
        }
        for (int y = 0; mirror_ && y < FrameHeight; ++y) {
            Mirror(row(y), FrameWidth);
        }
    }
    ++previewConversions_;
    // Only queues a paint; frames that arrive before it runs share one repaint, which shows the
    // newest.
    update(image_.rect());
}

void CaptureView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QRect area = event->rect();
    if (image_.isNull()) {
        painter.fillRect(area, Qt::black);
        return;
    }
    const QRect picture = area & image_.rect();
    painter.drawImage(picture.topLeft(), image_, picture);
    // The image is drawn unscaled from the top left corner. In a view 658 pixels wide, columns 640
    // to 657 are filled black here.
    for (const QRect& rest : QRegion(area) - QRegion(picture)) {
        painter.fillRect(rest, Qt::black);
    }
}

// The stored image is not turned, so a change shows from the next frame on.
void CaptureView::SetOrientation(bool mirror, bool flip) {
    mirror_ = mirror;
    flip_ = flip;
}

CaptureView* capGetPreviewView(HWND window) {
    if (!CaptureWindow::IsLive(window)) {
        return nullptr;
    }
    // Gives null both when there is no preview and when it is of another class.
    return dynamic_cast<CaptureView*>(window->Preview());
}

void capSetPreviewOrientation(HWND window, bool mirror, bool flip) {
    if (CaptureView* view = capGetPreviewView(window)) {
        view->SetOrientation(mirror, flip);
    }
}
