#include "startup.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>

#include "capturesources.h"
#include "options.h"
#include "snapshotfile.h"
#include "sourcelist.h"
#include "v4l2controls.h"
#include "v4l2formats.h"
#include "virtualcamera.h"

namespace {

int signalSocket[2] = {-1, -1};

void OnTerminationSignal(int) {
    const int saved = errno;
    const char byte = 1;
    // The socket does not block: when it is full, bytes enough are already waiting to end the
    // event loop, and this one is not needed (EAGAIN).
    [[maybe_unused]] const ssize_t written = write(signalSocket[0], &byte, 1);
    errno = saved;
}

void OnToolkitMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type != QtCriticalMsg && type != QtFatalMsg) {
        return;
    }
    for (const QString& line : message.split(QLatin1Char('\n'))) {
        std::fprintf(stderr, "vistrel: %s\n", line.toUtf8().constData());
    }
}

bool HasPlatformArgument(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) {
            return true;
        }
    }
    return false;
}

bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

} // namespace

void QuietToolkitMessages() {
    const char* asked = std::getenv("VISTREL_QT_MESSAGES");
    if (IsSet("QT_LOGGING_RULES") || (asked != nullptr && std::strcmp(asked, "1") == 0)) {
        return;
    }
    qInstallMessageHandler(OnToolkitMessage);
}

void UseOffscreenWithoutDisplay(int argc, char** argv) {
    if (IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY") || IsSet("QT_QPA_PLATFORM") ||
        HasPlatformArgument(argc, argv)) {
        return;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::fputs("vistrel: no display found; running without a window\n", stderr);
}

namespace {

// Lists the camera's controls (--list-controls), or sets the ones given with --control on it
// once now, so that a name the camera does not have or a value it does not take stops the
// program at start rather than at every open. The camera is the named device, else the first
// capture device there is; without any, --control waits for one. The exit status when the
// program must stop now, else -1.
int CheckCameraControls(const Options& options, const std::vector<std::string>& settings) {
    std::string device = options.device;
    if (device.empty()) {
        const std::vector<std::string> devices = ListSources();
        if (devices.empty()) {
            if (!options.listControls) {
                return -1;
            }
            std::fputs("vistrel: no camera found (no video capture device in /dev)\n", stderr);
            return 1;
        }
        device = devices.front();
    }
    if (IsVirtualCameraDevice(device)) {
        std::fprintf(stderr, "vistrel: %s: the virtual camera has no controls\n", device.c_str());
        return options.listControls ? 1 : 2;
    }
    const int fd = ::open(device.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "vistrel: %s: %s\n", device.c_str(), V4L2ErrorMessage(-errno).c_str());
        return 1;
    }
    std::string text;
    int result = 0;
    if (options.listControls) {
        result = ListControls(fd, &text);
        if (result == 0) {
            std::fputs(text.c_str(), stdout);
        } else {
            text = std::string("cannot read the camera's controls: ") + std::strerror(-result);
        }
    } else {
        std::vector<V4L2ControlSetting> controls;
        for (const std::string& setting : settings) {
            V4L2ControlSetting control;
            ParseControlSetting(setting, &control);
            controls.push_back(control);
        }
        result = ApplyControls(fd, controls, &text);
    }
    ::close(fd);
    if (result < 0) {
        std::fprintf(stderr, "vistrel: %s: %s\n", device.c_str(), text.c_str());
        return options.listControls ? 1 : 2;
    }
    return options.listControls ? 0 : -1;
}

} // namespace

StartUp ApplyCommandLine(int argc, char** argv) {
    const Options options = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    StartUp start;
    switch (options.action) {
    case Options::Help:
        std::fputs(UsageText().c_str(), stdout);
        start.exitStatus = 0;
        return start;
    case Options::Version:
        std::printf("vistrel %s\n", VISTREL_VERSION);
        start.exitStatus = 0;
        return start;
    case Options::Error:
        std::fprintf(stderr, "vistrel: %s\n%s", options.error.c_str(), UsageText().c_str());
        start.exitStatus = 2;
        return start;
    case Options::Run:
        break;
    }

    if (!options.device.empty()) {
        std::string reason;
        if (CheckCaptureSource(options.device, &reason) != 0) {
            std::fprintf(stderr, "vistrel: %s: %s\n", options.device.c_str(), reason.c_str());
            start.exitStatus = 1;
            return start;
        }
        start.device = options.device;
    }
    CaptureSourceSettings sources;
    sources.device = options.device;
    for (const ControlSetting& control : options.controls) {
        sources.controls.push_back(control.name + "=" + control.value);
    }
    SetCaptureSourceSettings(sources);
    if (options.listControls || !options.controls.empty()) {
        if (const int status = CheckCameraControls(options, sources.controls); status >= 0) {
            start.exitStatus = status;
            return start;
        }
    }

    if (!options.output.empty()) {
        start.settings.SnapshotFile = options.output;
    }
    start.settings.Caption = options.caption;
    start.settings.Mirror = options.mirror != (options.rotate == 180);
    start.settings.Flip = options.flip != (options.rotate == 180);
    start.settings.MaxRate = options.maxRate;
    const std::string snapshot = MapDrivePath(start.settings.SnapshotFile);
    if (std::string reason; CheckSnapshotTarget(snapshot, &reason) != 0) {
        // Named as given: "c:" maps to no name at all.
        const std::string& named = options.output.empty() ? snapshot : options.output;
        std::fprintf(stderr, "vistrel: %s: %s\n", named.c_str(), reason.c_str());
        start.exitStatus = 1;
        return start;
    }
    RemoveStaleTemporaryFiles(snapshot);
    return start;
}

void CatchTerminationSignals() {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalSocket) != 0) {
        std::perror("vistrel: socketpair");
        return;
    }
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        // Whoever started us with SIGHUP ignored (nohup) wants the program to outlive its
        // terminal.
        struct sigaction previous {};
        if (signal == SIGHUP && sigaction(SIGHUP, nullptr, &previous) == 0 &&
            previous.sa_handler == SIG_IGN) {
            continue;
        }
        sigaction(signal, &action, nullptr);
    }
}

void QuitOnTerminationSignals() {
    if (signalSocket[1] < 0) {
        return;
    }
    // A signal caught before the event loop runs is waiting in the socket and ends it at once.
    QCoreApplication* application = QCoreApplication::instance();
    auto* notifier = new QSocketNotifier(signalSocket[1], QSocketNotifier::Read, application);
    QObject::connect(notifier, &QSocketNotifier::activated, application, [] {
        char bytes[256];
        while (read(signalSocket[1], bytes, sizeof bytes) > 0) {
        }
        QCoreApplication::quit();
    });
}

ServiceNotifier::Provider CaptureStatus(const TForm1& form, const std::string& device) {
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
        status.state = form.WaitingForCamera()    ? ServiceStatus::Waiting
                       : form.FCodec == vcUnknown ? ServiceStatus::NoUsableFormat
                                                  : ServiceStatus::Capturing;
        if (CaptureSourceStatus source; capGetSourceStatus(form.FCapHandle, &source)) {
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
        return status;
    };
}
