// The main of the test programs that build windows: a Qt application without a display, running
// the program's own event loop inside its own as the window program does.
#include <QApplication>
#include <gtest/gtest.h>

#include "captureview.h"
#include "windowstart.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    RunMainLoopInToolkit();
    CaptureView::UseForCaptureWindows();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
