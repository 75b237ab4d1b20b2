#include "capturesupport.h"
#include "capturesources.h"

#include <cstdlib>

namespace {

Delivery* recording = nullptr;

LRESULT Record(HWND, VIDEOHDR* header) {
    if (recording != nullptr && header != nullptr) {
        ++recording->calls;
        recording->bytesUsed = header->dwBytesUsed;
        recording->sequence = header->dwSequence;
        recording->timeCaptured = header->dwTimeCaptured;
        recording->bytes.assign(header->lpData, header->lpData + header->dwBytesUsed);
    }
    return 1;
}

} // namespace

Delivery Grab(HWND window) {
    Delivery delivery;
    recording = &delivery;
    SendMessageW(window, WM_CAP_SET_CALLBACK_FRAME, 0, reinterpret_cast<LPARAM>(&Record));
    SendMessageW(window, WM_CAP_GRAB_FRAME_NOSTOP, 1, 0);
    SendMessageW(window, WM_CAP_SET_CALLBACK_FRAME, 0, 0);
    recording = nullptr;
    return delivery;
}

Delivery GrabUntilFrame(HWND window, int attempts) {
    Delivery delivery;
    for (int i = 0; i < attempts && delivery.calls == 0; ++i)
        delivery = Grab(window);
    return delivery;
}

std::uint32_t ReportedCompression(HWND window) {
    BITMAPINFO format{};
    SendMessageW(window, WM_CAP_GET_VIDEOFORMAT, sizeof format, reinterpret_cast<LPARAM>(&format));
    return format.bmiHeader.biCompression;
}
