// The capture window: a child widget that answers the capture messages of vfw.h and shows its
// source's frames.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include <QImage>
#include <QTimer>
#include <QWidget>

#include "capturesources.h"
#include "reopeningsource.h"
#include "vfw.h"

class CaptureView : public QWidget {
    Q_OBJECT

  public:
    // Longest a grab waits for a new frame before it gives up.
    static constexpr std::chrono::milliseconds GrabWait{100};

    explicit CaptureView(QWidget* parent);
    ~CaptureView() override;

    // One capture message: nonzero on success, 0 on failure or for an unknown message.
    LRESULT Message(UINT message, WPARAM wParam, LPARAM lParam);

    // True while `view` is a live capture view.
    static bool IsLive(const CaptureView* view);

    void SetOrientation(bool mirror, bool flip);
    CaptureSourceStatus SourceStatus() const;

    // Whether a frame grabbed now would be shown: the view is visible in a window that is not
    // minimised, on a display. The offscreen platform counts as no display, unless
    // PreviewOffscreen(true) was called (tests look at the preview that way).
    bool IsSeen() const;
    static void PreviewOffscreen(bool on);

    // Frames converted for the preview so far.
    long PreviewConversions() const { return previewConversions_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    LRESULT Connect(WPARAM index);
    void Tell(const std::string& line);
    LRESULT GetVideoFormat(WPARAM size, LPARAM record) const;
    LRESULT Grab(std::chrono::milliseconds wait, bool toCallback);
    void Show(const VIDEOHDR& frame);
    void RefreshPreview();
    void UpdatePreviewTimer();

    std::unique_ptr<ReopeningSource> source_;
    std::uint32_t compression_ = 0;
    CAPVIDEOCALLBACK callback_ = nullptr;
    bool grabbing_ = false;

    // Connection failures already told: a program waiting for a camera connects again and
    // again, and says each reason once.
    std::set<std::string> told_;
    bool failedBefore_ = false;

    bool preview_ = false;
    bool overlay_ = false;
    int previewRateMs_ = 66;
    bool shownSinceRefresh_ = false;
    QTimer previewTimer_;

    bool mirror_ = false;
    bool flip_ = false;
    QImage image_; // the last frame shown, upright, as the view paints it
    long previewConversions_ = 0;
};
