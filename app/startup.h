// What the program does around its window: the command line, a missing display, and the
// service manager's stop signals.
#pragma once

#include "Unit1.h"

// Without any display to show a window on, runs the window offscreen (and says so once).
void UseOffscreenWithoutDisplay(int argc, char** argv);

// Handles help, version, bad arguments and an unusable --device, configures the capture source
// and the snapshot file, and removes temporary files an earlier run left beside it. Returns the
// exit status when the program must stop now, else -1.
int ApplyCommandLine(int argc, char** argv);

// The window's settings from the command line given to ApplyCommandLine.
TForm1Settings CommandLineSettings();

// SIGTERM, SIGINT and SIGHUP end the program normally: caught from the very start, they end the
// event loop once QuitOnTerminationSignals has connected them to it.
void CatchTerminationSignals();
void QuitOnTerminationSignals();
