// The program's name at the head of its messages on stderr: "vistreld" for the headless
// program, "vistrel" for the window program (and anything else, such as a test). Every part
// of the program, the libcamera plug-in included, tells its lines through Say.
#pragma once

#include <string>
#include <string_view>

// Takes the name from the program's argv[0] ("/usr/bin/vistreld"). Until it is called the name
// comes from the name the process was started under, which is the same for the programs and
// their plug-in. Call it from main, before any thread exists.
void SetProgramName(std::string_view argv0);

// "vistreld" or "vistrel".
const std::string& ProgramName();

// `line` as told: "vistreld: " + line + "\n".
std::string MessageLine(std::string_view line);

// Writes MessageLine(line) on stderr, in one write.
void Say(std::string_view line);

// Says `line` unless it was said before in this process: a camera opened more than once (a
// check at start, a reopening after an unplug) tells each thing about itself once.
void SayOnce(std::string_view line);
