#include "startup.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "cameracontrols.h"
#include "capturesources.h"
#include "options.h"
#include "programname.h"
#include "snapshotfile.h"
#include "snapshotlock.h"
#include "virtualcamera.h"

namespace {

// A device path whose node is missing or gone now may come (back) at any time.
bool NotThereYet(const std::string& device, int result) {
    return !IsVirtualCameraDevice(device) &&
           (result == -ENOENT || result == -ENODEV || result == -ENXIO);
}

// Lists the camera's controls (--list-controls), or sets the ones given with --control on it
// once now, so that a name the camera does not have or a value it does not take stops the
// program at start rather than at every open. The camera is the named device, else the first
// capture device there is; without any, --control waits for one. The exit status when the
// program must stop now, else -1.
int CheckControls(const Options& options) {
    std::string text;
    if (options.listControls) {
        if (ListCameraControls(options.device, &text) == ControlsResult::Done) {
            std::fputs(text.c_str(), stdout);
            return 0;
        }
        Say(text);
        return 1;
    }
    const ControlsResult result = CheckCameraControls(options.device, options.controls, &text);
    if (result == ControlsResult::Done || result == ControlsResult::NotThere) {
        return -1; // a camera not there yet is checked at every open once it is
    }
    Say(text);
    return result == ControlsResult::Failed ? 1 : 2;
}

} // namespace

StartUp ApplyCommandLine(int argc, char** argv) {
    const Options options = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    StartUp start;
    SetProgramName(argc > 0 ? argv[0] : "");
    const std::string& program = ProgramName();
    switch (options.action) {
    case Options::Help:
        std::fputs(UsageText(program).c_str(), stdout);
        start.exitStatus = 0;
        return start;
    case Options::Version:
        std::printf("%s %s\n", program.c_str(), VISTREL_VERSION);
        start.exitStatus = 0;
        return start;
    case Options::Error:
        Say(options.error);
        std::fprintf(stderr, "Try '%s --help' for more information.\n", program.c_str());
        start.exitStatus = 2;
        return start;
    case Options::Run:
        break;
    }

    if (!options.output.empty()) {
        start.settings.SnapshotFile = options.output;
    }
    start.settings.Caption = options.caption;
    start.settings.Mirror = options.mirror != (options.rotate == 180);
    start.settings.Flip = options.flip != (options.rotate == 180);
    start.settings.MaxRate = options.maxRate;
    // The snapshot file first: a second program asked to write it stops here, before it opens
    // (and finds busy) the camera the first one holds.
    if (!options.listControls) {
        const std::string snapshot = MapDrivePath(start.settings.SnapshotFile);
        // Named as given: "c:" maps to no name at all.
        const std::string& named = options.output.empty() ? snapshot : options.output;
        if (std::string reason; CheckSnapshotTarget(snapshot, &reason) != 0) {
            Say(named + ": " + reason);
            // A status of its own: a service manager told of it does not start the program again
            // and again for a path that a restart cannot mend.
            start.exitStatus = SnapshotTargetUnusableStatus;
            return start;
        }
        // Before the temporary files are cleared away: they may be another writer's.
        if (pid_t holder = 0; const int locked = LockSnapshotFile(snapshot, &start.lock, &holder)) {
            Say(named + ": " + SnapshotLockRefusal(locked, holder, snapshot));
            start.exitStatus = locked == -EBUSY ? 1 : SnapshotTargetUnusableStatus;
            return start;
        }
        RemoveStaleTemporaryFiles(snapshot);
    }

    if (!options.device.empty()) {
        std::string reason;
        if (const int result = CheckCaptureSource(options.device, &reason); result != 0) {
            if (!NotThereYet(options.device, result)) {
                Say(options.device + ": " + reason);
                start.exitStatus = 1;
                return start;
            }
            // A name that is no path ("video0", "libcamera") never comes: what was meant?
            if (std::string why; !DeviceMayComeLater(options.device, &why)) {
                Say(options.device + ": " + why);
                start.exitStatus = 2;
                return start;
            }
            // A camera plugged in later, or whose udev name comes late, is waited for; only
            // listing its controls says at once that it is not there (CheckControls).
            if (!options.listControls) {
                Say(options.device + ": not there yet, looking for it every second");
                capNoteConnectFailureTold(options.device + ": " + reason);
            }
        }
        start.device = options.device;
    }
    SetCaptureSourceSettings({.device = options.device, .controls = options.controls});
    if (const int status = CheckControls(options); status >= 0) {
        start.exitStatus = status;
        return start;
    }

    return start;
}

void CatchTerminationSignals() {
    SignalWatch::Block({SIGTERM, SIGINT, SIGHUP});
}

void QuitOnTerminationSignals(std::function<void()> quit) {
    // Lives as long as the program.
    static SignalWatch* watch = nullptr;
    delete watch;
    watch = new SignalWatch([quit = std::move(quit)](int) { quit(); });
}

ServiceNotifier::Provider CaptureStatus(const CaptureForm& form, const std::string& device) {
    std::error_code error;
    std::string path = std::filesystem::absolute(form.SnapshotPath(), error).lexically_normal();
    if (error) {
        path = form.SnapshotPath();
    }
    // Polled about once a second: the rate is the snapshots written since the last poll.
    auto lastCount = std::make_shared<std::uint64_t>(form.SnapshotsWritten());
    auto lastTime =
        std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    return [&form, device, path, lastCount, lastTime] {
        ServiceStatus status;
        status.device = device;
        status.snapshotPath = path;
        status.state = form.WaitingForCamera()     ? ServiceStatus::Waiting
                       : form.Codec() == vcUnknown ? ServiceStatus::NoUsableFormat
                                                   : ServiceStatus::Capturing;
        if (CaptureSourceStatus source; capGetSourceStatus(form.CapHandle(), &source)) {
            if (!source.device.empty()) {
                status.device = source.device; // the camera taken, also when none was named
            }
            if (source.state == CaptureSourceStatus::Gone) {
                status.state = ServiceStatus::Gone;
                status.goneSince = source.goneSince;
            }
        }
        const auto now = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(now - *lastTime).count();
        if (seconds > 0.5) {
            status.snapshotsPerSecond = double(form.SnapshotsWritten() - *lastCount) / seconds;
        }
        *lastCount = form.SnapshotsWritten();
        *lastTime = now;
        status.saveError = form.SaveError();
        status.stall = form.StallText();
        return status;
    };
}
