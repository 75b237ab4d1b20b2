// The capture window: takes a camera's frames, hands single grabbed frames to a callback and
// shows them in a front end's preview, driven by messages. This is the whole interface the
// program uses.
#pragma once

#include <cstddef>
#include <cstdint>

class CaptureWindow;

using HWND = CaptureWindow*;
using UINT = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

constexpr std::uint32_t WS_CHILD = 0x40000000;
constexpr std::uint32_t WS_VISIBLE = 0x10000000;

constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_CAP_START = WM_USER;
constexpr UINT WM_CAP_SET_CALLBACK_FRAME = WM_CAP_START + 5;
constexpr UINT WM_CAP_DRIVER_CONNECT = WM_CAP_START + 10;
constexpr UINT WM_CAP_GET_VIDEOFORMAT = WM_CAP_START + 44;
constexpr UINT WM_CAP_SET_PREVIEW = WM_CAP_START + 50;
constexpr UINT WM_CAP_SET_OVERLAY = WM_CAP_START + 51;
constexpr UINT WM_CAP_SET_PREVIEWRATE = WM_CAP_START + 52;
constexpr UINT WM_CAP_GRAB_FRAME_NOSTOP = WM_CAP_START + 61;

constexpr std::uint32_t BI_RGB = 0;
constexpr std::uint32_t BI_BITFIELDS = 3;

struct BITMAPINFOHEADER {
    std::uint32_t biSize;
    std::int32_t biWidth;
    std::int32_t biHeight;
    std::uint16_t biPlanes;
    std::uint16_t biBitCount;
    std::uint32_t biCompression;
    std::uint32_t biSizeImage;
    std::int32_t biXPelsPerMeter;
    std::int32_t biYPelsPerMeter;
    std::uint32_t biClrUsed;
    std::uint32_t biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);
static_assert(offsetof(BITMAPINFOHEADER, biCompression) == 16);

struct RGBQUAD {
    std::uint8_t rgbBlue;
    std::uint8_t rgbGreen;
    std::uint8_t rgbRed;
    std::uint8_t rgbReserved;
};

struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};
static_assert(sizeof(BITMAPINFO) == 44);

// One grabbed frame. lpData is valid only during the frame callback.
struct VIDEOHDR {
    std::uint8_t* lpData;
    std::uint32_t dwBufferLength; // bytes lpData points at
    std::uint32_t dwBytesUsed;    // bytes of frame data, the number the callback may read
    std::uint32_t dwTimeCaptured; // milliseconds since streaming began
    std::uint32_t dwSequence;     // frame number from the source
};

using CAPVIDEOCALLBACK = LRESULT (*)(HWND, VIDEOHDR*);

// Creates a capture window. With a `parent` (a front end's window, null for none) its preview
// is shown there at (x, y), width x height, by the preview maker the front end set with
// capSetPreviewMaker. Returns null when the window cannot be created.
HWND capCreateCaptureWindowA(const char* windowName, std::uint32_t style, int x, int y, int width,
                             int height, void* parent, int id);

// Destroys a capture window made by capCreateCaptureWindowA; nothing for any other handle.
bool DestroyWindow(HWND window);

// Sends a capture message to the view. Returns nonzero on success, 0 on failure (also for a
// null handle or an unknown message).
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
