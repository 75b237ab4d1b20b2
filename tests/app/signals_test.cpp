// The stop signals: a burst of them never blocks the program, and a SIGHUP ignored at start
// (nohup) stays ignored.
#include <csignal>
#include <cstdlib>

#include <QCoreApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include "startup.h"

namespace {

void (*CurrentHandler(int signal))(int) {
    struct sigaction action {};
    sigaction(signal, nullptr, &action);
    return action.sa_handler;
}

// Nobody reads the signal socket before the event loop runs: thousands of signals must not
// fill it up and block the handler (and with it the only thread), and the event loop still
// ends at once.
TEST(TerminationSignals, ABurstBeforeTheEventLoopNeverBlocks) {
    CatchTerminationSignals();
    for (int i = 0; i < 5000; ++i) {
        std::raise(i % 2 ? SIGTERM : SIGINT);
    }
    int argc = 1;
    char name[] = "app_signal_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    QuitOnTerminationSignals();
    QTimer::singleShot(10000, &application, [] { QCoreApplication::exit(1); });
    EXPECT_EQ(application.exec(), 0) << "the signals did not end the event loop";
}

TEST(TerminationSignals, HangupIgnoredAtStartStaysIgnored) {
    std::signal(SIGHUP, SIG_IGN);
    CatchTerminationSignals();
    EXPECT_EQ(CurrentHandler(SIGHUP), SIG_IGN);
    EXPECT_NE(CurrentHandler(SIGTERM), SIG_DFL);
}

TEST(TerminationSignals, HangupIsCaughtOtherwise) {
    std::signal(SIGHUP, SIG_DFL);
    CatchTerminationSignals();
    EXPECT_NE(CurrentHandler(SIGHUP), SIG_DFL);
    EXPECT_NE(CurrentHandler(SIGHUP), SIG_IGN);
    EXPECT_EQ(CurrentHandler(SIGHUP), CurrentHandler(SIGTERM));
}

} // namespace
