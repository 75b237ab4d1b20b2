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

#include "options.h"
#include "snapshotfile.h"
#include "vfw.h"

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
        if (capCheckSource(options.device, &reason) != 0) {
            std::fprintf(stderr, "vistrel: %s: %s\n", options.device.c_str(), reason.c_str());
            start.exitStatus = 1;
            return start;
        }
        capSetCommandLineSource(options.device);
        start.device = options.device;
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
        std::fprintf(stderr, "vistrel: %s: %s\n", snapshot.c_str(), reason.c_str());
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
