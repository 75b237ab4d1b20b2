// Cameras driven through libcamera: Raspberry Pi camera modules and other cameras that only
// libcamera can drive ("libcamera:" for the first camera it lists, "libcamera:ID" for one by
// its id). Frames come as the V4L2 camera's do: 640 x 480 in one of the program's layouts as
// they are, any other mode decoded or converted and scaled to 640 x 480 frames.
// The camera itself is in the libcamera plug-in (libcameraplugin.h), loaded at the first call
// of one of these functions. Without it (a build without libcamera, or the plug-in not
// installed) they say in one line that the program cannot open such a device, and list none.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cameracontrols.h"
#include "framesource.h"

// True when the libcamera plug-in is there and loads.
bool HaveLibcameraSupport();

// The source for a "libcamera:..." device string, not yet opened, with the camera controls
// (libcamera's names) to set at every start; null with `reason` set when the program has no
// libcamera support. The controls' check and list for such a device, LibcameraCheckControls
// and LibcameraListControls, are declared in cameracontrols.h.
std::unique_ptr<FrameSource> MakeLibcameraSource(const std::string& device,
                                                 const std::vector<ControlSetting>& controls,
                                                 std::string* reason);

// The device strings of the cameras libcamera lists that the V4L2 nodes `v4l2Nodes` (device
// paths) do not reach already: every camera but a UVC camera whose node is among them. None
// without libcamera support, or when libcamera cannot start.
std::vector<std::string> ListLibcameraSources(const std::vector<std::string>& v4l2Nodes);
