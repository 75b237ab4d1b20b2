/*
 * Runs the window program: termination signals are caught first, the toolkit takes its own
 * arguments before the command line is applied, and the form and its notifier then live on until
 * the event loop returns the exit status.
 */
#include <memory>

#include <QApplication>
#include <QIcon>

#include "Unit1.h"
#include "servicenotify.h"
#include "startup.h"

int main(int argc, char* argv[]) {
    CatchTerminationSignals();
    QuietToolkitMessages();
    UseOffscreenWithoutDisplay(argc, argv);
    QApplication application(argc, argv);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/vistrel.png")));
    const StartUp start = ApplyCommandLine(argc, argv);
    if (start.exitStatus >= 0) {
        return start.exitStatus;
    }
    QuitOnTerminationSignals();
    const auto form = std::make_unique<TForm1>(start.settings); // megabytes: not on the stack
    form->show();
    ServiceNotifier notifier(CaptureStatus(*form, start.device));
    return application.exec();
}
