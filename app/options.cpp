/*
 * Turns the argument list into one Options value. Flags and options with a value are matched
 * against two tables, and a value goes through the setter in its table entry, which stores it or
 * returns an error line. The first error ends the parse and replaces whatever was gathered so far,
 * while help and version end it at once. The usage text is written out apart from the tables, so a
 * new option has to be added in both places.
 */
#include "options.h"

#include <charconv>
#include <cmath>

namespace {

// Takes a value into the options; returns an error line, or "" when the value is good.
using ValueSetter = std::string (*)(Options& options, const std::string& value);

std::string SetDevice(Options& options, const std::string& value) {
    options.device = value;
    return {};
}

std::string SetOutput(Options& options, const std::string& value) {
    options.output = value;
    return {};
}

std::string SetCaption(Options& options, const std::string& value) {
    options.caption = value;
    return {};
}

// The text is compared, not a number, so "180.0" and "+180" are refused. A later --rotate replaces
// an earlier one: "180" followed by "0" leaves the angle at 0.
std::string SetRotate(Options& options, const std::string& value) {
    if (value == "0" || value == "180") {
        options.rotate = value == "0" ? 0 : 180;
        return {};
    }
    return "invalid angle '" + value + "' for '--rotate': only 0 and 180 are supported";
}

std::string AddControl(Options& options, const std::string& value) {
    ControlSetting setting;
    if (!ParseControlSetting(value, &setting)) {
        return "invalid control '" + value +
               "' for '--control': expected NAME=VALUE, NAME of letters, digits and _";
    }
    // Appended where the other setters overwrite: a control named twice stays in the list twice,
    // and both settings are passed on.
    options.controls.push_back(setting);
    return {};
}

// The lowest --max-rate: one snapshot a day. Below it a rate is a mistake (a snapshot every
// 30 years is none), not a setting.
constexpr double MinMaxRate = 1.0 / 86400;

std::string SetMaxRate(Options& options, const std::string& value) {
    // Not strtod: the toolkit has set the user's locale, and "0.2" must mean the same anywhere.
    double rate = 0;
    const char* end = value.data() + value.size();
    const auto [stop, error] = std::from_chars(value.data(), end, rate);
    // The whole value must be a number: "5x" stops short of the end, and "inf" and "nan" parse but
    // are not finite. Zero is refused too, so a maxRate of 0 can only mean that the option was not
    // given. The 0.0000116 of the message passes, since 1/86400 is about 0.00001157.
    if (error != std::errc() || stop != end || !std::isfinite(rate) || rate < MinMaxRate) {
        return "invalid rate '" + value +
               "' for '--max-rate': expected a number of snapshots per second of at least "
               "0.0000116 (one a day)";
    }
    options.maxRate = rate;
    return {};
}

struct ValueOption {
    char shortName; // '\0': long form only
    const char* longName;
    ValueSetter set;
};

// One row is enough for the parser to know an option with a value: the long name is written
// without its dashes, and the setter checks the value. The order of the rows does not matter as
// long as the names differ.
constexpr ValueOption valueOptions[] = {
    {'d', "device", SetDevice},  {'o', "output", SetOutput},    {'\0', "caption", SetCaption},
    {'\0', "rotate", SetRotate}, {'\0', "control", AddControl}, {'\0', "max-rate", SetMaxRate},
};

struct FlagOption {
    const char* longName;
    // A pointer to member, so that one loop can switch on whichever bool of the Options being
    // filled the row names.
    bool Options::*field;
};

constexpr FlagOption flagOptions[] = {
    {"mirror", &Options::mirror},
    {"flip", &Options::flip},
    {"list-controls", &Options::listControls},
};

// Starts from fresh Options, so nothing parsed before the error reaches the caller: after
// "--mirror --bogus" the result has mirror false and action Error.
Options Fail(std::string message) {
    Options options;
    options.action = Options::Error;
    options.error = std::move(message);
    return options;
}

} // namespace

