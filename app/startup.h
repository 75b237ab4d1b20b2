// What the programs do around the capture: the command line, the service manager's stop
// signals and the capture's state for it.
#pragma once

#include <string>

#include <functional>

#include "captureform.h"
#include "servicenotify.h"
#include "snapshotlock.h"

// The exit status when the snapshot can never be written where the command line puts it (its
// folder missing or not writable, or something other than a file at its path or at its lock
// file's): 3, where a bad command line is 2 and other failures 1.
constexpr int SnapshotTargetUnusableStatus = 3;

// What the command line asks for.
struct StartUp {
    int exitStatus = -1;     // 0 or more: stop now with this status (help, version, an error)
    TForm1Settings settings; // the window's settings, when it runs
    std::string device;      // the capture source named on the command line; empty: the first
    SnapshotLock lock;       // held while the program writes the snapshot
};

// Handles help, version, bad arguments, an unusable --device and a snapshot folder the program
// cannot write, configures the capture source, takes the snapshot's lock (another program
// writing the same file stops this one, status 1), and removes temporary files an earlier run
// left beside the snapshot.
StartUp ApplyCommandLine(int argc, char** argv);

// SIGTERM, SIGINT and SIGHUP end the program normally: caught from the very start (blocked, and
// read from a signalfd), they call `quit` from the event loop once QuitOnTerminationSignals has
// connected them to it; a signal that came before waits until then. A SIGHUP ignored when the
// program starts (as under nohup) stays ignored. However many signals come, nothing blocks.
// Call CatchTerminationSignals first in main, before any thread exists.
void CatchTerminationSignals();
void QuitOnTerminationSignals(std::function<void()> quit);

// The capture's state for the service manager, as far as the window tells it, for the capture
// source named on the command line (empty: the first camera).
ServiceNotifier::Provider CaptureStatus(const CaptureForm& form, const std::string& device);
