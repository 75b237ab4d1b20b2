/*
 * Turns control settings given as text into V4L2 extended-control calls, and a device's controls
 * into a text list. Setting and listing both start from QueryControls, which reads the driver's
 * controls into V4L2ControlInfo records. ApplyControls then finds each setting by its normalised
 * name, has ControlValue check it against the record, and passes the resulting number to the
 * driver. ListControls formats the same records and adds current values. The two functions that
 * take a path open the node themselves, do one of these jobs and close it again. Failures travel
 * as negative errno values, which those two turn into a ControlsResult and a message.
 */
#include "v4l2controls.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <linux/videodev2.h>

#include "v4l2device.h"
#include "v4l2formats.h"

namespace {

// The device's own calls: retried when a signal interrupts them, 0 or -errno.
int Xioctl(int fd, unsigned long request, void* argument) {
    // This goes to the system device even when a camera was built with another V4L2Device, so `fd`
    // has to be a descriptor that System can use.
    return V4L2Device::System().Ioctl(fd, request, argument);
}

std::string Lower(std::string text) {
    for (char& c : text) {
        // The cast to unsigned char is needed because std::tolower has undefined behaviour for
        // negative values other than EOF, which bytes above 127 become where char is signed.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// A whole decimal or 0x-hexadecimal number, optionally negative.
bool ParseNumber(const std::string& text, std::int64_t* value) {
    // strtoll skips leading white space by itself, so " 5" has to be refused here.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) {
        return false;
    }
    // strtoll sets errno on overflow but doesn't clear it on success, so an old error would
    // otherwise look like a failure of this call.
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(text.c_str(), &end, 0);
    // Refuses numbers beyond 64 bits, text without digits, and anything left after the number,
    // such as "12px".
    if (errno != 0 || end == text.c_str() || *end != '\0') {
        return false;
    }
    *value = parsed;
    return true;
}

V4L2ControlInfo::Kind KindOf(std::uint32_t type) {
    switch (type) {
    case V4L2_CTRL_TYPE_INTEGER:
        return V4L2ControlInfo::Integer;
    case V4L2_CTRL_TYPE_INTEGER64:
        return V4L2ControlInfo::Integer64;
    case V4L2_CTRL_TYPE_BOOLEAN:
        return V4L2ControlInfo::Boolean;
    case V4L2_CTRL_TYPE_MENU:
        return V4L2ControlInfo::Menu;
    case V4L2_CTRL_TYPE_INTEGER_MENU:
        return V4L2ControlInfo::IntegerMenu;
    case V4L2_CTRL_TYPE_BUTTON:
        return V4L2ControlInfo::Button;
    case V4L2_CTRL_TYPE_BITMASK:
        return V4L2ControlInfo::Bitmask;
    // Strings and compound types end up here: they are still listed, but ControlValue refuses to
    // set them.
    default:
        return V4L2ControlInfo::Other;
    }
}

const char* KindText(V4L2ControlInfo::Kind kind) {
    switch (kind) {
    case V4L2ControlInfo::Integer:
    case V4L2ControlInfo::Integer64:
        return "integer";
    case V4L2ControlInfo::Boolean:
        return "boolean";
    case V4L2ControlInfo::Menu:
        return "menu";
    case V4L2ControlInfo::IntegerMenu:
        return "integer menu";
    case V4L2ControlInfo::Button:
        return "button";
    case V4L2ControlInfo::Bitmask:
        return "bitmask";
    default:
        return "other";
    }
}

int GetValue(int fd, const V4L2ControlInfo& control, std::int64_t* value) {
    v4l2_ext_control one{};
    one.id = control.id;
    v4l2_ext_controls all{};
    // CUR_VAL rather than a control class lets the one call take a control of whichever class.
    all.which = V4L2_CTRL_WHICH_CUR_VAL;
    all.count = 1;
    all.controls = &one;
    const int result = Xioctl(fd, VIDIOC_G_EXT_CTRLS, &all);
    if (result == 0) {
        // A bitmask is 32 bits without a sign: its top bit is no minus.
        *value = control.kind == V4L2ControlInfo::Integer64 ? one.value64
                 : control.kind == V4L2ControlInfo::Bitmask
                     ? std::int64_t{static_cast<std::uint32_t>(one.value)}
                     : one.value;
    }
    return result;
}

int SetValue(int fd, const V4L2ControlInfo& control, std::int64_t value) {
    v4l2_ext_control one{};
    one.id = control.id;
    if (control.kind == V4L2ControlInfo::Integer64) {
        one.value64 = value;
    } else {
        // The value must have passed ControlValue first, as the cast doesn't check it. A bitmask
        // of 0x80000000 becomes a negative number with the same 32 bits, which GetValue turns back
        // into 2147483648.
        one.value = static_cast<std::int32_t>(value);
    }
    v4l2_ext_controls all{};
    all.which = V4L2_CTRL_WHICH_CUR_VAL;
    all.count = 1;
    all.controls = &one;
    return Xioctl(fd, VIDIOC_S_EXT_CTRLS, &all);
}

// The node `path` did not open with `error`: why, in `reason`, and what that means.
ControlsResult OpenFailure(const std::string& path, int error, std::string* reason) {
    *reason = path + ": " + V4L2ErrorMessage(error);
    // A node missing or gone now may come (back) later.
    return error == -ENOENT || error == -ENODEV || error == -ENXIO ? ControlsResult::NotThere
                                                                   : ControlsResult::Failed;
}

} // namespace

// A run of other characters is only remembered in `gap`, and its '_' is written when the next
// letter or digit arrives. "Exposure (Absolute)" thus gives "exposure_absolute": the closing
// bracket sets `gap`, but nothing follows to write it. A name already in this form comes out
// unchanged, so users' names and drivers' descriptions can both be passed through here and
// compared. Text without letters or digits gives an empty name.
std::string ControlName(const std::string& description) {
    std::string name;
    bool gap = false;
    for (const char c : description) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            if (gap && !name.empty()) {
                name += '_';
            }
            gap = false;
            name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else {
            gap = true;
        }
    }
    return name;
}

