// The capture window: a child widget that shows a source's frames and answers the capture
// messages of vfw.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include <QImage>
#include <QTimer>
#include <QWidget>

#include "framesource.h"
#include "vfw.h"

class CaptureView : public QWidget {
    Q_OBJECT

  public:
    // Longest a grab waits for a new frame before it gives up.
    static constexpr std::chrono::milliseconds GrabWait{100};
    // How often a vanished device is looked for again.
    static constexpr std::chrono::milliseconds ReopenInterval{1000};

    explicit CaptureView(QWidget* parent);
    ~CaptureView() override;

    // One capture message: nonzero on success, 0 on failure or for an unknown message.
    LRESULT Message(UINT message, WPARAM wParam, LPARAM lParam);

    // True while `view` is a live capture view.
    static bool IsLive(const CaptureView* view);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    LRESULT Connect(WPARAM index);
    LRESULT GetVideoFormat(WPARAM size, LPARAM record) const;
    LRESULT Grab(std::chrono::milliseconds wait, bool toCallback);
    bool Reopen();
    void Keep(const VIDEOHDR& frame);
    void ConvertForDisplay();
    void RefreshPreview();
    void UpdatePreviewTimer();

    std::unique_ptr<FrameSource> source_;
    std::uint32_t compression_ = 0;
    bool gone_ = false; // the device vanished; reopened every ReopenInterval
    std::chrono::steady_clock::time_point lastReopen_;
    CAPVIDEOCALLBACK callback_ = nullptr;
    bool grabbing_ = false;

    bool preview_ = false;
    bool overlay_ = false;
    int previewRateMs_ = 66;
    bool shownSinceRefresh_ = false;
    QTimer previewTimer_;

    std::vector<std::uint8_t> kept_; // the last frame shown, in the source's layout
    bool keptIsNew_ = false;
    std::vector<std::uint32_t> converted_; // kept_ converted to 32-bit pixels
    QImage image_;
};
