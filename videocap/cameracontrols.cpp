/*
 * Splits "NAME=VALUE" texts and hands control requests to the code for the kind of camera a device
 * string means. Checking and listing take the same path: an empty device string becomes the first
 * listed source, a virtual camera is turned down, and the rest goes to the libcamera functions or
 * else to the V4L2 ones. Their result and text come back unchanged.
 */
#include "cameracontrols.h"

#include "libcameramodes.h"
#include "sourcelist.h"
#include "virtualcamera.h"

namespace {

// Compares plain ASCII ranges, so the answer does not hang on the locale and a byte of an accented
// letter is refused.
bool IsNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The device string of the camera meant by `device`: itself, or for "" the first capture
// device. False, with `reason` set, when there is none.
bool FindCamera(const std::string& device, std::string* camera, std::string* reason) {
    if (!device.empty()) {
        *camera = device;
        return true;
    }
    const std::vector<std::string> devices = ListSources();
    if (devices.empty()) {
        *reason = "no camera found (no video capture device in /dev)";
        return false;
    }
    *camera = devices.front();
    return true;
}

// False, with `reason` set, for a camera that has no controls.
bool HasControls(const std::string& camera, std::string* reason) {
    if (IsVirtualCameraDevice(camera)) {
        *reason = camera + ": the virtual camera has no controls";
        return false;
    }
    return true;
}

} // namespace

bool ParseControlSetting(const std::string& text, ControlSetting* setting) {
    // Only the first '=' divides: "a=b=c" gives the name "a" and the value "b=c", while "=5" and
    // "gain=" are both refused.
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0 || equals + 1 == text.size()) {
        return false;
    }
    for (std::size_t i = 0; i < equals; ++i) {
        if (!IsNameCharacter(text[i])) {
            return false;
        }
    }
    setting->name = text.substr(0, equals);
    setting->value = text.substr(equals + 1);
    return true;
}

ControlsResult CheckCameraControls(const std::string& device,
                                   const std::vector<ControlSetting>& settings,
                                   std::string* reason) {
    // Comes before the search for a camera, so a start without settings succeeds even when no
    // camera is connected.
    if (settings.empty()) {
        return ControlsResult::Done;
    }
    std::string camera;
    if (!FindCamera(device, &camera, reason)) {
        return ControlsResult::NotThere;
    }
    if (!HasControls(camera, reason)) {
        return ControlsResult::Refused;
    }
    if (IsLibcameraDevice(camera)) {
        return LibcameraCheckControls(camera, settings, reason);
    }
    // Whatever is neither virtual nor libcamera lands here unchecked, so a mistyped name is first
    // noticed by the V4L2 code.
    return V4L2CheckControls(camera, settings, reason);
}

ControlsResult ListCameraControls(const std::string& device, std::string* text) {
    std::string camera;
    if (!FindCamera(device, &camera, text)) {
        return ControlsResult::NotThere;
    }
    if (!HasControls(camera, text)) {
        return ControlsResult::Refused;
    }
    if (IsLibcameraDevice(camera)) {
        return LibcameraListControls(camera, text);
    }
    return V4L2ListControls(camera, text);
}
