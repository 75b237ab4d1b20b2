// A camera's controls (brightness, exposure, focus, white balance, ...) by the names that
// `v4l2-ctl --list-ctrls` shows: set from "name=value" settings and listed for a user.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cameracontrols.h"

// What the program needs to know of one control to check a value for it.
struct V4L2ControlInfo {
    enum Kind { Integer, Integer64, Boolean, Menu, IntegerMenu, Button, Bitmask, Other };
    std::uint32_t id = 0;
    std::string name; // as ControlName gives it
    Kind kind = Other;
    std::int64_t minimum = 0;
    std::int64_t maximum = 0;
    std::uint64_t step = 1;
    std::int64_t defaultValue = 0;
    bool readOnly = false;                 // read-only, disabled or grabbed for good
    std::vector<std::int64_t> menuIndexes; // the menu's entries that exist
    std::vector<std::string> menuNames;    // their names (or numbers, for an integer menu)
};

// The name v4l2-ctl gives a control described as `description`: lower case, every run of
// characters other than letters and digits one '_', none at either end ("White Balance,
// Automatic" -> "white_balance_automatic").
std::string ControlName(const std::string& description);

// The value to set for `text` on `control`: a number in its range (decimal, or hexadecimal with
// 0x); for a boolean also true/false, on/off, yes/no; for a menu an entry's name (as written or
// as ControlName gives it) or its index. 0, or a negative errno with `reason` one line naming
// the control and what it takes.
int ControlValue(const V4L2ControlInfo& control, const std::string& text, std::int64_t* value,
                 std::string* reason);

// What the control takes, for messages and lists: "integer 0..255 (step 1)", "boolean",
// "menu: manual (1), aperture_priority (3)".
std::string ControlRange(const V4L2ControlInfo& control);

// The controls of the open device `fd`: 0, or a negative errno.
int QueryControls(int fd, std::vector<V4L2ControlInfo>* controls);

// Sets `settings` on the open device `fd` in the order given, each name matched as ControlName
// gives it (Brightness is brightness). 0, or a negative errno with `reason` one line naming the
// control: -ENOENT for a name the camera doesn't have, -ERANGE for a value it doesn't take,
// -EACCES for a read-only control, or the driver's error.
int ApplyControls(int fd, const std::vector<ControlSetting>& settings, std::string* reason);

// The device's controls as lines of text, one per control with its range and current value,
// each menu entry on a line of its own. 0, or a negative errno.
int ListControls(int fd, std::string* text);
