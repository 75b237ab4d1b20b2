// Telling a service manager (systemd, Type=notify) how the program is doing: that it is ready,
// that its event loop is alive (the watchdog), a line of status, and that it is stopping.
// Without NOTIFY_SOCKET in the environment none of it happens.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "eventloop.h"

// What the capture is doing, as far as a person reading the service's status cares.
struct ServiceStatus {
    enum State {
        Capturing,      // frames come and snapshots are written
        Waiting,        // no camera yet: looking for one
        Gone,           // the camera went away at goneSince: waiting for it to come back
        NoUsableFormat, // the camera offers no format the program converts
    };
    std::string device; // "/dev/video0", "virtual:YUY2"; empty: the first camera found
    State state = Capturing;
    std::chrono::system_clock::time_point goneSince; // for Gone
    double snapshotsPerSecond = 0;                   // 0: not known
    std::string snapshotPath;
    std::string saveError; // why the last save failed ("No space left on device"); empty: it worked
    std::string stall;     // why no snapshot was written for a while, while capturing; empty: none
};

// One line for `systemctl status`, such as "writing 30 snapshots a second from /dev/video0 to
// /var/lib/vistrel/webcam.jpg". `now` decides whether goneSince needs its date (not today).
std::string
StatusText(const ServiceStatus& status,
           std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Sends READY=1 when the event loop starts, WATCHDOG=1 from the event loop at half the interval
// the service manager asked for (only when it asked), the status line from `provider` about
// once a second when it changed, and STOPPING=1 when the program calls Stopping.
class ServiceNotifier {
  public:
    using Provider = std::function<ServiceStatus()>;
    explicit ServiceNotifier(Provider provider, EventLoop& loop = MainLoop());

    // The event loop has ended: the program is stopping.
    void Stopping();

  private:
    void Ready();
    void RefreshStatus();

    Provider provider_;
    bool enabled_ = false;
    Timer readyTimer_;
    Timer statusTimer_;
    Timer watchdogTimer_;
    std::string lastStatus_;
};
