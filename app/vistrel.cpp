// The window program: the capture with its preview in a window.
#include <cstdio>
#include <memory>

#include <QApplication>
#include <QIcon>

#include "Unit1.h"
#include "programname.h"
#include "servicenotify.h"
#include "startup.h"
#include "windowstart.h"

int main(int argc, char* argv[]) {
    CatchTerminationSignals();
    QuietToolkitMessages();
    const bool offscreen = UseOffscreenWithoutDisplay(argc, argv);
    QApplication application(argc, argv);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/vistrel.png")));
    // Needs the QApplication above: it removes the Qt options from argc and argv, and the parser
    // would refuse a "-platform" left there.
    const StartUp start = ApplyCommandLine(argc, argv);
    if (start.exitStatus >= 0) {
        return start.exitStatus;
    }
    // Told only now, so that --help and --version print nothing extra.
    if (offscreen) {
        Say("no display found; running without a window");
    }
    RunMainLoopInToolkit();
    QuitOnTerminationSignals([] { QCoreApplication::quit(); });
    const auto form = std::make_unique<TForm1>(start.settings); // megabytes: not on the stack
    form->show();
    // Declared after the form, so it is destroyed first: its provider holds a reference to the
    // form.
    ServiceNotifier notifier(CaptureStatus(*form, start.device));
    const int status = application.exec();
    notifier.Stopping();
    return status;
}
