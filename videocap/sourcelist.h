// The capture sources driver indexes reach, and making and opening a source from a device
// string.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "cameracontrols.h"
#include "framesource.h"

// Which capture source to take, and how to set it up.
struct SourceSettings {
    // "/dev/videoN", a /dev/v4l/by-id name, "virtual:FOURCC", "libcamera:" or "libcamera:ID";
    // "" for the first usable camera.
    std::string device = {};
    // Camera controls to set, in the order given; the camera sets them after every open.
    std::vector<ControlSetting> controls = {};
};

// Device strings of driver 0, 1, ...: the device `named` (if any), then the
// V4L2 video-capture nodes /dev/videoN by number (nodes that only carry metadata, or only
// output, are skipped; nodes that cannot be opened are kept, so that connecting tells why);
// with none named, then the cameras libcamera lists that those nodes do not reach already
// ("libcamera:ID"; ListLibcameraSources).
std::vector<std::string> ListSources(const std::string& named = "");

// A source for "virtual:...", "libcamera:..." or a V4L2 device path, not yet opened, that sets
// `controls` after every open; null with `reason` set for a malformed virtual device string,
// controls for the virtual camera, which has none, or a libcamera device in a build without
// libcamera.
std::unique_ptr<FrameSource> MakeSource(const std::string& device,
                                        const std::vector<ControlSetting>& controls,
                                        std::string* reason);

// Opens driver `index` of ListSources(). With no device named in the settings, driver 0 is the
// first node that opens with a format the program knows, else the first node that opens at
// all. The open source, or null with `failures` holding what went wrong, one user-readable line
// each ("/dev/video0: ...", or why there was nothing to open).
std::unique_ptr<FrameSource> OpenSource(std::size_t index, const SourceSettings& settings,
                                        std::vector<std::string>* failures);

// Opens the first of `devices` that opens with a format the program knows, else the first that
// opens at all. The open source, or null with `failures` holding one line per device that could
// not be opened.
std::unique_ptr<FrameSource> OpenFirstUsable(const std::vector<std::string>& devices,
                                             std::vector<std::string>* failures,
                                             const std::vector<ControlSetting>& controls = {});
