// Finding a camera: which device driver 0 takes when none is named, and what connecting says
// when it is tried again and again.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capturefixture.h"
#include "sourcelist.h"

namespace {

struct FirstUsableCase {
    const char* name;
    std::vector<std::string> devices;
    std::string taken; // "" for none
    std::vector<std::string> failures;
};

void PrintTo(const FirstUsableCase& c, std::ostream* os) {
    *os << c.name;
}

class FirstUsable : public testing::TestWithParam<FirstUsableCase> {};

TEST_P(FirstUsable, PrefersAFormatTheProgramKnows) {
    const FirstUsableCase& c = GetParam();
    std::vector<std::string> failures{"left from before"};
    const std::unique_ptr<FrameSource> source = OpenFirstUsable(c.devices, &failures);
    EXPECT_EQ(source ? source->Device() : "", c.taken);
    if (source) {
        EXPECT_TRUE(source->IsOpen());
    }
    EXPECT_EQ(failures, c.failures);
}

// The line connecting tells for `device` (without "vistrel: ").
std::string Failure(const std::string& device) {
    std::string reason;
    CheckCaptureSource(device, &reason);
    return device + ": " + reason;
}

INSTANTIATE_TEST_SUITE_P(
    Devices, FirstUsable,
    testing::Values(
        FirstUsableCase{"FirstThatOpens",
                        {"virtual:YUY2,bogus", "virtual:UYVY", "virtual:Y8"},
                        "virtual:UYVY",
                        {}},
        FirstUsableCase{
            "KnownFormatBeforeUnknown", {"virtual:H264", "virtual:I420"}, "virtual:I420", {}},
        FirstUsableCase{
            "UnknownFormatWhenNoOtherOpens", {"virtual:H264", "virtual:HEVC"}, "virtual:H264", {}},
        FirstUsableCase{"NoneOpens",
                        {"virtual:YUY2,bogus", "virtual:bad"},
                        "",
                        {Failure("virtual:YUY2,bogus"), Failure("virtual:bad")}},
        FirstUsableCase{"NoDevices", {}, "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureFixture, EachConnectFailureIsToldOnce) {
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Connect("virtual:YUY2,bogus"), 0);
    }
    EXPECT_EQ(Connect("virtual:bad"), 0);
    EXPECT_EQ(Connect("virtual:YUY2,bogus"), 0);
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_EQ(told, "vistrel: " + Failure("virtual:YUY2,bogus") + "\n" +
                        "vistrel: " + Failure("virtual:bad") + "\n")
        << told;
}

TEST_F(CaptureFixture, CameraTakenAfterAFailureIsToldOnce) {
    testing::internal::CaptureStderr();
    ASSERT_EQ(Connect("virtual:YUY2,bogus"), 0);
    ASSERT_NE(Connect("virtual:YUY2"), 0);
    ASSERT_NE(Connect("virtual:UYVY"), 0);
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_EQ(told, "vistrel: " + Failure("virtual:YUY2,bogus") + "\n" +
                        "vistrel: virtual:YUY2: camera found, capture started\n")
        << told;
}

TEST_F(CaptureFixture, FirstConnectSaysNothing) {
    testing::internal::CaptureStderr();
    ASSERT_NE(Connect("virtual:YUY2"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(CaptureFixture, NoCameraIsToldOnceWhileWaitingForOne) {
    SetCaptureSourceSettings({});
    if (!ListSources().empty()) {
        GTEST_SKIP() << "this machine has a video device";
    }
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Send(WM_CAP_DRIVER_CONNECT, 0), 0);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vistrel: no camera found (no video capture device in /dev)\n");
}

} // namespace
