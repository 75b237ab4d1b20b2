#include <QApplication>
#include <QIcon>

#include "Unit1.h"
#include "startup.h"

int main(int argc, char* argv[]) {
    CatchTerminationSignals();
    UseOffscreenWithoutDisplay(argc, argv);
    QApplication application(argc, argv);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/vistrel.png")));
    if (const int status = ApplyCommandLine(argc, argv); status >= 0) {
        return status;
    }
    QuitOnTerminationSignals();
    TForm1 form(CommandLineSettings());
    form.show();
    return application.exec();
}
