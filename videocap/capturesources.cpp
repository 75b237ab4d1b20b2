/*
 * Keeps the process-wide capture source settings and answers two questions about a device string:
 * whether it opens now, and whether it is worth waiting for. CaptureSources hands out a reference
 * to the one stored record, so its holder sees later changes too.
 */
#include "capturesources.h"

#include <cerrno>
#include <filesystem>
#include <memory>

#include <strings.h>

#include "libcameramodes.h"
#include "sourcelist.h"
#include "v4l2formats.h"
#include "virtualcamera.h"

namespace {

CaptureSourceSettings& Settings() {
    static CaptureSourceSettings settings;
    return settings;
}

} // namespace

void SetCaptureSourceSettings(const CaptureSourceSettings& settings) {
    Settings() = settings;
}

const CaptureSourceSettings& CaptureSources() {
    return Settings();
}

int CheckCaptureSource(const std::string& device, std::string* reason) {
    std::string why;
    std::unique_ptr<FrameSource> source = MakeSource(device, {}, &why);
    // Stands when MakeSource gives no source, whose explanation is then in `why`; otherwise the
    // result of Open replaces it.
    int result = -EINVAL;
    if (source) {
        result = source->Open();
        source->Close();
        why = result < 0 ? V4L2ErrorMessage(result) : "";
    }
    if (reason) {
        *reason = why;
    }
    return result;
}

bool DeviceMayComeLater(const std::string& device, std::string* reason) {
    if (device.find('/') != std::string::npos || IsVirtualCameraDevice(device) ||
        IsLibcameraDevice(device)) {
        return true;
    }
    std::string meant;
    // Given to exists() so that a lookup that fails counts as "not there" instead of throwing; its
    // value is not read.
    std::error_code error;
    if (strcasecmp(device.c_str(), "libcamera") == 0) {
        meant = "libcamera:";
    } else if (strcasecmp(device.c_str(), "virtual") == 0) {
        meant = "virtual:YUY2";
    } else if (!device.empty() && std::filesystem::exists("/dev/" + device, error)) {
        meant = "/dev/" + device;
    }
    if (reason) {
        *reason = meant.empty() ? "no such device (name a camera by its path, such as "
                                  "/dev/video0, or as virtual:FOURCC or libcamera:)"
                                : "no such device; did you mean " + meant + "?";
    }
    return false;
}
