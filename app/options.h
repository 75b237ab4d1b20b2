// The command line.
#pragma once

#include <string>
#include <vector>

#include "cameracontrols.h"

struct Options {
    enum Action { Run, Help, Version, Error };
    Action action = Run;
    std::string device;  // empty: the first V4L2 capture device
    std::string output;  // empty: the default snapshot file
    std::string caption; // strftime format of the text in the strip; empty: no text
    int rotate = 0;      // 0 or 180 degrees
    bool mirror = false; // left and right swapped
    bool flip = false;   // top and bottom swapped
    std::vector<ControlSetting> controls; // in the order given
    bool listControls = false;            // print the camera's controls and exit
    double maxRate = 0;                   // snapshots per second at most; 0: every frame
    std::string error;                    // for Error: one line, without the program name
};

// Parses the arguments that remain after the toolkit took its own (argv[0] excluded).
Options ParseCommandLine(const std::vector<std::string>& args);

// The usage of `program` ("vistrel", the window program, or "vistreld", the headless one).
std::string UsageText(const std::string& program = "vistrel");
