#include "kerneldevices.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

bool KernelDevicesExpected() {
    const char* value = std::getenv("VISTREL_V4L2_EXPECT");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

std::string FindVideoNode(const std::string& driver) {
    std::vector<std::string> nodes;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev", error)) {
        const std::string name = entry.path().filename();
        if (name.rfind("video", 0) == 0)
            nodes.push_back(entry.path());
    }
    std::sort(nodes.begin(), nodes.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    for (const auto& node : nodes) {
        const int fd = open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        v4l2_capability caps{};
        const bool match = ioctl(fd, VIDIOC_QUERYCAP, &caps) == 0 &&
                           driver == reinterpret_cast<const char*>(caps.driver) &&
                           (caps.device_caps & V4L2_CAP_VIDEO_CAPTURE) != 0;
        close(fd);
        if (match)
            return node;
    }
    return {};
}
