// The capture-window calls of vfw.h and capturesources.h, on top of CaptureWindow.
#include "capturesources.h"
#include "capturewindow.h"
#include "vfw.h"

namespace {

PreviewMaker& Maker() {
    static PreviewMaker maker = nullptr;
    return maker;
}

} // namespace

// Only windows created afterwards use the new maker; existing ones keep the preview they have.
void capSetPreviewMaker(PreviewMaker maker) {
    Maker() = maker;
}

// The caller owns the window and ends it with DestroyWindow. Without a parent or a maker it has no
// preview but still answers messages.
HWND capCreateCaptureWindowA(const char* windowName, std::uint32_t style, int x, int y, int width,
                             int height, void* parent, int) {
    auto* window = new CaptureWindow(windowName ? windowName : "");
    if (parent != nullptr && Maker() != nullptr) {
        window->SetPreview(
            Maker()(window, {parent, x, y, width, height, (style & WS_VISIBLE) != 0}));
    }
    return window;
}

// The pointer is looked up, not dereferenced, so null or anything outside the live set returns
// false and nothing is deleted.
bool DestroyWindow(HWND window) {
    if (!CaptureWindow::IsLive(window)) {
        return false;
    }
    delete window;
    return true;
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!CaptureWindow::IsLive(window)) {
        return 0;
    }
    return window->Message(message, wParam, lParam);
}

bool capIsPreviewSeen(HWND window) {
    return CaptureWindow::IsLive(window) && window->Preview() != nullptr &&
           window->Preview()->IsSeen();
}

// On false, `status` is left untouched.
bool capGetSourceStatus(HWND window, CaptureSourceStatus* status) {
    if (!CaptureWindow::IsLive(window) || !status) {
        return false;
    }
    *status = window->SourceStatus();
    return true;
}
