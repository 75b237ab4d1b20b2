// How often snapshots are written over time: the rate limit, failing saves told once, and a
// camera that turns up after the start.
#include <chrono>
#include <filesystem>

#include <QTest>
#include <gtest/gtest.h>

#include "formpictures.h"

namespace {

std::unique_ptr<TForm1> FormWithRate(const std::string& device, const std::string& snapshot,
                                     double maxRate) {
    TForm1Settings settings;
    settings.SnapshotFile = snapshot;
    settings.MaxRate = maxRate;
    return MakeForm(device, settings);
}

// Bound on a wait for an event, only there so that a test of a program that never gets there
// fails instead of hanging: far beyond what any machine, however busy, needs.
constexpr int HangGuardMs = 60000;

// Seconds since `start`.
double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int Lines(const std::string& text) {
    return int(std::count(text.begin(), text.end(), '\n'));
}

class SnapshotPaceTest : public testing::Test {
  protected:
    ScratchFolder scratch;
};

// The built-in camera sends 30 frames a second. At 2 snapshots a second the grab cycle goes
// on between them (the view keeps getting frames): the cycle runs until it has ticked more than
// twice for each snapshot, and no more snapshots than the rate allows in the time it took may
// have been written. Without a limit a snapshot is written from each frame.
TEST_F(SnapshotPaceTest, MaxRateLimitsWritesNotGrabs) {
    const auto start = std::chrono::steady_clock::now();
    auto limited = FormWithRate("virtual:YUY2", scratch.File("limited.jpg"), 2);
    EXPECT_EQ(limited->Timer1->Interval().count(), 1);
    const std::uint64_t ticksBefore = limited->Timer1->Ticks();
    const auto ticks = [&] { return limited->Timer1->Ticks() - ticksBefore; };
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const std::uint64_t written = limited->SnapshotsWritten();
            return written >= 3 && ticks() > written * 2;
        },
        HangGuardMs));
    limited->Timer1->Stop();
    // Due at 0, 0.5, 1 s ...
    const std::uint64_t written = limited->SnapshotsWritten();
    EXPECT_LE(written, std::uint64_t(SecondsSince(start) * 2) + 1);
    limited.reset();

    auto unlimited = FormWithRate("virtual:YUY2", scratch.File("every.jpg"), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return unlimited->SnapshotsWritten() >= 15; }, HangGuardMs));
    unlimited->Timer1->Stop();
}

TEST_F(SnapshotPaceTest, SlowRateWritesTheFirstSnapshotAtOnce) {
    auto form = FormWithRate("virtual:YUY2", scratch.File("webcam.jpg"), 0.01);
    for (int i = 0; i < 10; ++i) {
        form->Timer1Timer();
    }
    EXPECT_EQ(form->SnapshotsWritten(), 1u);
    EXPECT_TRUE(std::filesystem::exists(form->SnapshotPath()));
}

TEST_F(SnapshotPaceTest, FailingSavesToldOnceAndRecoveryToo) {
    const std::string folder = scratch.File("later");
    auto form = FormWithRate("", folder + "/webcam.jpg", 0);
    auto deliver = [&](int frames) {
        for (int i = 0; i < frames; ++i) {
            EXPECT_EQ(DeliverFrame(*form, vcYUY2, Yuy2CornerFrame()), -1);
        }
    };

    testing::internal::CaptureStderr();
    deliver(5);
    std::string told = testing::internal::GetCapturedStderr();
    EXPECT_EQ(told, "vistrel: " + form->SnapshotPath() +
                        ": cannot write the snapshot: No such file or directory\n");
    EXPECT_EQ(form->SaveError(), "No such file or directory");
    EXPECT_EQ(form->SnapshotsWritten(), 0u);

    std::filesystem::create_directory(folder);
    testing::internal::CaptureStderr();
    deliver(5);
    told = testing::internal::GetCapturedStderr();
    EXPECT_EQ(told, "vistrel: " + form->SnapshotPath() + ": snapshot written again\n");
    EXPECT_EQ(form->SaveError(), "");
    EXPECT_EQ(form->SnapshotsWritten(), 5u);

    // A folder where the snapshot should be, then gone again.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(form->SnapshotPath() + "/in-the-way");
    testing::internal::CaptureStderr();
    deliver(4);
    std::filesystem::remove_all(form->SnapshotPath());
    deliver(2);
    told = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Lines(told), 2) << told;
    EXPECT_EQ(told.find("vistrel: " + form->SnapshotPath() + ": cannot write the snapshot: "), 0u)
        << told;
    EXPECT_NE(told.find("snapshot written again\n"), std::string::npos) << told;
    EXPECT_EQ(form->SnapshotsWritten(), 7u);
}

TEST_F(SnapshotPaceTest, CameraPluggedInLaterIsTaken) {
    auto form = FormWithRate("", scratch.File("webcam.jpg"), 0);
    ASSERT_TRUE(form->WaitingForCamera());
    // Looked for every second: twice, and no more often than that.
    const auto start = std::chrono::steady_clock::now();
    const std::uint64_t ticksBefore = form->Timer1->Ticks();
    const auto ticks = [&] { return form->Timer1->Ticks() - ticksBefore; };
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks() >= 2; }, HangGuardMs));
    const std::uint64_t looked = ticks();
    EXPECT_LE(looked, std::uint64_t(SecondsSince(start)) + 1);
    EXPECT_TRUE(form->WaitingForCamera());

    SetCaptureSourceSettings({.device = "virtual:YUY2"}); // the camera appears
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->SnapshotsWritten() >= 3; }, HangGuardMs));
    EXPECT_FALSE(form->WaitingForCamera());
    EXPECT_EQ(form->FCodec, vcYUY2);
    EXPECT_EQ(form->Timer1->Interval().count(), 1);
    form->Timer1->Stop();
}

TEST_F(SnapshotPaceTest, LaterCameraOfUnknownFormatStopsLooking) {
    auto form = FormWithRate("", scratch.File("webcam.jpg"), 0);
    SetCaptureSourceSettings({.device = "virtual:H264"});
    form->Timer1Timer();
    EXPECT_FALSE(form->WaitingForCamera());
    EXPECT_EQ(form->FCodec, vcUnknown);
    EXPECT_FALSE(form->Timer1->IsActive());
    EXPECT_FALSE(std::filesystem::exists(form->SnapshotPath()));
}

} // namespace
