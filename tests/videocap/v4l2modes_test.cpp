// Which of a camera's modes the V4L2 camera takes, decided from the list of modes alone.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include "v4l2camera.h"
#include "v4l2formats.h"

namespace {

// Fourccs named by their four letters, to keep the tables below readable. H264 and YVYU stand in
// no expected result: they are offered to show that formats outside the wanted list are dropped.
constexpr std::uint32_t YUYV = V4L2_PIX_FMT_YUYV;
constexpr std::uint32_t UYVY = V4L2_PIX_FMT_UYVY;
constexpr std::uint32_t YU12 = V4L2_PIX_FMT_YUV420;
constexpr std::uint32_t GREY = V4L2_PIX_FMT_GREY;
constexpr std::uint32_t Y41P = V4L2_PIX_FMT_Y41P;
constexpr std::uint32_t YVU9 = V4L2_PIX_FMT_YVU410;
constexpr std::uint32_t RGB3 = V4L2_PIX_FMT_RGB24;
constexpr std::uint32_t BGR3 = V4L2_PIX_FMT_BGR24;
constexpr std::uint32_t MJPG = V4L2_PIX_FMT_MJPEG;
constexpr std::uint32_t H264 = V4L2_PIX_FMT_H264;
constexpr std::uint32_t YVYU = V4L2_PIX_FMT_YVYU;

// One camera and the mode expected at the head of its ranking. An empty `chosen` has pixelformat 0
// and means that the ranking must be empty.
struct ChoiceCase {
    const char* what;
    std::vector<V4L2Mode> offered;
    V4L2Mode chosen; // pixelformat 0: none
};

TEST(V4L2ModeChoice, BestModeOfWhatTheCameraOffers) {
    // Wherever a mode is expected, it is not the first one offered, so a ranking that merely kept
    // the camera's order would fail every such case. The cases pin the order: exactly 640x480
    // first, then larger modes from the narrowest up, then smaller ones from the largest down.
    // Format decides between equal sizes. At equal width the taller mode wins: 1280x960 halves to
    // a full 640x480, while 1280x720 gives only 640x360.
    const ChoiceCase cases[] = {
        {"our layout at 640x480 before MJPEG",
         {{MJPG, 640, 480}, {YUYV, 1280, 720}, {UYVY, 640, 480}},
         {UYVY, 640, 480}},
        {"layouts in the program's order", {{GREY, 640, 480}, {YU12, 640, 480}}, {YU12, 640, 480}},
        {"YUYV before UYVY", {{UYVY, 640, 480}, {YUYV, 640, 480}}, {YUYV, 640, 480}},
        {"UYVY before YU12", {{YU12, 640, 480}, {UYVY, 640, 480}}, {UYVY, 640, 480}},
        {"GREY before Y41P", {{Y41P, 640, 480}, {GREY, 640, 480}}, {GREY, 640, 480}},
        {"Y41P before YVU9", {{YVU9, 640, 480}, {Y41P, 640, 480}}, {Y41P, 640, 480}},
        {"YVU9 before RGB", {{RGB3, 640, 480}, {YVU9, 640, 480}}, {YVU9, 640, 480}},
        {"RGB24 before BGR24", {{BGR3, 640, 480}, {RGB3, 640, 480}}, {RGB3, 640, 480}},
        {"RGB after the YUV layouts", {{RGB3, 640, 480}, {GREY, 640, 480}}, {GREY, 640, 480}},
        {"RGB at 640x480 before MJPEG", {{MJPG, 640, 480}, {RGB3, 640, 480}}, {RGB3, 640, 480}},
        {"MJPEG 640x480 before raw at another size",
         {{YUYV, 1280, 720}, {MJPG, 640, 480}, {YUYV, 320, 240}},
         {MJPG, 640, 480}},
        {"the narrowest of the larger modes",
         {{MJPG, 1920, 1080}, {MJPG, 1280, 720}, {MJPG, 800, 600}},
         {MJPG, 800, 600}},
        {"4:3 before 16:9 at the same width",
         {{MJPG, 1280, 720}, {MJPG, 1280, 960}},
         {MJPG, 1280, 960}},
        {"raw before MJPEG at the same size",
         {{MJPG, 1280, 720}, {UYVY, 1280, 720}},
         {UYVY, 1280, 720}},
        {"a larger mode before a smaller one",
         {{YUYV, 320, 240}, {MJPG, 1920, 1080}},
         {MJPG, 1920, 1080}},
        {"640 wide but not 480 high counts as smaller",
         {{YUYV, 640, 360}, {YUYV, 1280, 720}},
         {YUYV, 1280, 720}},
        {"else the largest smaller mode",
         {{YUYV, 160, 120}, {YUYV, 352, 288}, {YUYV, 320, 240}},
         {YUYV, 352, 288}},
        {"formats the program cannot take are left out",
         {{H264, 640, 480}, {YVYU, 640, 480}, {MJPG, 1280, 720}},
         {MJPG, 1280, 720}},
        {"H264 only: nothing", {{H264, 1920, 1080}, {H264, 640, 480}}, {}},
        {"nothing offered", {}, {}},
    };
    for (const ChoiceCase& c : cases) {
        const std::vector<V4L2Mode> ranked = RankV4L2Modes(c.offered, V4L2Camera::DefaultFormats());
        if (c.chosen.pixelformat == 0) {
            EXPECT_TRUE(ranked.empty()) << c.what;
            continue;
        }
        // front() of an empty vector is undefined, so an empty ranking must end the test here; the
        // cases after it then do not run.
        ASSERT_FALSE(ranked.empty()) << c.what;
        // Compared as text, so that a failure prints format and size.
        EXPECT_EQ(V4L2ModeText(ranked.front()), V4L2ModeText(c.chosen)) << c.what;
    }
}

// The whole ranking counts, not just its head. Of five modes offered, H264 is dropped and the
// second YUYV 640x480 merged with the first, which leaves three: the exact size, the larger one,
// the smaller one.
TEST(V4L2ModeChoice, EveryUsableModeIsRankedOnceForFallingBack) {
    const std::vector<V4L2Mode> ranked = RankV4L2Modes(
        {{MJPG, 1280, 720}, {YUYV, 640, 480}, {H264, 640, 480}, {YUYV, 640, 480}, {YUYV, 320, 240}},
        V4L2Camera::DefaultFormats());
    const std::vector<V4L2Mode> expected = {{YUYV, 640, 480}, {MJPG, 1280, 720}, {YUYV, 320, 240}};
    EXPECT_EQ(ranked, expected);
}

TEST(V4L2ModeChoice, OnlyWantedFormatsCount) {
    const std::vector<V4L2Mode> offered = {{YUYV, 640, 480}, {MJPG, 640, 480}, {GREY, 640, 480}};
    // GREY comes out ahead of MJPG although the list names it second: the order of the wanted
    // formats does not override raw before MJPEG. YUYV, first under the default formats, is left
    // out.
    const std::vector<V4L2Mode> ranked = RankV4L2Modes(offered, {MJPG, GREY});
    const std::vector<V4L2Mode> expected = {{GREY, 640, 480}, {MJPG, 640, 480}};
    EXPECT_EQ(ranked, expected);
}

TEST(V4L2ModeChoice, SizesOfARange) {
    // Continuous, as v4l2loopback offers before a writer sets its format.
    const std::vector<V4L2Mode> any = V4L2SizesInRange(YUYV, {2, 8192, 1, 2, 8192, 1});
    ASSERT_FALSE(any.empty());
    // The extra parentheses keep the macro from splitting the braced value at its commas.
    EXPECT_EQ(any.front(), (V4L2Mode{YUYV, 640, 480}));
    EXPECT_EQ(any.back(), (V4L2Mode{YUYV, 8192, 8192}));
    // Stepwise, without 640 x 480 on its steps: the common sizes on them, and the largest.
    const std::vector<V4L2Mode> hd = V4L2SizesInRange(MJPG, {1280, 1920, 640, 720, 1080, 360});
    // Widths step 1280, 1920 and heights 720, 1080. 640x480 lies below both minimums, and 1280x960
    // is off the steps, 960 being 240 above 720. 1280x1080 is on them but is not listed.
    const std::vector<V4L2Mode> expected = {{MJPG, 1280, 720}, {MJPG, 1920, 1080}};
    EXPECT_EQ(hd, expected);
}

TEST(V4L2ModeChoice, FieldOrders) {
    for (const std::uint32_t whole : {V4L2_FIELD_NONE, V4L2_FIELD_INTERLACED,
                                      V4L2_FIELD_INTERLACED_TB, V4L2_FIELD_INTERLACED_BT}) {
        EXPECT_TRUE(IsV4L2WholeFrameField(whole)) << whole;
    }
    // The SEQ orders carry both fields in one buffer, but one after the other, so the rows are not
    // in picture order.
    for (const std::uint32_t part : {V4L2_FIELD_ALTERNATE, V4L2_FIELD_TOP, V4L2_FIELD_BOTTOM,
                                     V4L2_FIELD_SEQ_TB, V4L2_FIELD_SEQ_BT}) {
        EXPECT_FALSE(IsV4L2WholeFrameField(part)) << part;
    }
}

// Native takes both a layout the program reads as it is and exactly 640x480. MJPG and YVYU fail on
// format, YUYV 1280x720 on size alone.
TEST(V4L2ModeChoice, NativeModes) {
    EXPECT_TRUE(IsV4L2NativeMode({YUYV, 640, 480}));
    EXPECT_TRUE(IsV4L2NativeMode({RGB3, 640, 480}));
    EXPECT_FALSE(IsV4L2NativeMode({MJPG, 640, 480}));
    EXPECT_FALSE(IsV4L2NativeMode({YUYV, 1280, 720}));
    EXPECT_FALSE(IsV4L2NativeMode({YVYU, 640, 480}));
    EXPECT_EQ(V4L2ModeText({MJPG, 1280, 720}), "MJPEG 1280x720");
    EXPECT_EQ(V4L2ModeText({GREY, 640, 480}), "GREY 640x480");
}

} // namespace
