// The libcamera plug-in: the libcamera camera lives in a module of its own,
// vistrel-libcamera.so, which the programs load only when a libcamera camera is wanted or
// looked for (libcamerasource.h), so that a program without it, as most users of USB cameras
// run it, neither links nor starts libcamera. The module and the programs come from one build:
// its one entry point hands out its functions only to the build it belongs to.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cameracontrols.h"
#include "framesource.h"

// The functions of libcamerasource.h and cameracontrols.h for libcamera cameras, as the
// module has them.
struct LibcameraPlugin {
    std::unique_ptr<FrameSource> (*makeSource)(const std::string& device,
                                               const std::vector<ControlSetting>& controls);
    std::vector<std::string> (*listSources)(const std::vector<std::string>& v4l2Nodes);
    ControlsResult (*checkControls)(const std::string& device,
                                    const std::vector<ControlSetting>& settings,
                                    std::string* reason);
    ControlsResult (*listControls)(const std::string& device, std::string* text);
};

// The module's entry point, by name.
inline constexpr const char* LibcameraPluginEntry = "vistrel_libcamera_plugin";

// The entry point: the module's functions when `build` is the build it was made in
// (VISTREL_BUILD_ID), else null.
extern "C" const LibcameraPlugin* vistrel_libcamera_plugin(const char* build);
