// The libcamera functions of a build without libcamera.
#include "libcamerasource.h"

namespace {

// The two control functions put the device string and a colon before this text;
// MakeLibcameraSource hands it out bare.
const char* const NoSupport = "this build of vistrel has no libcamera support";

} // namespace

bool HaveLibcameraSupport() {
    return false;
}

// The reason is written without a check, so it must point to a string.
std::unique_ptr<FrameSource>
MakeLibcameraSource(const std::string&, const std::vector<ControlSetting>&, std::string* reason) {
    *reason = NoSupport;
    return nullptr;
}

std::vector<std::string> ListLibcameraSources(const std::vector<std::string>&) {
    return {};
}

// The settings are not looked at, so even an empty list gives Failed.
ControlsResult LibcameraCheckControls(const std::string& device, const std::vector<ControlSetting>&,
                                      std::string* reason) {
    *reason = device + ": " + NoSupport;
    return ControlsResult::Failed;
}

ControlsResult LibcameraListControls(const std::string& device, std::string* text) {
    *text = device + ": " + NoSupport;
    return ControlsResult::Failed;
}
