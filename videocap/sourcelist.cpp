#include "sourcelist.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "v4l2camera.h"
#include "virtualcamera.h"

namespace {

std::string& CommandLineSource() {
    static std::string device;
    return device;
}

// False only for a node that opens and says it cannot capture single-plane video.
bool MayCapture(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return true;
    }
    v4l2_capability cap{};
    const bool answered = ::ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0;
    ::close(fd);
    return answered && V4L2Camera::CanCapture(cap);
}

} // namespace

void SetCommandLineSource(const std::string& device) {
    CommandLineSource() = device;
}

std::vector<std::string> ListSources() {
    std::vector<std::string> sources;
    if (!CommandLineSource().empty()) {
        sources.push_back(CommandLineSource());
    }
    std::vector<std::pair<long, std::string>> nodes;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev", error)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("video") || name.size() == 5) {
            continue;
        }
        char* end = nullptr;
        const long number = std::strtol(name.c_str() + 5, &end, 10);
        if (*end == '\0' && name[5] >= '0' && name[5] <= '9') {
            nodes.emplace_back(number, entry.path().string());
        }
    }
    std::sort(nodes.begin(), nodes.end());
    for (const auto& node : nodes) {
        if (MayCapture(node.second)) {
            sources.push_back(node.second);
        }
    }
    return sources;
}

std::unique_ptr<FrameSource> MakeSource(const std::string& device, std::string* reason) {
    if (IsVirtualCameraDevice(device)) {
        VirtualCameraSettings settings;
        if (ParseVirtualCamera(device, &settings, reason) < 0) {
            return nullptr;
        }
        return std::make_unique<VirtualCamera>(device, settings);
    }
    return std::make_unique<V4L2Camera>(device);
}