std::string ControlRange(const V4L2ControlInfo& control) {
    // The longest text is the integer one: three numbers of up to 20 characters and the words
    // around them make 78, well within the buffer.
    char text[128];
    switch (control.kind) {
    case V4L2ControlInfo::Integer:
    case V4L2ControlInfo::Integer64:
        std::snprintf(text, sizeof text, "integer %" PRId64 "..%" PRId64 " (step %" PRIu64 ")",
                      control.minimum, control.maximum, control.step);
        return text;
    case V4L2ControlInfo::Bitmask:
        std::snprintf(text, sizeof text, "bitmask 0..0x%" PRIx64, control.maximum);
        return text;
    case V4L2ControlInfo::Menu:
    case V4L2ControlInfo::IntegerMenu: {
        std::string entries = KindText(control.kind);
        for (std::size_t i = 0; i < control.menuIndexes.size(); ++i) {
            entries += (i == 0 ? ": " : ", ") + control.menuNames[i] + " (" +
                       std::to_string(control.menuIndexes[i]) + ")";
        }
        return entries;
    }
    default:
        return KindText(control.kind);
    }
}

// On refusal `*value` is left as it was and `*reason` is filled in; on success `*reason` isn't
// touched.
int ControlValue(const V4L2ControlInfo& control, const std::string& text, std::int64_t* value,
                 std::string* reason) {
    const auto refuse = [&](int error, const std::string& why) {
        *reason = "control " + control.name + ": " + why;
        return error;
    };
    // Comes before the text is looked at, so a disabled or grabbed control gives -EACCES whatever
    // the value.
    if (control.readOnly) {
        return refuse(-EACCES, "is read-only");
    }
    std::int64_t number = 0;
    // `number` stays 0 when the text isn't a number, so the cases below must test `isNumber` too,
    // or "abc" would pass as 0.
    const bool isNumber = ParseNumber(text, &number);
    switch (control.kind) {
    case V4L2ControlInfo::Integer:
    case V4L2ControlInfo::Integer64:
    case V4L2ControlInfo::Bitmask:
        // A bitmask's maximum is the set of bits it allows, so being below it isn't enough: with
        // maximum 0x5, the value 0x2 is in range but is refused for its bit. The step isn't
        // checked, so a value between steps is left to the driver.
        if (!isNumber || number < control.minimum || number > control.maximum ||
            (control.kind == V4L2ControlInfo::Bitmask && (number & ~control.maximum) != 0)) {
            return refuse(-ERANGE,
                          "\"" + text + "\" is not in its range, " + ControlRange(control));
        }
        *value = number;
        return 0;
    case V4L2ControlInfo::Boolean: {
        const std::string word = Lower(text);
        if (word == "1" || word == "true" || word == "on" || word == "yes") {
            *value = 1;
            return 0;
        }
        if (word == "0" || word == "false" || word == "off" || word == "no") {
            *value = 0;
            return 0;
        }
        return refuse(-ERANGE, "\"" + text + "\" is not a boolean (0 or 1, true or false)");
    }
    case V4L2ControlInfo::Menu:
    case V4L2ControlInfo::IntegerMenu:
        // Only entries the driver reported can match, so an index that falls in a gap of the menu
        // is refused even though it lies between minimum and maximum.
        for (std::size_t i = 0; i < control.menuIndexes.size(); ++i) {
            const std::string& entry = control.menuNames[i];
            if ((isNumber && number == control.menuIndexes[i]) || Lower(text) == Lower(entry) ||
                ControlName(text) == ControlName(entry)) {
                *value = control.menuIndexes[i];
                return 0;
            }
        }
        return refuse(-ERANGE,
                      "\"" + text + "\" is not one of its entries, " + ControlRange(control));
    // Setting a button triggers its action, so the text is ignored and any value will do.
    case V4L2ControlInfo::Button:
        *value = 1;
        return 0;
    default:
        return refuse(-EINVAL, "cannot be set from the command line");
    }
}

