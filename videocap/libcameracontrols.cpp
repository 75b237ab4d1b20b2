/*
 * Turns control settings typed by a user into numbers and describes controls in text.
 * CheckLibcameraSettings drives the reading: for each setting it finds the control by name, then
 * has the text parsed by kind and held against the control's list and range. Every value travels
 * as a double, whatever the kind. The wording of what a control takes is built in one place, so
 * refusals and listings agree.
 */
#include "libcameracontrols.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// A number as a user writes it: integers without a decimal point, others shortest.
std::string NumberText(double value) {
    // The bound keeps the cast to a 64-bit integer in range and sends infinity to the other
    // branch. Whole numbers avoid %g because it would print 1000000 as 1e+06.
    if (value == std::floor(value) && std::fabs(value) < 1e15) {
        return std::to_string(static_cast<std::int64_t>(value));
    }
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

const char* KindName(LibcameraControl::Kind kind) {
    switch (kind) {
    case LibcameraControl::Kind::Bool:
        return "bool";
    case LibcameraControl::Kind::Integer:
        return "integer";
    case LibcameraControl::Kind::Float:
        return "float";
    default:
        return "not settable with --control";
    }
}

// What the control takes, e.g. "-1..1", "values 0, 1, 2", "0 or 1".
std::string Takes(const LibcameraControl& control) {
    if (control.kind == LibcameraControl::Kind::Bool) {
        return "0 or 1";
    }
    // A list of values hides the range in this text, though ReadLibcameraControlValue enforces
    // both when both are present.
    if (!control.values.empty()) {
        std::string text = "values";
        for (std::size_t i = 0; i < control.values.size(); ++i) {
            text += (i == 0 ? " " : ", ") + std::to_string(control.values[i]);
        }
        return text;
    }
    if (control.ranged) {
        return NumberText(control.minimum) + ".." + NumberText(control.maximum);
    }
    return "any " + std::string(KindName(control.kind));
}

// Matches whole words in any case; on false the value is left untouched.
bool ReadBool(const std::string& text, double* value) {
    for (const char* yes : {"1", "true", "on", "yes"}) {
        if (strcasecmp(text.c_str(), yes) == 0) {
            *value = 1;
            return true;
        }
    }
    for (const char* no : {"0", "false", "off", "no"}) {
        if (strcasecmp(text.c_str(), no) == 0) {
            *value = 0;
            return true;
        }
    }
    return false;
}

} // namespace

const LibcameraControl* FindLibcameraControl(const std::vector<LibcameraControl>& controls,
                                             const std::string& name) {
    for (const LibcameraControl& control : controls) {
        if (strcasecmp(control.name.c_str(), name.c_str()) == 0) {
            return &control;
        }
    }
    return nullptr;
}

bool ReadLibcameraControlValue(const LibcameraControl& control, const std::string& text,
                               double* value, std::string* reason) {
    const std::string what = "control " + control.name + " takes " + Takes(control);
    char* end = nullptr;
    // strtoll and strtod set errno on a range error but never reset it, so an old error would
    // otherwise refuse a good number.
    errno = 0;
    switch (control.kind) {
    case LibcameraControl::Kind::Bool:
        if (!ReadBool(text, value)) {
            *reason = what + ", not " + text;
            return false;
        }
        return true;
    case LibcameraControl::Kind::Integer: {
        const long long number = std::strtoll(text.c_str(), &end, 10);
        // Trailing characters, as in 12ms, leave end before the terminator. Empty text needs its
        // own test, since end then already stands on the terminator and looks like a complete
        // parse.
        if (text.empty() || *end != '\0' || errno != 0) {
            *reason = what + ", not " + text;
            return false;
        }
        *value = static_cast<double>(number);
        break;
    }
    case LibcameraControl::Kind::Float:
        *value = std::strtod(text.c_str(), &end);
        // strtod also accepts inf and nan, which isfinite turns away. By then the value has been
        // written, so callers must not use it after false.
        if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(*value)) {
            *reason = what + ", not " + text;
            return false;
        }
        break;
    default:
        *reason = "control " + control.name + " cannot be set with --control";
        return false;
    }
    // An empty list restricts nothing. Bool controls have returned already, so only integers and
    // floats meet the list and range checks; both range ends are allowed.
    const bool listed = control.values.empty() ||
                        std::find(control.values.begin(), control.values.end(),
                                  static_cast<std::int64_t>(*value)) != control.values.end();
    if (!listed || (control.ranged && (*value < control.minimum || *value > control.maximum))) {
        *reason = what + ", not " + text;
        return false;
    }
    return true;
}

bool CheckLibcameraSettings(const std::vector<LibcameraControl>& controls,
                            const std::vector<ControlSetting>& settings,
                            std::vector<const LibcameraControl*>* chosen,
                            std::vector<double>* values, std::string* reason) {
    // Both outputs start empty and grow together, so entry i of one belongs to entry i of the
    // other. After a failure they still hold the settings accepted before it.
    chosen->clear();
    values->clear();
    for (const ControlSetting& setting : settings) {
        const LibcameraControl* control = FindLibcameraControl(controls, setting.name);
        if (control == nullptr) {
            *reason = "the camera has no control " + setting.name +
                      " (--list-controls shows the ones it has)";
            return false;
        }
        double value = 0;
        if (!ReadLibcameraControlValue(*control, setting.value, &value, reason)) {
            return false;
        }
        // The pointer leads into the caller's vector, which must outlive the result unchanged. A
        // control named twice is entered twice, in the order given.
        chosen->push_back(control);
        values->push_back(value);
    }
    return true;
}

std::string LibcameraControlLine(const LibcameraControl& control) {
    std::string line = control.name + " (" + KindName(control.kind) + ")";
    // A control of kind Other ends after the parentheses, which already say that it cannot be set.
    if (control.kind != LibcameraControl::Kind::Other) {
        line += ": " + Takes(control);
        if (control.hasDefault) {
            line += " default=" + NumberText(control.defaultValue);
        }
    }
    return line;
}
