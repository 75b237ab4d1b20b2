// The capture window's preview: work only for a window someone can see, one conversion per
// frame shown, the orientation it is given; and the state of its source.
#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <gtest/gtest.h>

#include "capturefixture.h"
#include "yuvconverts.h"

namespace {

using namespace std::chrono_literals;

CaptureView* View(HWND view) {
    return capGetPreviewView(view);
}

// `setUp` runs on the parent after the fixture has shown it and before a source is connected;
// `seen` is what IsSeen() must then say.
struct SeenCase {
    const char* name;
    std::function<void(QWidget* parent)> setUp;
    bool seen;
};

void PrintTo(const SeenCase& c, std::ostream* os) {
    *os << c.name;
}

class PreviewWork : public CaptureFixture, public testing::WithParamInterface<SeenCase> {};

// Three grabs reach the recording callback in each case, while the conversion counter tells
// whether the preview worked too: 3 for a view that is seen, 0 for one that is not. Events are
// processed after each grab, so that painting gets its turn before the next frame.
TEST_P(PreviewWork, OnlyForAViewSomeoneSees) {
    const SeenCase& c = GetParam();
    c.setUp(parent_.get());
    ASSERT_NE(Connect("virtual:YUY2"), 0);
    EXPECT_EQ(View(view_)->IsSeen(), c.seen);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(GrabOne(), 1);
        QApplication::processEvents();
    }
    EXPECT_EQ(Recorded().size(), 3u); // the program's frames come all the same
    // A frame the view shows is converted once: not again when it is painted.
    capGetPreviewView(view_)->grab();
    // The grab() above painted the view once more. Were painting to convert as well, a seen view
    // would count more than 3 here.
    EXPECT_EQ(View(view_)->PreviewConversions(), c.seen ? 3 : 0);
}

// Each case but the first takes away one condition of being seen. NoDisplay undoes the offscreen
// preview that SetUp() switched on, leaving the window itself shown.
INSTANTIATE_TEST_SUITE_P(
    Windows, PreviewWork,
    testing::Values(SeenCase{"Shown", [](QWidget*) {}, true},
                    SeenCase{"Hidden", [](QWidget* parent) { parent->hide(); }, false},
                    SeenCase{"Minimised", [](QWidget* parent) { parent->showMinimized(); }, false},
                    SeenCase{"NoDisplay", [](QWidget*) { CaptureView::PreviewOffscreen(false); },
                             false}),
    [](const auto& info) { return std::string(info.param.name); });

// Here the view is hidden only after connecting, and no grab is sent by the test: a conversion
// could come only from the preview's own timer.
TEST_F(CaptureFixture, NoPreviewGrabsForAViewNobodySees) {
    ASSERT_NE(Connect("virtual:RGB"), 0);
    parent_->hide();
    // The rate is in milliseconds per frame, so the 300 ms below leave room for some 30 previews;
    // a single one would already show in the count.
    Send(WM_CAP_SET_PREVIEWRATE, 10);
    Send(WM_CAP_SET_PREVIEW, 1);
    const auto end = std::chrono::steady_clock::now() + 300ms;
    // The events must be processed for timers to fire at all; merely sleeping would let the test
    // pass without trying anything.
    while (std::chrono::steady_clock::now() < end) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_EQ(View(view_)->PreviewConversions(), 0);
}

struct OrientationCase {
    const char* name;
    const char* device;
    bool mirror;
    bool flip;
    QPoint white; // where the white bar's top-left corner is seen; the other corners are black
};

void PrintTo(const OrientationCase& c, std::ostream* os) {
    *os << c.name << " " << c.device;
}

class PreviewOrientation : public CaptureFixture,
                           public testing::WithParamInterface<OrientationCase> {};

// The orientation is set before connecting, so it has to hold for the first frame shown. Each of
// the four corners is checked, which tells the turns apart: mirroring moves the white from x = 40
// to about x = 600, flipping from y = 10 to about y = 470.
TEST_P(PreviewOrientation, TurnsThePicture) {
    const OrientationCase& c = GetParam();
    capSetPreviewOrientation(view_, c.mirror, c.flip);
    ASSERT_NE(Connect(c.device), 0);
    ASSERT_EQ(GrabOne(), 1);
    const QImage image = capGetPreviewView(view_)->grab().toImage();
    // Corners away from the moving square (rows 388-451, or 28-91 turned).
    for (const QPoint corner :
         {QPoint(40, 10), QPoint(600, 10), QPoint(40, 470), QPoint(600, 470)}) {
        // One channel is enough to tell white from black. The wide gap between the two bounds
        // leaves room for what the layouts' conversions and JPEG lose.
        const int green = qGreen(image.pixel(corner));
        if (corner == c.white) {
            EXPECT_GT(green, 0xA0) << corner.x() << "," << corner.y();
        } else {
            EXPECT_LT(green, 0x30) << corner.x() << "," << corner.y();
        }
    }
}

