// The program's own settings of its capture source, and what the rest of the program may ask
// of the capture window beyond its messages: its preview and the source's state.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "sourcelist.h"
#include "vfw.h"

// The capture source the windows connect to: SourceSettings of sourcelist.h.
using CaptureSourceSettings = SourceSettings;

// Takes effect at the next WM_CAP_DRIVER_CONNECT. Driver N is then the N-th of: the device
// named here (if any), then the V4L2 video-capture nodes /dev/video* by number; with no device
// named, driver 0 is the first of those nodes that opens, one whose format the program knows
// before one whose format it does not.
void SetCaptureSourceSettings(const CaptureSourceSettings& settings);
const CaptureSourceSettings& CaptureSources();

// Takes `line` ("/dev/video0: no such device ...") as told already: a capture window that fails
// to connect for that reason says nothing more.
void capNoteConnectFailureTold(const std::string& line);

// Opens and closes `device`, to tell a user early why it cannot be used. 0, or a negative errno
// with `reason` set to a one-line explanation a user can act on.
int CheckCaptureSource(const std::string& device, std::string* reason);

// Whether `device`, found missing, may still come: a path may (a camera plugged in later, a
// udev name made late), a bare name such as "video0" or "libcamera" never does: the program
// opens cameras by path or as virtual: or libcamera:. For a name that never comes, `reason`
// says so in one line, with what was likely meant when there is a likely meaning ("did you
// mean /dev/video0?").
bool DeviceMayComeLater(const std::string& device, std::string* reason);

class CapturePreview;
// Makes the preview of a new capture window inside `parent`, at (x, y), width x height, shown
// or not; null for none. Set by a front end that shows windows; without one there is no
// preview. The preview belongs to the front end and is told (Detach) when the window goes.
struct PreviewPlace {
    void* parent;
    int x, y, width, height;
    bool visible;
};
using PreviewMaker = CapturePreview* (*)(HWND window, const PreviewPlace& place);
void capSetPreviewMaker(PreviewMaker maker);

struct CaptureSourceStatus {
    std::string device; // as connected; "" when none is
    enum State {
        None,      // no source connected
        Capturing, // the device is open
        Gone,      // the device failed or was unplugged; it is looked for every second
    } state = None;
    std::chrono::system_clock::time_point goneSince; // when it went, while Gone
    std::uint32_t compression = 0;                   // the frames' compression code
    std::uint64_t refusedFrames = 0; // frames that came broken and were not handed out
    std::string refusalReason;       // why, in a few words ("corrupt JPEG data")
};

// Whether anyone would see a frame the window shows now (a front end's preview, visible).
bool capIsPreviewSeen(HWND window);

// The state of the window's source. False for a handle that is no capture window.
bool capGetSourceStatus(HWND view, CaptureSourceStatus* status);
