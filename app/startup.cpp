#include "startup.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>

#include "capturesources.h"
#include "options.h"
#include "snapshotfile.h"

namespace {

TForm1Settings settings;
int signalSocket[2] = {-1, -1};

void OnTerminationSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(signalSocket[0], &byte, 1);
    errno = saved;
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

void UseOffscreenWithoutDisplay(int argc, char** argv) {
    if (IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY") || IsSet("QT_QPA_PLATFORM") ||
        HasPlatformArgument(argc, argv)) {
        return;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::fputs("vistrel: no display found; running without a window\n", stderr);
}

int ApplyCommandLine(int argc, char** argv) {
    const Options options = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    switch (options.action) {
    case Options::Help:
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    case Options::Version:
        std::printf("vistrel %s\n", VISTREL_VERSION);
        return 0;
    case Options::Error:
        std::fprintf(stderr, "vistrel: %s\n%s", options.error.c_str(), UsageText().c_str());
        return 2;
    case Options::Run:
        break;
    }

    if (!options.device.empty()) {
        std::string reason;
        if (CheckCaptureSource(options.device, &reason) != 0) {
            std::fprintf(stderr, "vistrel: %s: %s\n", options.device.c_str(), reason.c_str());
            return 1;
        }
        SetCaptureSourceSettings({.device = options.device});
    }

    if (!options.output.empty()) {
        settings.SnapshotFile = options.output;
    }
    RemoveStaleTemporaryFiles(MapDrivePath(settings.SnapshotFile));
    return -1;
}

TForm1Settings CommandLineSettings() {
    return settings;
}

void CatchTerminationSignals() {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalSocket) != 0) {
        std::perror("vistrel: socketpair");
        return;
    }
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        sigaction(signal, &action, nullptr);
    }
}

void QuitOnTerminationSignals() {
    if (signalSocket[1] < 0) {
        return;
    }
    // A signal caught before the event loop runs is waiting in the socket and ends it at once.
    auto* notifier = new QSocketNotifier(signalSocket[1], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
        char byte;
        [[maybe_unused]] const ssize_t got = read(signalSocket[1], &byte, 1);
        QApplication::quit();
    });
}
