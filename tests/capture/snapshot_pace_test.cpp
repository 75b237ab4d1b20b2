// How often snapshots are written over time: the rate limit, failing saves told once, and a
// camera that turns up after the start.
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

int Lines(const std::string& text) {
    return int(std::count(text.begin(), text.end(), '\n'));
}

class SnapshotPaceTest : public testing::Test {
  protected:
    ScratchFolder scratch;
};

// The built-in camera sends 30 frames a second; the grab cycle runs for 3 s of event loop.
TEST_F(SnapshotPaceTest, MaxRateLimitsWritesNotGrabs) {
    auto limited = FormWithRate("virtual:YUY2", scratch.File("limited.jpg"), 2);
    EXPECT_EQ(limited->Timer1->Interval().count(), 1);
    const std::uint64_t ticksBefore = limited->Timer1->Ticks();
    QTest::qWait(3000);
    const int ticks = int(limited->Timer1->Ticks() - ticksBefore);
    limited->Timer1->Stop();
    // Due at 0, 0.5, ... 2.5 s: about 6.
    EXPECT_GE(limited->SnapshotsWritten(), 3u);
    EXPECT_LE(limited->SnapshotsWritten(), 8u);
    EXPECT_GT(ticks, int(limited->SnapshotsWritten()) * 2); // the view kept getting frames
    limited.reset();

    auto unlimited = FormWithRate("virtual:YUY2", scratch.File("every.jpg"), 0);
    QTest::qWait(3000);
    unlimited->Timer1->Stop();
    EXPECT_GE(unlimited->SnapshotsWritten(), 15u);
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
    const std::uint64_t ticksBefore = form->Timer1->Ticks();
    QTest::qWait(2500);
    const int ticks = int(form->Timer1->Ticks() - ticksBefore);
    EXPECT_GE(ticks, 1);
    EXPECT_LE(ticks, 3);
    EXPECT_TRUE(form->WaitingForCamera());

    SetCaptureSourceSettings({.device = "virtual:YUY2"}); // the camera appears
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->SnapshotsWritten() >= 3; }, 5000));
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
