// The capture sources driver indexes reach, and making a source from a device string.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framesource.h"

// The source named on the command line ("" for none).
void SetCommandLineSource(const std::string& device);

// Device strings of driver 0, 1, ...: the command-line source, then the V4L2 video-capture
// nodes /dev/videoN by number (nodes that only carry metadata, or only output, are skipped;
// nodes that cannot be opened are kept, so that connecting tells why).
std::vector<std::string> ListSources();

// A source for "virtual:..." or a V4L2 device path, not yet opened; null with `reason` set
// for a malformed virtual device string.
std::unique_ptr<FrameSource> MakeSource(const std::string& device, std::string* reason);
