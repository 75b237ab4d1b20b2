// A camera's controls (brightness, exposure, white balance, ...) by name, whatever kind of
// camera it is: the settings given with --control, checked on the camera at start, and the
// camera's controls listed for a user. Each kind of camera does its part in functions of its own,
// declared at the end; CheckCameraControls and ListCameraControls hand a device string to the
// kind it belongs to.
#pragma once

#include <string>
#include <vector>

// One control to set: a name as the camera lists it and a value (a number, or a menu entry's
// name), read from "NAME=VALUE" by ParseControlSetting.
struct ControlSetting {
    std::string name;
    std::string value;
    bool operator==(const ControlSetting&) const = default;
};

// Reads "NAME=VALUE". NAME is letters (either case), digits and '_': the names V4L2 cameras
// list (brightness, white_balance_automatic; matched whatever the case) and libcamera's
// (Brightness, ExposureTime, AeEnable). VALUE is everything after the first '=', not empty.
// False for any other text, `setting` then untouched.
bool ParseControlSetting(const std::string& text, ControlSetting* setting);

// How a look at a camera's controls ended.
enum class ControlsResult {
    Done,     // the settings were set, or the controls listed
    NotThere, // no camera (yet): none found, or the one named is missing or gone
    Failed,   // the camera is there but could not be opened or its controls not read
    Refused,  // a setting the camera does not take, or a camera without controls
};

// Sets `settings` once on the camera `device` (empty: the first capture device), so that a name
// or a value the camera does not take is known before capture starts. Done (at once for no
// settings), or another result with `reason` one line a user can act on, naming the device when
// there is one.
ControlsResult CheckCameraControls(const std::string& device,
                                   const std::vector<ControlSetting>& settings,
                                   std::string* reason);

// The controls of the camera `device` (empty: the first capture device) as lines of text for a
// user, one per control with what it takes and its value. Done, or another result with `text`
// one line saying why not.
ControlsResult ListCameraControls(const std::string& device, std::string* text);

// Each kind of camera's part, for a device string of its own kind, as above.
// V4L2 cameras, a device node path (v4l2controls.cpp):
ControlsResult V4L2CheckControls(const std::string& path,
                                 const std::vector<ControlSetting>& settings, std::string* reason);
ControlsResult V4L2ListControls(const std::string& path, std::string* text);
// libcamera cameras, "libcamera:ID" (beside the libcamera camera):
ControlsResult LibcameraCheckControls(const std::string& device,
                                      const std::vector<ControlSetting>& settings,
                                      std::string* reason);
ControlsResult LibcameraListControls(const std::string& device, std::string* text);
