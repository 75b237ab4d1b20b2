// The event loop: timers fire once per dispatch however many intervals passed, stop when told,
// and a callback may end a timer or a watch whose event waits in the same batch.
#include <chrono>
#include <memory>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "eventloop.h"

namespace {

using namespace std::chrono_literals;

TEST(Timer, SingleShotRunsOnceAndStops) {
    EventLoop loop;
    int runs = 0;
    Timer timer([&] { ++runs; }, loop);
    timer.SetSingleShot(true);
    timer.Start(0ms);
    EXPECT_EQ(loop.Dispatch(1000ms), 1);
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(timer.IsActive());
    EXPECT_EQ(loop.Dispatch(50ms), 0);
    EXPECT_EQ(runs, 1);
}

// A loop busy for many intervals runs a repeating timer once, not once per interval missed.
TEST(Timer, MissedIntervalsRunTheCallbackOnceAndStopEndsIt) {
    EventLoop loop;
    Timer timer([] {}, loop);
    timer.Start(1ms);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(loop.Dispatch(0ms), 1);
    EXPECT_EQ(timer.Ticks(), 1u);
    timer.Stop();
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(loop.Dispatch(0ms), 0);
    EXPECT_EQ(timer.Ticks(), 1u);
}

// Both timers are due in one batch; whichever runs first ends the other (ASan sees a callback
// run on a freed timer).
TEST(Timer, ACallbackMayEndATimerDueInTheSameBatch) {
    EventLoop loop;
    std::unique_ptr<Timer> first, second;
    int runs = 0;
    first = std::make_unique<Timer>(
        [&] {
            ++runs;
            second.reset();
        },
        loop);
    second = std::make_unique<Timer>(
        [&] {
            ++runs;
            first.reset();
        },
        loop);
    first->Start(1ms);
    second->Start(1ms);
    std::this_thread::sleep_for(10ms);
    loop.Dispatch(0ms);
    EXPECT_EQ(runs, 1);
}

TEST(EventLoop, WatchCallsUntilUnwatchedAndRunEndsAtQuit) {
    EventLoop loop;
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    int reads = 0;
    ASSERT_EQ(loop.Watch(ends[0],
                         [&] {
                             char byte;
                             ASSERT_EQ(read(ends[0], &byte, 1), 1);
                             if (++reads == 2) {
                                 loop.Unwatch(ends[0]);
                                 loop.Quit(7);
                             }
                         }),
              0);
    ASSERT_EQ(write(ends[1], "ab", 2), 2);
    EXPECT_EQ(loop.Run(), 7);
    EXPECT_EQ(reads, 2);
    ASSERT_EQ(write(ends[1], "c", 1), 1);
    EXPECT_EQ(loop.Dispatch(10ms), 0); // unwatched
    close(ends[0]);
    close(ends[1]);
}

} // namespace
