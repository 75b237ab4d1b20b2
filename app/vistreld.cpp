// The headless program: the capture without a window, for services.
#include <memory>

#include "captureform.h"
#include "eventloop.h"
#include "servicenotify.h"
#include "startup.h"

int main(int argc, char* argv[]) {
    CatchTerminationSignals();
    const StartUp start = ApplyCommandLine(argc, argv);
    if (start.exitStatus >= 0) {
        return start.exitStatus;
    }
    EventLoop& loop = MainLoop();
    QuitOnTerminationSignals([&loop] { loop.Quit(0); });
    const auto form = std::make_unique<CaptureForm>(start.settings); // megabytes: not on the stack
    form->FormCreate();
    ServiceNotifier notifier(CaptureStatus(*form, start.device));
    const int status = loop.Run();
    notifier.Stopping();
    return status;
}
