/*
 * Prepares the toolkit for the window program and ties the two event loops together. The message
 * handler and the platform choice must be set before the application object is created, as it
 * reads the platform then; RunMainLoopInToolkit needs that object to exist, since its notifier
 * belongs to it.
 */
#include "windowstart.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <QCoreApplication>
#include <QSocketNotifier>

#include "eventloop.h"
#include "programname.h"

namespace {

void OnToolkitMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type != QtCriticalMsg && type != QtFatalMsg) {
        return;
    }
    // A message of several lines is told line by line.
    for (const QString& line : message.split(QLatin1Char('\n'))) {
        Say(line.toStdString());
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

// A variable set to an empty value counts as not set.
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

bool UseOffscreenWithoutDisplay(int argc, char** argv) {
    if (IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY") || IsSet("QT_QPA_PLATFORM") ||
        HasPlatformArgument(argc, argv)) {
        return false;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return true;
}

void RunMainLoopInToolkit() {
    auto* notifier =
        new QSocketNotifier(MainLoop().Fd(), QSocketNotifier::Read, QCoreApplication::instance());
    // The zero timeout keeps Dispatch from waiting, which would freeze the window.
    QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                     [] { MainLoop().Dispatch(std::chrono::milliseconds(0)); });
}
