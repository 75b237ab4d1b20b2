// The numbers of the frames a V4L2 camera hands out, as the driver's sequence numbers go: which
// buffers are repeats, and how numbering carries on across a new stream.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framesequence.h"

namespace {

// One buffer of a stream: the driver's number, whether it is a repeat of the last frame handed
// out, and (when it is not) the number it is handed out with. `restart`: a new stream begins
// before it.
struct Step {
    bool restart;
    std::uint32_t driver;
    bool repeat;
    std::uint32_t handedOut;
};

struct SequenceCase {
    const char* name;
    std::vector<Step> steps;
};

void PrintTo(const SequenceCase& c, std::ostream* os) {
    *os << c.name;
}

class FrameSequenceSteps : public testing::TestWithParam<SequenceCase> {};

TEST_P(FrameSequenceSteps, NumbersAndRepeats) {
    FrameSequence sequence;
    int at = 0;
    for (const Step& step : GetParam().steps) {
        SCOPED_TRACE("step " + std::to_string(at++));
        if (step.restart) {
            sequence.Restart();
        }
        EXPECT_EQ(sequence.IsRepeat(step.driver), step.repeat);
        if (!step.repeat) {
            EXPECT_EQ(sequence.Deliver(step.driver), step.handedOut);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, FrameSequenceSteps,
    testing::Values(
        SequenceCase{"Counting", {{true, 0, false, 0}, {false, 1, false, 1}, {false, 2, false, 2}}},
        // Frames the program did not take leave gaps: the numbers keep the driver's.
        SequenceCase{"Gaps", {{true, 5, false, 5}, {false, 9, false, 9}, {false, 10, false, 10}}},
        // Once the driver is seen to count, a buffer that does not advance is no new frame.
        SequenceCase{"Repeats",
                     {{true, 0, false, 0},
                      {false, 1, false, 1},
                      {false, 1, true, 0},
                      {false, 0, true, 0},
                      {false, 2, false, 2}}},
        // A driver that numbers every frame 0: nothing is a repeat, numbers stay 0.
        SequenceCase{"AllZero", {{true, 0, false, 0}, {false, 0, false, 0}, {false, 0, false, 0}}},
        // A new stream (after reopening) starts the driver's numbers again; the numbers handed
        // out carry on from the last one, and repeats are judged afresh.
        SequenceCase{"Reopened",
                     {{true, 7, false, 7},
                      {false, 8, false, 8},
                      {true, 0, false, 9},
                      {false, 0, false, 9},
                      {false, 3, false, 12},
                      {false, 3, true, 0}}},
        // The driver's 32-bit numbers wrap round: still advancing.
        SequenceCase{"Wrapping",
                     {{true, 0xFFFFFFFE, false, 0xFFFFFFFE},
                      {false, 0xFFFFFFFF, false, 0xFFFFFFFF},
                      {false, 0, false, 0},
                      {false, 0xFFFFFFFF, true, 0}}}),
    [](const testing::TestParamInfo<SequenceCase>& info) { return std::string(info.param.name); });

} // namespace
