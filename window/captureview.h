// The capture window's preview in the window program: a child widget that paints the frames
// its capture window shows, turned as the snapshot is.
#pragma once

#include <cstdint>

#include <QImage>
#include <QWidget>

#include "capturewindow.h"
#include "vfw.h"

class CaptureView : public QWidget, public CapturePreview {
    Q_OBJECT

  public:
    CaptureView(HWND window, QWidget* parent);
    ~CaptureView() override;

    // Makes the capture windows' previews CaptureViews (the preview maker of capturesources.h).
    static void UseForCaptureWindows();

    // Whether a frame shown now would be seen: the view is visible in a window that is not
    // minimised, on a display. The offscreen platform counts as no display, unless
    // PreviewOffscreen(true) was called (tests look at the preview that way).
    bool IsSeen() const override;
    static void PreviewOffscreen(bool on);

    void Show(const VIDEOHDR& frame, std::uint32_t compression) override;
    void Detach() override;

    void SetOrientation(bool mirror, bool flip);

    // Frames converted for the preview so far.
    long PreviewConversions() const { return previewConversions_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    HWND window_;
    bool mirror_ = false;
    bool flip_ = false;
    QImage image_; // the last frame shown, upright, as the view paints it
    long previewConversions_ = 0;
};

// Shows the preview of a capture window mirrored (left and right swapped) and/or flipped
// (upside down); both for a half turn. Off at first. Nothing happens for a handle that is no
// capture window, or one without a view.
void capSetPreviewOrientation(HWND window, bool mirror, bool flip);
// The view showing a capture window's preview, or null.
CaptureView* capGetPreviewView(HWND window);
