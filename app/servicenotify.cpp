/*
 * Reports the capture's state to the service manager from timers on the event loop. The
 * constructor only prepares the timers; once the loop runs, a single shot sends readiness with the
 * first status line and starts the periodic timers. From then on the provider is polled each
 * second, its answer is put into words, and the line is sent when it differs from the last one.
 * Stopping ends the timers before it sends the final message.
 */
#include "servicenotify.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <systemd/sd-daemon.h>

namespace {

using std::chrono::system_clock;

std::string DeviceName(const ServiceStatus& status) {
    return status.device.empty() ? "the first camera" : status.device;
}

// "12:00:01" for a moment today, "2026-12-14 12:00:01" for an earlier day (local time).
std::string ClockTime(system_clock::time_point when, system_clock::time_point now) {
    const std::time_t whenTime = system_clock::to_time_t(when);
    const std::time_t nowTime = system_clock::to_time_t(now);
    std::tm whenParts{};
    std::tm nowParts{};
    localtime_r(&whenTime, &whenParts);
    localtime_r(&nowTime, &nowParts);
    // The day of the year alone is not enough: 14 December has the same tm_yday in 2025 and 2026.
    const bool today =
        whenParts.tm_year == nowParts.tm_year && whenParts.tm_yday == nowParts.tm_yday;
    char text[32];
    std::strftime(text, sizeof text, today ? "%H:%M:%S" : "%Y-%m-%d %H:%M:%S", &whenParts);
    return text;
}

// "30 snapshots a second", "1 snapshot a second", "a snapshot every 4 seconds"; empty when the
// rate is not known.
std::string RateText(double perSecond) {
    // Written as a negation so that NaN also counts as not known.
    if (!(perSecond > 0)) {
        return "";
    }
    // From 0.75 up the rounded count is at least 1. Slower rates could round to 0, so they are
    // told as an interval: 0.25 becomes "every 4 seconds".
    if (perSecond >= 0.75) {
        const long count = std::lround(perSecond);
        return std::to_string(count) + (count == 1 ? " snapshot a second" : " snapshots a second");
    }
    const long seconds = std::lround(1 / perSecond);
    return "a snapshot every " + std::to_string(seconds) + " seconds";
}

// Sends one notification; the service manager not listening changes nothing for the program.
void Notify(const std::string& state) {
    // The 0 keeps NOTIFY_SOCKET in the environment, which the later notifications need.
    [[maybe_unused]] const int sent = sd_notify(0, state.c_str());
}

} // namespace

std::string StatusText(const ServiceStatus& status, system_clock::time_point now) {
    switch (status.state) {
    case ServiceStatus::Capturing:
        break;
    case ServiceStatus::Waiting:
        return status.device.empty()
                   ? "no camera yet, looking for one every second"
                   : "camera " + status.device + " not there yet, looking for it every second";
    case ServiceStatus::Gone:
        return "camera " + DeviceName(status) + " gone since " + ClockTime(status.goneSince, now) +
               ", waiting for it";
    case ServiceStatus::NoUsableFormat:
        return "camera " + DeviceName(status) +
               " offers no picture format the program can convert (unknown compression)";
    }
    // A failed save comes before a stall and the rate, so the line does not claim that snapshots
    // are being written.
    if (!status.saveError.empty()) {
        return "cannot write " + status.snapshotPath + ": " + status.saveError;
    }
    if (!status.stall.empty()) {
        return "camera " + DeviceName(status) + ": " + status.stall;
    }
    const std::string rate = RateText(status.snapshotsPerSecond);
    return "writing " + (rate.empty() ? std::string("snapshots") : rate) + " from " +
           DeviceName(status) + " to " + status.snapshotPath;
}

ServiceNotifier::ServiceNotifier(Provider provider, EventLoop& loop)
    : provider_(std::move(provider)), readyTimer_([this] { Ready(); }, loop),
      statusTimer_([this] { RefreshStatus(); }, loop),
      watchdogTimer_([] { Notify("WATCHDOG=1"); }, loop) {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    // Leaves enabled_ false and the timers unstarted, so Stopping sends nothing either.
    if (socket == nullptr || *socket == '\0') {
        return;
    }
    enabled_ = true;
    readyTimer_.SetSingleShot(true);
    readyTimer_.Start(std::chrono::milliseconds(0)); // once the loop runs
    statusTimer_.SetInterval(std::chrono::milliseconds(1000));

    std::uint64_t watchdogMicroseconds = 0;
    if (sd_watchdog_enabled(0, &watchdogMicroseconds) > 0 && watchdogMicroseconds > 0) {
        // Dividing by 2000 halves the interval and turns it into milliseconds: 30000000 becomes
        // 15000. The minimum of 1 matters because Ready takes an interval of 0 for no watchdog.
        watchdogTimer_.SetInterval(
            std::chrono::milliseconds(std::max<std::uint64_t>(1, watchdogMicroseconds / 2000)));
    }
}

void ServiceNotifier::Ready() {
    lastStatus_ = StatusText(provider_());
    Notify("READY=1\nSTATUS=" + lastStatus_);
    statusTimer_.Start();
    if (watchdogTimer_.Interval().count() > 0) {
        // Sent at once, as the timer first fires only after a full interval.
        Notify("WATCHDOG=1");
        watchdogTimer_.Start();
    }
}

void ServiceNotifier::RefreshStatus() {
    std::string text = StatusText(provider_());
    if (text != lastStatus_) {
        lastStatus_ = std::move(text);
        Notify("STATUS=" + lastStatus_);
    }
}

void ServiceNotifier::Stopping() {
    if (!enabled_) {
        return;
    }
    // Makes a second call do nothing.
    enabled_ = false;
    readyTimer_.Stop();
    statusTimer_.Stop();
    watchdogTimer_.Stop();
    Notify("STOPPING=1\nSTATUS=stopping");
}