Options ParseCommandLine(const std::vector<std::string>& args) {
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Returns before the later arguments are looked at: "--help --bogus" shows the help, while
        // "--bogus --help" has already failed on the first argument.
        if (arg == "-h" || arg == "--help") {
            options.action = Options::Help;
            return options;
        }
        if (arg == "--version") {
            options.action = Options::Version;
            return options;
        }
        const FlagOption* flag = nullptr;
        for (const FlagOption& option : flagOptions) {
            const std::string longFlag = std::string("--") + option.longName;
            if (arg == longFlag) {
                flag = &option;
                break;
            }
            // Without this test "--mirror=no" would fall through to the value options and be
            // reported as unrecognized, which hides that the name itself is right.
            if (arg.rfind(longFlag + "=", 0) == 0) {
                return Fail("option '" + longFlag + "' doesn't allow an argument");
            }
        }
        if (flag != nullptr) {
            options.*(flag->field) = true;
            continue;
        }
        const ValueOption* matched = nullptr;
        std::string value;
        bool hasValue = false;
        for (const ValueOption& option : valueOptions) {
            const std::string longFlag = std::string("--") + option.longName;
            // For a row without a short name this is a dash and a NUL character, which is why both
            // uses below test shortName first.
            const std::string shortFlag = std::string("-") + option.shortName;
            if (arg == longFlag || (option.shortName != '\0' && arg == shortFlag)) {
                matched = &option;
            } else if (arg.rfind(longFlag + "=", 0) == 0) {
                matched = &option;
                value = arg.substr(longFlag.size() + 1);
                hasValue = true;
            } else if (option.shortName != '\0' && arg.size() > 2 && arg.rfind(shortFlag, 0) == 0 &&
                       arg[1] != '-') {
                matched = &option;
                value = arg.substr(2);
                hasValue = true;
            }
            if (matched) {
                break;
            }
        }
        if (matched == nullptr) {
            // A lone "-" and an empty argument are no options, so they are reported as unexpected
            // arguments.
            if (arg.size() > 1 && arg[0] == '-') {
                return Fail("unrecognized option '" + arg + "'");
            }
            return Fail("unexpected argument '" + arg + "'");
        }
        if (!hasValue) {
            if (i + 1 >= args.size()) {
                return Fail("option '--" + std::string(matched->longName) +
                            "' requires an argument");
            }
            // The next argument is taken whatever it looks like: "--device --help" names a device
            // "--help" and shows no help. The increment keeps the loop from reading the value
            // again as an option.
            value = args[++i];
        }
        // Catches both "--output=" and an empty argument after "--output". The setters therefore
        // get no empty value, and an empty string in Options can stand for an option that was not
        // given.
        if (value.empty()) {
            return Fail("option '--" + std::string(matched->longName) + "' needs a value");
        }
        if (std::string error = matched->set(options, value); !error.empty()) {
            return Fail(std::move(error));
        }
    }
    return options;
}

// Only the exact name "vistreld" selects the headless wording; with any other name the text
// describes the window program and mentions the Qt options.
std::string UsageText(const std::string& program) {
    const std::string does = program == "vistreld"
                                 ? "Keeps a JPEG snapshot of a camera's latest frame on disk, "
                                   "without a window.\n\n"
                                 : "Shows a camera's live picture and keeps a JPEG snapshot of "
                                   "its latest frame on disk.\n\n";
    return "Usage: " + program + " [OPTION]...\n" + does +
           "  -d, --device DEV   capture source: a V4L2 node (/dev/video0,\n"
           "                     /dev/v4l/by-id/...) or virtual:FOURCC, the built-in test\n"
           "                     camera (YUY2, UYVY, Y41P, YVU9, I420, Y8, Y211, RGB,\n"
           "                     MJPG; virtual:MJPG@1280x720 for another size), or\n"
           "                     libcamera: (the first camera libcamera lists) or\n"
           "                     libcamera:ID (a Raspberry Pi camera module, say;\n"
           "                     these need the plug-in of package vistrel-libcamera)\n"
           "                     (default: the first capture device that can be used;\n"
           "                     after the V4L2 nodes, the cameras only libcamera drives\n"
           "                     where the plug-in is installed)\n"
           "  -o, --output FILE  snapshot file (default: webcam.jpg in the folder the\n"
           "                     program is started in)\n"
           "      --caption FORMAT  text in the strip under the picture, with strftime\n"
           "                     conversions in local time, e.g. '%Y-%m-%d %H:%M:%S'\n"
           "                     (%% for a percent sign; default: none)\n"
           "      --rotate DEG   turn the picture and the preview by 0 or 180 degrees\n"
           "                     (default: 0)\n"
           "      --mirror       swap left and right (default: off)\n"
           "      --flip         swap top and bottom (default: off)\n"
           "      --control NAME=VALUE  set a camera control after every open, e.g.\n"
           "                     brightness=140; repeatable, applied in the order given\n"
           "                     (default: the camera's own settings)\n"
           "      --list-controls  show the camera's controls with their ranges and\n"
           "                     values, and exit\n"
           "      --max-rate N   write at most N snapshots a second, fractions allowed\n"
           "                     (0.2: one every 5 s; at least 0.0000116, one a day);\n" +
           (program == "vistreld" ? "                     frames in between are skipped\n"
                                  : "                     frames in between are only shown\n") +
           "                     (default: every frame)\n"
           "  -h, --help         show this help and exit\n"
           "      --version      show the version and exit\n" +
           (program == "vistreld"
                ? std::string()
                : "\nQt options such as -platform offscreen or -display :0 are accepted too.\n");
}