int QueryControls(int fd, std::vector<V4L2ControlInfo>* controls) {
    controls->clear();
    v4l2_query_ext_ctrl query{};
    // With these flags the driver returns the first control whose id is above the one given, so
    // starting from 0 walks through them all, compound ones included.
    query.id = V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND;
    for (;;) {
        const int result = Xioctl(fd, VIDIOC_QUERY_EXT_CTRL, &query);
        // The driver answers -EINVAL when no higher id exists. On the first call that means a
        // device without controls, which gives an empty list and success.
        if (result == -EINVAL) {
            return 0; // no more
        }
        if (result < 0) {
            return result;
        }
        // Class entries are only headings that group controls. They are left out of the list, but
        // the walk still goes on from their id.
        if (query.type != V4L2_CTRL_TYPE_CTRL_CLASS) {
            V4L2ControlInfo control;
            control.id = query.id;
            control.name = ControlName(query.name);
            control.kind = KindOf(query.type);
            control.minimum = query.minimum;
            control.maximum = query.maximum;
            control.step = query.step;
            control.defaultValue = query.default_value;
            control.readOnly = (query.flags & (V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_DISABLED |
                                               V4L2_CTRL_FLAG_GRABBED)) != 0;
            if (control.kind == V4L2ControlInfo::Menu ||
                control.kind == V4L2ControlInfo::IntegerMenu) {
                for (std::int64_t index = query.minimum; index <= query.maximum; ++index) {
                    v4l2_querymenu entry{};
                    entry.id = query.id;
                    entry.index = static_cast<std::uint32_t>(index);
                    if (Xioctl(fd, VIDIOC_QUERYMENU, &entry) < 0) {
                        // Indexes and names are pushed together, so both vectors stay parallel: a
                        // menu from 0 to 3 with only entries 1 and 3 gives the indexes {1, 3}.
                        continue; // a gap in the menu
                    }
                    control.menuIndexes.push_back(index);
                    control.menuNames.push_back(
                        control.kind == V4L2ControlInfo::Menu
                            ? ControlName(reinterpret_cast<const char*>(entry.name))
                            : std::to_string(entry.value));
                }
            }
            controls->push_back(std::move(control));
        }
        // The driver has replaced `id` with that of the control found, without the flags, so they
        // are added again to ask for the one after it.
        query.id |= V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND;
    }
}

