/*
 * Turns a driver index and a device string into an open capture source. ListSources builds the
 * list the index counts into, OpenSource picks from it, and MakeSource chooses the kind of source
 * by the form of the device string. Making and opening are separate steps; OpenDevice joins them
 * and turns a failure of either into a line of text. No list is kept between calls, so an index
 * can mean another camera once nodes come or go.
 */
#include "sourcelist.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "libcameramodes.h"
#include "libcamerasource.h"
#include "v4l2camera.h"
#include "v4l2controls.h"
#include "v4l2formats.h"
#include "virtualcamera.h"
#include "yuvconverts.h"

namespace {

// False only for a node that opens and says it cannot capture single-plane video.
bool MayCapture(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return true;
    }
    v4l2_capability cap{};
    const bool answered = ::ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0;
    ::close(fd);
    // A node that opens but does not answer the query is left out too, since cap then holds
    // nothing to judge by.
    return answered && V4L2Camera::CanCapture(cap);
}

// Makes and opens `device`: the open source, or null with a line on `failures`.
std::unique_ptr<FrameSource> OpenDevice(const std::string& device,
                                        const std::vector<ControlSetting>& controls,
                                        std::vector<std::string>* failures) {
    std::string reason;
    std::unique_ptr<FrameSource> source = MakeSource(device, controls, &reason);
    if (!source) {
        failures->push_back(device + ": " + reason);
        return nullptr;
    }
    // On failure the source is destroyed on return, so a caller never gets one that is made but
    // not open.
    if (const int result = source->Open(); result < 0) {
        failures->push_back(device + ": " + V4L2ErrorMessage(result));
        return nullptr;
    }
    return source;
}

bool IsKnownFormat(std::uint32_t compression) {
    return VideoCodecFromCompression(compression) != vcUnknown;
}

} // namespace

std::vector<std::string> ListSources(const std::string& named) {
    std::vector<std::string> sources;
    if (!named.empty()) {
        // The named device is not taken out of the walk below: with /dev/video2 named, it is
        // driver 0 and appears again at its place by number.
        sources.push_back(named);
    }
    std::vector<std::pair<long, std::string>> nodes;
    std::error_code error;
    // Given an error code, the iterator's constructor does not throw when /dev cannot be read; the
    // loop then has nothing to walk.
    for (const auto& entry : std::filesystem::directory_iterator("/dev", error)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("video") || name.size() == 5) {
            continue;
        }
        char* end = nullptr;
        const long number = std::strtol(name.c_str() + 5, &end, 10);
        // The whole rest of the name must be a number. The digit test is needed because strtol
        // also takes a sign or leading blanks, as in "video-1".
        if (*end == '\0' && name[5] >= '0' && name[5] <= '9') {
            nodes.emplace_back(number, entry.path().string());
        }
    }
    // Pairs compare by number first, so video2 comes before video10; sorted as text, the paths
    // would come the other way round.
    std::sort(nodes.begin(), nodes.end());
    for (const auto& node : nodes) {
        if (MayCapture(node.second)) {
            sources.push_back(node.second);
        }
    }
    if (named.empty()) {
        const std::vector<std::string> cameras = ListLibcameraSources(sources);
        sources.insert(sources.end(), cameras.begin(), cameras.end());
    }
    return sources;
}

std::unique_ptr<FrameSource> MakeSource(const std::string& device,
                                        const std::vector<ControlSetting>& controls,
                                        std::string* reason) {
    if (IsVirtualCameraDevice(device)) {
        if (!controls.empty()) {
            *reason = "the virtual camera has no controls";
            return nullptr;
        }
        VirtualCameraSettings settings;
        if (ParseVirtualCamera(device, &settings, reason) < 0) {
            return nullptr;
        }
        return std::make_unique<VirtualCamera>(device, settings);
    }
    if (IsLibcameraDevice(device)) {
        return MakeLibcameraSource(device, controls, reason);
    }
    auto camera = std::make_unique<V4L2Camera>(device);
    // The controls asked for, set again after every open: a camera that was unplugged comes
    // back with its own defaults.
    if (!controls.empty()) {
        // The hook holds its own copy of the controls because it runs long after this call
        // returns. Open runs it between setting the format and starting the stream, and a negative
        // result makes that open fail.
        camera->SetAfterOpen([controls](int fd, std::string* reason) {
            return ApplyControls(fd, controls, reason);
        });
    }
    return camera;
}

std::unique_ptr<FrameSource> OpenSource(std::size_t index, const SourceSettings& settings,
                                        std::vector<std::string>* failures) {
    failures->clear();
    const std::vector<std::string> sources = ListSources(settings.device);
    if (index >= sources.size()) {
        if (sources.empty()) {
            failures->push_back("no camera found (no video capture device in /dev)");
        } else {
            failures->push_back("there is no capture driver " + std::to_string(index) + " (" +
                                std::to_string(sources.size()) + " found)");
        }
        return nullptr;
    }
    // A named device or a later index is a definite choice: if it fails, no other camera is tried
    // in its place.
    if (index != 0 || !settings.device.empty()) {
        return OpenDevice(sources[index], settings.controls, failures);
    }
    return OpenFirstUsable(sources, failures, settings.controls);
}

std::unique_ptr<FrameSource> OpenFirstUsable(const std::vector<std::string>& devices,
                                             std::vector<std::string>* failures,
                                             const std::vector<ControlSetting>& controls) {
    failures->clear();
    // One of a format the program cannot convert only when no other opens, so that the
    // program can tell the user so.
    std::unique_ptr<FrameSource> fallback;
    for (const std::string& device : devices) {
        std::unique_ptr<FrameSource> source = OpenDevice(device, controls, failures);
        // Opening is not proof of a usable format: V4L2Camera::Open also succeeds when the camera
        // offers nothing the program can take.
        if (source && IsKnownFormat(source->Compression())) {
            failures->clear();
            return source;
        }
        // The first such source stays open while the remaining devices are tried; later ones are
        // dropped at the end of their turn.
        if (source && !fallback) {
            fallback = std::move(source);
        }
    }
    if (fallback) {
        failures->clear();
    }
    // With an empty device list this is null and failures is empty as well.
    return fallback;
}
