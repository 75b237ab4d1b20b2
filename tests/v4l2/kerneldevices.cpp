/*
 * Opens V4L2 nodes, sends them ioctls and turns failures into negative errno values for the tests
 * to compare with 0. A test first gets a node path from FindVideoNode, then passes it to the
 * functions here, which open their own descriptor through Device and close it on return. What they
 * share is therefore the state the driver keeps, not a handle. BusyDevice differs: it holds its
 * descriptor and buffers until it is destroyed, and setting a format on that node meanwhile fails.
 */
#include "kerneldevices.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

class Device {
  public:
    explicit Device(const std::string& node) : fd_(open(node.c_str(), O_RDWR | O_CLOEXEC)) {}
    ~Device() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    int Fd() const { return fd_; }
    // Reads errno as the failed open left it, so ask before another call can overwrite it.
    int Error() const { return fd_ >= 0 ? 0 : -errno; }

  private:
    int fd_;
};

int SetControl(int fd, const std::string& name, std::int32_t value) {
    v4l2_queryctrl query{};
    // With this flag the driver answers with the first control whose id is above the given one, so
    // starting from 0 walks them in order.
    query.id = V4L2_CTRL_FLAG_NEXT_CTRL;
    while (Ioctl(fd, VIDIOC_QUERYCTRL, &query) == 0) {
        if (strcasecmp(reinterpret_cast<const char*>(query.name), name.c_str()) == 0) {
            v4l2_control control{query.id, value};
            return Ioctl(fd, VIDIOC_S_CTRL, &control);
        }
        // The driver has replaced query.id with the plain id it found; without the flag again, the
        // same control would be queried forever.
        query.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
    }
    return -ENOENT;
}

} // namespace

int Ioctl(int fd, unsigned long request, void* argument) {
    int result;
    do {
        result = ioctl(fd, request, argument);
    } while (result < 0 && errno == EINTR);
    return result < 0 ? -errno : 0;
}

// Only the exact text "1" counts: unset, empty or "true" all give false.
bool KernelDevicesExpected() {
    const char* value = std::getenv("VISTREL_V4L2_EXPECT");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

std::string FindVideoNode(const std::string& driver) {
    std::vector<std::string> nodes;
    std::error_code error;
    // With an error code passed in, a /dev that cannot be opened yields an empty loop, not an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator("/dev", error)) {
        const std::string name = entry.path().filename();
        if (name.rfind("video", 0) == 0) {
            nodes.push_back(entry.path());
        }
    }
    // Directory order is arbitrary. Shorter names go first so that numbers sort by value:
    // /dev/video2 comes before /dev/video10, which plain text order would reverse.
    std::sort(nodes.begin(), nodes.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    for (const auto& node : nodes) {
        const int fd = open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        v4l2_capability caps{};
        // A driver can register several nodes under one name, some of them not for capture.
        // device_caps describes this node alone, whereas capabilities covers the whole device.
        const bool match = ioctl(fd, VIDIOC_QUERYCAP, &caps) == 0 &&
                           driver == reinterpret_cast<const char*>(caps.driver) &&
                           (caps.device_caps & V4L2_CAP_VIDEO_CAPTURE) != 0;
        close(fd);
        if (match) {
            return node;
        }
    }
    return {};
}

int SetControl(const std::string& node, const std::string& name, std::int32_t value) {
    Device device(node);
    if (device.Fd() < 0) {
        return device.Error();
    }
    return SetControl(device.Fd(), name, value);
}

int PrepareVivid(const std::string& node) {
    Device device(node);
    if (device.Fd() < 0) {
        return device.Error();
    }
    if (int error = SetControl(device.Fd(), "OSD Text Mode", 2); error != 0) { // 2: none
        return error;
    }
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = 640;
    format.fmt.pix.height = 480;
    format.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
    format.fmt.pix.field = V4L2_FIELD_NONE;
    if (int error = Ioctl(device.Fd(), VIDIOC_S_FMT, &format); error != 0) {
        return error;
    }
    // After the size: vivid lowers the rate when the size grows, and keeps it otherwise.
    v4l2_streamparm parameters{};
    parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // A period in seconds, not a rate: 1/25 s per frame.
    parameters.parm.capture.timeperframe = {1, 25};
    return Ioctl(device.Fd(), VIDIOC_S_PARM, &parameters);
}

int ReadFrame(const std::string& node, std::uint32_t fourcc, std::vector<std::uint8_t>* frame) {
    Device device(node);
    if (device.Fd() < 0) {
        return device.Error();
    }
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = 640;
    format.fmt.pix.height = 480;
    format.fmt.pix.pixelformat = fourcc;
    format.fmt.pix.field = V4L2_FIELD_NONE;
    if (int error = Ioctl(device.Fd(), VIDIOC_S_FMT, &format); error != 0) {
        return error;
    }
    // VIDIOC_S_FMT may succeed after changing the request to something the driver supports, so the
    // returned values must be compared.
    if (format.fmt.pix.pixelformat != fourcc || format.fmt.pix.width != 640 ||
        format.fmt.pix.height != 480) {
        return -EINVAL;
    }
    // sizeimage is the most a frame can take, 614400 bytes for unpadded YUYV (640 x 480 x 2).
    // Compressed frames are usually shorter, hence the second resize to what read returned.
    frame->resize(format.fmt.pix.sizeimage);
    ssize_t got;
    do {
        got = read(device.Fd(), frame->data(), frame->size());
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        return -errno;
    }
    frame->resize(std::size_t(got));
    return 0;
}

std::uint32_t CurrentPixelFormat(const std::string& node) {
    Device device(node);
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (device.Fd() < 0 || Ioctl(device.Fd(), VIDIOC_G_FMT, &format) != 0) {
        return 0;
    }
    return format.fmt.pix.pixelformat;
}

BusyDevice::BusyDevice(const std::string& node) {
    fd_ = open(node.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) {
        error_ = -errno;
        return;
    }
    v4l2_requestbuffers request{};
    request.count = 2;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    // If this fails the descriptor stays open, and the destructor closes it.
    error_ = Ioctl(fd_, VIDIOC_REQBUFS, &request);
}

BusyDevice::~BusyDevice() {
    if (fd_ < 0) {
        return;
    }
    // A count of 0, left by the zero initialisation, asks the driver to free the buffers.
    v4l2_requestbuffers request{};
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    Ioctl(fd_, VIDIOC_REQBUFS, &request);
    close(fd_);
}

// system returns a wait status, not an exit code: a command exiting with 1 gives 256 on Linux,
// decoded here to 1. A command killed by a signal gives -1.
int RunCommand(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
