// What the program does around its window: the command line, a missing display, the toolkit's
// own messages, and the service manager's stop signals.
#pragma once

#include <string>

#include "Unit1.h"
#include "servicenotify.h"

// Keeps the toolkit's debug, info and warning messages off stderr, so that a service's log
// holds only the program's own lines; critical and fatal ones are still told. Setting
// VISTREL_QT_MESSAGES=1 or QT_LOGGING_RULES lets all of them through as the toolkit prints them.
// Call first, before the application object exists.
void QuietToolkitMessages();

// Without any display to show a window on, runs the window offscreen (and says so once).
void UseOffscreenWithoutDisplay(int argc, char** argv);

// What the command line asks for.
struct StartUp {
    int exitStatus = -1;     // 0 or more: stop now with this status (help, version, an error)
    TForm1Settings settings; // the window's settings, when it runs
    std::string device;      // the capture source named on the command line; empty: the first
};

// Handles help, version, bad arguments, an unusable --device and a snapshot folder the program
// cannot write, configures the capture source, and removes temporary files an earlier run left
// beside the snapshot.
StartUp ApplyCommandLine(int argc, char** argv);

// SIGTERM, SIGINT and SIGHUP end the program normally: caught from the very start, they end the
// event loop once QuitOnTerminationSignals has connected them to it. A SIGHUP ignored when the
// program starts (as under nohup) stays ignored. However many signals come, the handler never
// blocks.
void CatchTerminationSignals();
void QuitOnTerminationSignals();

// The capture's state for the service manager, as far as the window tells it, for the capture
// source named on the command line (empty: the first camera).
ServiceNotifier::Provider CaptureStatus(const TForm1& form, const std::string& device);
