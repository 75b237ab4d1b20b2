#include "capturesources.h"

#include <cerrno>
#include <memory>

#include "sourcelist.h"
#include "v4l2formats.h"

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
