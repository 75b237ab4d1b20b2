// The libcamera functions of a build without libcamera.
#include "libcamerasource.h"

bool HaveLibcameraSupport() {
    return false;
}

std::unique_ptr<FrameSource>
MakeLibcameraSource(const std::string&, const std::vector<std::string>&, std::string* reason) {
    *reason = "this build of vistrel has no libcamera support";
    return nullptr;
}

std::vector<std::string> ListLibcameraSources(const std::vector<std::string>&) {
    return {};
}