int ApplyControls(int fd, const std::vector<ControlSetting>& settings, std::string* reason) {
    // Without settings the device isn't asked at all, so one whose controls can't be read still
    // succeeds.
    if (settings.empty()) {
        return 0;
    }
    std::vector<V4L2ControlInfo> controls;
    // Read once for all settings: every check uses the ranges and flags from before the first
    // change.
    int result = QueryControls(fd, &controls);
    if (result < 0) {
        *reason = std::string("cannot read the camera's controls: ") + std::strerror(-result);
        return result;
    }
    // Stops at the first failure, and settings already made stay in force. The order can matter,
    // as a driver may refuse a manual value until its automatic mode is off.
    for (const ControlSetting& setting : settings) {
        const auto found =
            std::find_if(controls.begin(), controls.end(), [&](const V4L2ControlInfo& control) {
                return control.name == ControlName(setting.name);
            });
        if (found == controls.end()) {
            *reason = "the camera has no control " + setting.name +
                      " (--list-controls shows the ones it has)";
            return -ENOENT;
        }
        std::int64_t value = 0;
        result = ControlValue(*found, setting.value, &value, reason);
        if (result < 0) {
            return result;
        }
        result = SetValue(fd, *found, value);
        if (result < 0) {
            *reason = "control " + found->name + ": the camera refused " + setting.value + " (" +
                      std::strerror(-result) + ")";
            return result;
        }
    }
    return 0;
}

int ListControls(int fd, std::string* text) {
    std::vector<V4L2ControlInfo> controls;
    const int result = QueryControls(fd, &controls);
    if (result < 0) {
        return result;
    }
    // Cleared only after the query succeeded, so on failure the caller's text is unchanged.
    text->clear();
    for (const V4L2ControlInfo& control : controls) {
        std::string line = control.name + " (" + KindText(control.kind) + ")";
        if (control.kind == V4L2ControlInfo::Integer ||
            control.kind == V4L2ControlInfo::Integer64 ||
            control.kind == V4L2ControlInfo::Bitmask) {
            const std::string range = ControlRange(control);
            // Cuts off the first word: "integer 0..255 (step 1)" becomes "0..255 (step 1)". This
            // relies on ControlRange starting with a one-word kind, which "integer menu" isn't.
            line += ": " + range.substr(range.find(' ') + 1); // the kind is said already
        }
        std::int64_t value = 0;
        // Buttons hold no value, and other kinds may not fit the plain integer fields GetValue
        // reads. If reading fails, the line just lacks its default and value.
        if (control.kind != V4L2ControlInfo::Button && control.kind != V4L2ControlInfo::Other &&
            GetValue(fd, control, &value) == 0) {
            line += " default=" + std::to_string(control.defaultValue) +
                    " value=" + std::to_string(value);
        }
        if (control.readOnly) {
            line += " (read-only)";
        }
        *text += line + "\n";
        for (std::size_t i = 0; i < control.menuIndexes.size(); ++i) {
            *text += "    " + std::to_string(control.menuIndexes[i]) + ": " + control.menuNames[i] +
                     "\n";
        }
    }
    return 0;
}

// Really sets the controls on the device rather than only checking them. Any failure after the
// open counts as Refused, including one to read the control list.
ControlsResult V4L2CheckControls(const std::string& path,
                                 const std::vector<ControlSetting>& settings, std::string* reason) {
    const int fd = V4L2Device::System().Open(path);
    if (fd < 0) {
        return OpenFailure(path, fd, reason);
    }
    std::string why;
    const int result = ApplyControls(fd, settings, &why);
    // Closed before the result is looked at, so no return path leaks the descriptor.
    V4L2Device::System().Close(fd);
    if (result < 0) {
        *reason = path + ": " + why;
        return ControlsResult::Refused;
    }
    return ControlsResult::Done;
}

// `text` receives the list on success and the one-line error message otherwise, so callers must
// look at the result to know which it holds.
ControlsResult V4L2ListControls(const std::string& path, std::string* text) {
    const int fd = V4L2Device::System().Open(path);
    if (fd < 0) {
        return OpenFailure(path, fd, text);
    }
    const int result = ListControls(fd, text);
    V4L2Device::System().Close(fd);
    if (result < 0) {
        *text = path + ": cannot read the camera's controls: " + std::strerror(-result);
        return ControlsResult::Failed;
    }
    return ControlsResult::Done;
}
