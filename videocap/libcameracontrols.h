// A libcamera camera's controls as the program sees them, apart from libcamera itself: what a
// control takes, reading a value for it from the command line, and a line for a user.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cameracontrols.h"

struct LibcameraControl {
    enum class Kind { Bool, Integer, Float, Other };
    std::string name; // libcamera's, e.g. "ExposureTime"
    Kind kind = Kind::Other;
    bool ranged = false; // minimum and maximum hold
    double minimum = 0;
    double maximum = 0;
    bool hasDefault = false;
    double defaultValue = 0;
    std::vector<std::int64_t> values; // when not empty, the only values taken
};

// The control named `name`, matched whatever the case; null when there is none.
const LibcameraControl* FindLibcameraControl(const std::vector<LibcameraControl>& controls,
                                             const std::string& name);

// Reads `text` as a value for `control`: an integer, a number, or for a bool 1/0, true/false,
// on/off, yes/no. True with `value` set; false with `reason` one line naming the control and
// what it takes (a value out of range, of another kind, or a control that cannot be set from
// the command line).
bool ReadLibcameraControlValue(const LibcameraControl& control, const std::string& text,
                               double* value, std::string* reason);

// Checks `settings` against `controls`: true when every one names a control and a value it
// takes, with the controls in `chosen` and their values in `values`, in the order given; else
// false with `reason` for the first that does not.
bool CheckLibcameraSettings(const std::vector<LibcameraControl>& controls,
                            const std::vector<ControlSetting>& settings,
                            std::vector<const LibcameraControl*>* chosen,
                            std::vector<double>* values, std::string* reason);

// A control for users, e.g. "Brightness (float): -1..1 default=0".
std::string LibcameraControlLine(const LibcameraControl& control);
