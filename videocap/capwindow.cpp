// The capture-window calls of vfw.h, on top of CaptureView and the capture sources.
#include <cerrno>

#include "captureview.h"
#include "sourcelist.h"
#include "v4l2formats.h"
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

void capSetCommandLineSource(const std::string& device) {
    SetCommandLineSource(device);
}

int capCheckSource(const std::string& device, std::string* reason) {
    std::string why;
    std::unique_ptr<FrameSource> source = MakeSource(device, &why);
    int result = -EINVAL;
    if (source) {
        result = source->Open();
        source->Close();
        why = result < 0 ? V4L2ErrorMessage(result) : "";
    }
    if (reason) {
        *reason = why;
    }
    return result;
}
