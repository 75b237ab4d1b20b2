// The capture-window calls of vfw.h and capturesources.h, on top of CaptureView.
#include "capturesources.h"
#include "captureview.h"
#include "vfw.h"

HWND capCreateCaptureWindowA(const char* windowName, std::uint32_t style, int x, int y, int width,
                             int height, QWidget* parent, int id) {
    auto* view = new CaptureView(parent);
    view->setObjectName(QString::fromUtf8(windowName ? windowName : ""));
    view->setProperty("captureWindowId", id);
    view->setGeometry(x, y, width, height);
    if (style & WS_VISIBLE) {
        view->show();
    }
    return view;
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!CaptureView::IsLive(window)) {
        return 0;
    }
    return window->Message(message, wParam, lParam);
}

void capSetPreviewOrientation(HWND view, bool mirror, bool flip) {
    if (CaptureView::IsLive(view)) {
        view->SetOrientation(mirror, flip);
    }
}

bool capGetSourceStatus(HWND view, CaptureSourceStatus* status) {
    if (!CaptureView::IsLive(view) || !status) {
        return false;
    }
    *status = view->SourceStatus();
    return true;
}