// Five devices in four orientations give 20 cases. The four names repeat for each device, so the
// test name needs the device as well.
std::vector<OrientationCase> OrientationCases() {
    std::vector<OrientationCase> cases;
    for (const char* device :
         {"virtual:RGB", "virtual:YUY2", "virtual:Y41P", "virtual:I420", "virtual:MJPG"}) {
        cases.push_back({"Upright", device, false, false, QPoint(40, 10)});
        cases.push_back({"Mirrored", device, true, false, QPoint(600, 10)});
        cases.push_back({"Flipped", device, false, true, QPoint(40, 470)});
        cases.push_back({"HalfTurn", device, true, true, QPoint(600, 470)});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Turns, PreviewOrientation, testing::ValuesIn(OrientationCases()),
                         [](const auto& info) {
                             // Drops the eight characters of "virtual:", whose colon a test name
                             // may not hold: "Mirrored" on "virtual:YUY2" becomes Mirrored_YUY2.
                             return std::string(info.param.name) + "_" +
                                    std::string(info.param.device).substr(8);
                         });

// The preview is the frame converted as the snapshot converts it, shown top row first.
class PreviewPicture : public CaptureFixture, public testing::WithParamInterface<const char*> {};

// Converts the recorded bytes with the program's own converters and compares the result with the
// painted view pixel by pixel, without tolerance. It therefore shows that the preview agrees with
// those converters, not that their colours are right.
TEST_P(PreviewPicture, IsTheFrameConvertedUpright) {
    ASSERT_NE(Connect(GetParam()), 0);
    ASSERT_EQ(GrabOne(), 1);
    const TVideoCodec codec = VideoCodecFromCompression(Compression());
    std::vector<std::uint32_t> converted(640 * 480);
    // 24-bit frames have a converter of their own; the other layouts go through the one chosen by
    // codec.
    if (codec == vcRGB) {
        BGR24ToRGB(Recorded()[0].bytes.data(), converted.data(), 640, 480);
    } else {
        ASSERT_TRUE(
            ConvertCodecToRGB(codec, Recorded()[0].bytes.data(), converted.data(), 640, 480));
    }
    // Brought to 32 bits per pixel, so that the rows can be read as words below.
    const QImage image =
        capGetPreviewView(view_)->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int wrong = 0;
    for (int y = 0; y < 480; ++y) {
        // For a bottom-up layout, the top row shown, y = 0, is compared with converted row 479.
        const int from = codec == vcBTYUV ? y : 479 - y; // all but Y41P convert bottom row first
        const auto* shown = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
        for (int x = 0; x < 640; ++x) {
            // The mask drops the unused top byte of the shown pixel; the converted one must have
            // it zero. Mismatches are counted, so that a wrong picture gives one failure instead
            // of up to 307200.
            wrong += (shown[x] & 0xFFFFFF) != converted[std::size_t(from) * 640 + x];
        }
    }
    EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Layouts, PreviewPicture,
                         testing::Values("virtual:YUY2", "virtual:UYVY", "virtual:Y41P",
                                         "virtual:YVU9", "virtual:I420", "virtual:Y8",
                                         "virtual:Y211", "virtual:RGB"),
                         [](const auto& info) { return std::string(info.param).substr(8); });

TEST_F(CaptureFixture, StatusTellsTheSourceAndWhenItWent) {
    CaptureSourceStatus status;
    // Starts from a state that is wrong here, so that None below proves the call filled it in.
    status.state = CaptureSourceStatus::Gone;
    ASSERT_TRUE(capGetSourceStatus(view_, &status));
    EXPECT_EQ(status.state, CaptureSourceStatus::None);
    EXPECT_EQ(status.device, "");
    EXPECT_FALSE(capGetSourceStatus(nullptr, &status));

    ASSERT_NE(Connect("virtual:YUY2,vanish=5@0.3"), 0);
    ASSERT_TRUE(capGetSourceStatus(view_, &status));
    EXPECT_EQ(status.state, CaptureSourceStatus::Capturing);
    EXPECT_EQ(status.device, "virtual:YUY2,vanish=5@0.3");
    EXPECT_EQ(status.compression, 0x32595559u);

    // Keeps what is said about the lost source out of the test's output. The capture is ended
    // before the assertion on `gone`, which may leave the test early.
    testing::internal::CaptureStderr();
    const auto before = std::chrono::system_clock::now();
    // The grab's own result is ignored: the state asked for after each grab decides when to stop.
    const bool gone = GrabUntil(
        [&](LRESULT) {
            capGetSourceStatus(view_, &status);
            return status.state == CaptureSourceStatus::Gone;
        },
        HangGuard);
    const auto after = std::chrono::system_clock::now();
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(gone);
    // The two clock readings around the loop bracket the moment the source went, so the time needs
    // no tolerance.
    EXPECT_GE(status.goneSince, before);
    EXPECT_LE(status.goneSince, after);
    // The device's name outlives the loss, so a caller can still tell which source went.
    EXPECT_EQ(status.device, "virtual:YUY2,vanish=5@0.3");
}

} // namespace
