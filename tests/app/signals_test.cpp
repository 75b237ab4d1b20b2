// The stop signals: a burst of them never blocks the program and ends the event loop once it
// runs, and a SIGHUP ignored at start (nohup) stays ignored.
#include <chrono>
#include <csignal>
#include <cstdlib>

#include <gtest/gtest.h>

#include "eventloop.h"
#include "startup.h"

namespace {

bool Blocked(int signal) {
    sigset_t set;
    sigemptyset(&set);
    sigprocmask(SIG_BLOCK, nullptr, &set);
    return sigismember(&set, signal) == 1;
}

void (*CurrentHandler(int signal))(int) {
    struct sigaction action {};
    sigaction(signal, nullptr, &action);
    return action.sa_handler;
}

// Nobody reads the signals before the event loop runs: thousands of them must not block the
// only thread, and the event loop still ends at once.
TEST(TerminationSignals, ABurstBeforeTheEventLoopNeverBlocks) {
    CatchTerminationSignals();
    for (int i = 0; i < 5000; ++i) {
        std::raise(i % 2 ? SIGTERM : SIGINT);
    }
    int quits = 0;
    QuitOnTerminationSignals([&] {
        ++quits;
        MainLoop().Quit(0);
    });
    Timer failsafe([] { MainLoop().Quit(1); });
    failsafe.Start(std::chrono::milliseconds(10000));
    EXPECT_EQ(MainLoop().Run(), 0) << "the signals did not end the event loop";
    EXPECT_GE(quits, 1);
}

TEST(TerminationSignals, HangupIgnoredAtStartStaysIgnored) {
    std::signal(SIGHUP, SIG_IGN);
    sigset_t hangup;
    sigemptyset(&hangup);
    sigaddset(&hangup, SIGHUP);
    sigprocmask(SIG_UNBLOCK, &hangup, nullptr);
    CatchTerminationSignals();
    EXPECT_EQ(CurrentHandler(SIGHUP), SIG_IGN);
    EXPECT_FALSE(Blocked(SIGHUP));
    EXPECT_TRUE(Blocked(SIGTERM));
}

TEST(TerminationSignals, HangupIsCaughtOtherwise) {
    std::signal(SIGHUP, SIG_DFL);
    CatchTerminationSignals();
    EXPECT_TRUE(Blocked(SIGHUP));
    EXPECT_TRUE(Blocked(SIGTERM));
    EXPECT_TRUE(Blocked(SIGINT));
}

} // namespace
