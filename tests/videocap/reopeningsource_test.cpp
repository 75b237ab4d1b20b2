// The reopening source's policy, on a scripted device: what it tells, when it opens the device
// again, and which device it takes back.
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "reopeningsource.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t YUY2 = 0x32595559;
constexpr std::uint32_t UYVY = 0x59565955;

struct Reopening {
    int result;                // of Open
    std::uint32_t compression; // the device's format when it opens
};

// A device that plays a script: the results of its grabs in turn (then frames for ever), and of
// its opens after the first (the last one repeating).
class ScriptedDevice : public FrameSource {
  public:
    ScriptedDevice(std::vector<int> grabs, std::vector<Reopening> reopens, int* opens)
        : grabs_(std::move(grabs)), reopens_(std::move(reopens)), opens_(opens) {}

    int Open() override {
        if (++*opens_ > 1) {
            const Reopening& r = reopens_[std::min<std::size_t>(*opens_ - 2, reopens_.size() - 1)];
            if (r.result < 0) {
                return r.result;
            }
            compression_ = r.compression;
        }
        open_ = true;
        return 0;
    }
    void Close() override { open_ = false; }
    bool IsOpen() const override { return open_; }
    std::uint32_t Compression() const override { return compression_; }
    int Grab(std::chrono::milliseconds, const FrameSink& sink) override {
        EXPECT_TRUE(open_) << "grab of a closed device";
        const int result = next_ < grabs_.size() ? grabs_[next_++] : 1;
        if (result > 0) {
            VIDEOHDR frame{};
            sink(&frame);
        }
        return result;
    }
    const std::string& Device() const override { return device_; }

  private:
    std::vector<int> grabs_;
    std::size_t next_ = 0;
    std::vector<Reopening> reopens_;
    int* opens_;
    bool open_ = false;
    std::uint32_t compression_ = YUY2;
    std::string device_ = "/dev/video7";
};

constexpr std::chrono::milliseconds Interval{100};

struct ReopenCase {
    const char* name;
    std::vector<int> grabs;
    std::vector<Reopening> reopens;
    const char* told; // the failure as told on stderr
    bool comesBack;
};

void PrintTo(const ReopenCase& c, std::ostream* os) {
    *os << c.name;
}

class ReopenPolicy : public testing::TestWithParam<ReopenCase> {};

TEST_P(ReopenPolicy, FailureIsToldAndTheDeviceLookedForOncePerInterval) {
    const ReopenCase& c = GetParam();
    int opens = 0;
    ReopeningSource source(std::make_unique<ScriptedDevice>(c.grabs, c.reopens, &opens), Interval);
    ASSERT_EQ(source.Open(), 0);
    const auto noSink = [](VIDEOHDR*) {};
    ASSERT_EQ(source.Grab(10ms, noSink), 1);
    EXPECT_EQ(source.CurrentState(), ReopeningSource::State::Capturing);

    testing::internal::CaptureStderr();
    const auto beforeGone = std::chrono::system_clock::now();
    EXPECT_EQ(source.Grab(10ms, noSink), 0) << "the failure was passed on";
    const auto afterGone = std::chrono::system_clock::now();
    EXPECT_EQ(source.CurrentState(), ReopeningSource::State::Gone);
    EXPECT_TRUE(source.IsOpen());
    EXPECT_GE(source.GoneSince(), beforeGone);
    EXPECT_LE(source.GoneSince(), afterGone);

    // Grab as a program does, with short waits: until the camera is back, or, for one that
    // stays away, until it has been looked for three more times (the bound only against a
    // hang).
    int frames = 0;
    const auto start = Clock::now();
    while (Clock::now() - start < 60s && (c.comesBack ? frames == 0 : opens < 1 + 3)) {
        frames += source.Grab(20ms, noSink);
    }
    const auto intervals = (Clock::now() - start) / Interval;
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_NE(told.find(std::string("vistrel: /dev/video7: ") + c.told +
                        "; looking for it again every second\n"),
              std::string::npos)
        << told;
    if (c.comesBack) {
        EXPECT_GT(frames, 0);
        EXPECT_EQ(source.CurrentState(), ReopeningSource::State::Capturing);
        EXPECT_NE(told.find("vistrel: /dev/video7: camera back, capture resumed\n"),
                  std::string::npos)
            << told;
        EXPECT_EQ(source.Compression(), YUY2);
    } else {
        EXPECT_EQ(frames, 0);
        EXPECT_EQ(source.CurrentState(), ReopeningSource::State::Gone);
        EXPECT_EQ(told.find("camera back"), std::string::npos) << told;
        EXPECT_GE(opens, 1 + 3);            // tried again and again...
        EXPECT_LE(opens, 1 + 1 + intervals) // ...but not more often than once an interval
            << intervals << " intervals";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Devices, ReopenPolicy,
    testing::Values(ReopenCase{"FailsOnceThenBack",
                               {1, -ENODEV},
                               {{0, YUY2}},
                               "device gone (the camera was unplugged)",
                               true},
                    ReopenCase{"BackAfterTwoTries",
                               {1, -ENODEV},
                               {{-ENOENT, 0}, {-ENOENT, 0}, {0, YUY2}},
                               "device gone (the camera was unplugged)",
                               true},
                    ReopenCase{"BackWithAnotherFormat",
                               {1, -ENODEV},
                               {{0, UYVY}},
                               "device gone (the camera was unplugged)",
                               false},
                    ReopenCase{"NeverBack",
                               {1, -ENODEV},
                               {{-ENOENT, 0}},
                               "device gone (the camera was unplugged)",
                               false},
                    ReopenCase{
                        "OtherErrorThanGone", {1, -EIO}, {{0, YUY2}}, "Input/output error", true}),
    [](const auto& info) { return std::string(info.param.name); });

// While gone, a grab waits as for a camera that sends nothing: its whole timeout when no
// reopening falls due in it, and never longer (not until the reopening, which is due so much
// later that a wait for it could not pass for a busy machine's delay).
TEST(ReopeningSource, GrabWhileGoneWaitsItsTimeout) {
    int opens = 0;
    ReopeningSource source(std::make_unique<ScriptedDevice>(std::vector<int>{-ENODEV},
                                                            std::vector<Reopening>{{-ENOENT, 0}},
                                                            &opens),
                           600s);
    ASSERT_EQ(source.Open(), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(source.Grab(10ms, [](VIDEOHDR*) {}), 0);
    const auto start = Clock::now();
    EXPECT_EQ(source.Grab(50ms, [](VIDEOHDR*) {}), 0);
    const auto waited = Clock::now() - start;
    testing::internal::GetCapturedStderr();
    EXPECT_GE(waited, 50ms);
    EXPECT_LT(waited, 300s);
    EXPECT_EQ(opens, 1); // no reopening before its interval
}

TEST(ReopeningSource, FirstOpenFailureIsTheCallers) {
    int opens = 1; // the script's first open is a reopen: it fails
    ReopeningSource source(std::make_unique<ScriptedDevice>(
                               std::vector<int>{}, std::vector<Reopening>{{-EBUSY, 0}}, &opens),
                           Interval);
    EXPECT_EQ(source.Open(), -EBUSY);
    EXPECT_EQ(source.CurrentState(), ReopeningSource::State::Closed);
    EXPECT_FALSE(source.IsOpen());
    EXPECT_EQ(source.Grab(10ms, [](VIDEOHDR*) {}), 0);
}

} // namespace
