#include "options.h"

namespace {

struct ValueOption {
    char shortName;
    const char* longName;
    std::string Options::*field;
};

constexpr ValueOption valueOptions[] = {
    {'d', "device", &Options::device},
    {'o', "output", &Options::output},
};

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
        if (arg == "-h" || arg == "--help") {
            options.action = Options::Help;
            return options;
        }
        if (arg == "--version") {
            options.action = Options::Version;
            return options;
        }
        const ValueOption* matched = nullptr;
        std::string value;
        bool hasValue = false;
        for (const ValueOption& option : valueOptions) {
            const std::string longFlag = std::string("--") + option.longName;
            const std::string shortFlag = std::string("-") + option.shortName;
            if (arg == longFlag || arg == shortFlag) {
                matched = &option;
            } else if (arg.rfind(longFlag + "=", 0) == 0) {
                matched = &option;
                value = arg.substr(longFlag.size() + 1);
                hasValue = true;
            } else if (arg.size() > 2 && arg.rfind(shortFlag, 0) == 0 && arg[1] != '-') {
                matched = &option;
                value = arg.substr(2);
                hasValue = true;
            }
            if (matched) {
                break;
            }
        }
        if (matched == nullptr) {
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
            value = args[++i];
        }
        if (value.empty()) {
            return Fail("option '--" + std::string(matched->longName) + "' needs a value");
        }
        options.*(matched->field) = value;
    }
    return options;
}

std::string UsageText() {
    return "Usage: vistrel [OPTION]...\n"
           "Shows a camera's live picture and keeps a JPEG snapshot of its latest frame on "
           "disk.\n\n"
           "  -d, --device DEV   capture source: a V4L2 node (/dev/video0,\n"
           "                     /dev/v4l/by-id/...) or virtual:FOURCC, the built-in test\n"
           "                     camera (YUY2, UYVY, Y41P, YVU9, I420, Y8, Y211, RGB)\n"
           "                     (default: the first V4L2 capture device)\n"
           "  -o, --output FILE  snapshot file (default: webcam.jpg in the folder the\n"
           "                     program is started in)\n"
           "  -h, --help         show this help and exit\n"
           "      --version      show the version and exit\n\n"
           "Qt options such as -platform offscreen or -display :0 are accepted too.\n";
}
