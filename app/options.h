// The command line.
#pragma once

#include <string>
#include <vector>

struct Options {
    enum Action { Run, Help, Version, Error };
    Action action = Run;
    std::string device; // empty: the first V4L2 capture device
    std::string output; // empty: the default snapshot file
    std::string error;  // for Error: one line, without the program name
};

// Parses the arguments that remain after the toolkit took its own (argv[0] excluded).
Options ParseCommandLine(const std::vector<std::string>& args);

std::string UsageText();
