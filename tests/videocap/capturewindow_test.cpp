// The capture window's messages: results, the format record, the frame callback, no driver,
// handles that are no windows, the view's picture, and the source checks.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ostream>
#include <string>

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <gtest/gtest.h>

#include "capturefixture.h"
#include "sourcelist.h"

namespace {

// The characters Y, U, Y and 2 as the bytes 59 55 59 32, lowest byte first, which is how
// biCompression holds a four-character code.
constexpr std::uint32_t YUY2 = 0x32595559;

// The geometry is relative to the parent, so 5, 7 is the place inside it. Qt calls a widget
// visible only while its ancestors are, so the last check needs the fixture's parent to be shown
// as well as WS_VISIBLE.
TEST_F(CaptureFixture, IsAChildOfItsParentAtTheGivenPlace) {
    HWND view =
        capCreateCaptureWindowA("Video", WS_CHILD | WS_VISIBLE, 5, 7, 640, 480, parent_.get(), 2);
    ASSERT_NE(view, nullptr);
    auto* widget = capGetPreviewView(view);
    EXPECT_EQ(widget->parentWidget(), parent_.get());
    EXPECT_EQ(widget->geometry(), QRect(5, 7, 640, 480));
    EXPECT_TRUE(widget->isVisible());
    DestroyWindow(view);
}

// Each message's result with a driver connected and without one.
struct MessageCase {
    const char* name;
    const char* device; // driver 0 as the command line names it; null: connect driver 1000
    // It has to be exactly 0 or 1, not just zero or nonzero, because the test also uses it as the
    // number of frames recorded by one grab.
    LRESULT connected;  // the result of the connect, of overlay, preview and a grab alike
    std::uint32_t compression;
};

void PrintTo(const MessageCase& c, std::ostream* os) {
    *os << c.name;
}

class MessageResults : public CaptureFixture, public testing::WithParamInterface<MessageCase> {};

// One run checks the whole message table against one state of the driver. The order counts: the
// connect decides every later result, and the callback is set and cleared before the first grab so
// that this grab has nobody to call.
TEST_P(MessageResults, AsTheDriverAllows) {
    const MessageCase& c = GetParam();
    EXPECT_EQ(c.device ? Connect(c.device) : Send(WM_CAP_DRIVER_CONNECT, 1000), c.connected);
    BITMAPINFO info{};
    // A filled record answers with the number of bytes written, here the 44 of a whole BITMAPINFO,
    // and not with 1.
    EXPECT_EQ(Send(WM_CAP_GET_VIDEOFORMAT, sizeof info, reinterpret_cast<LPARAM>(&info)),
              c.connected ? LRESULT{sizeof info} : 0);
    if (!c.connected) {
        const BITMAPINFO zero{};
        EXPECT_EQ(std::memcmp(&info, &zero, sizeof info), 0); // the record stays zero
    }
    EXPECT_EQ(info.bmiHeader.biCompression, c.compression);
    // The preview rate and the frame callback belong to the window, so setting them succeeds even
    // when no driver is connected. Overlay and preview need the driver and follow its result.
    EXPECT_EQ(Send(WM_CAP_SET_PREVIEWRATE, 15000), 1);
    EXPECT_EQ(Send(WM_CAP_SET_OVERLAY, 1), c.connected);
    EXPECT_EQ(Send(WM_CAP_SET_PREVIEW, 1), c.connected);
    EXPECT_EQ(Send(WM_CAP_SET_CALLBACK_FRAME, 0, reinterpret_cast<LPARAM>(&RecordFrame)), 1);
    EXPECT_EQ(Send(WM_CAP_SET_CALLBACK_FRAME, 0, 0), 1);
    EXPECT_EQ(Send(WM_CAP_GRAB_FRAME_NOSTOP, 1), c.connected); // grabbed and shown, nobody called
    EXPECT_TRUE(Recorded().empty());
    // Here a frame is recorded if there is a driver: one with it, none without it, on top of the
    // empty record checked just before.
    EXPECT_EQ(GrabOne(), c.connected);
    EXPECT_EQ(Recorded().size(), std::size_t(c.connected));
    // A message number the window does not know gives 0 even with a driver connected, and so does
    // a known message sent to a null window.
    EXPECT_EQ(Send(WM_CAP_START + 999), 0);
    EXPECT_EQ(SendMessageW(nullptr, WM_CAP_DRIVER_CONNECT, 0, 0), 0);
}

INSTANTIATE_TEST_SUITE_P(Drivers, MessageResults,
                         testing::Values(MessageCase{"Virtual", "virtual:YUY2", 1, YUY2},
                                         MessageCase{"NoSuchDriver", nullptr, 0, 0},
                                         MessageCase{"MalformedSource", "virtual:YUY2,bogus", 0,
                                                     0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Twenty bytes end exactly after biCompression: 4 + 4 + 4 for size, width and height, 2 + 2 for
// planes and bit count, 4 for compression. The 0xAB filling shows whether anything past that was
// touched.
TEST_F(CaptureFixture, FormatRecordIsFilledUpToTheGivenSize) {
    ASSERT_NE(Connect("virtual:YUY2"), 0);
    BITMAPINFO info;
    std::memset(&info, 0xAB, sizeof info);
    EXPECT_EQ(Send(WM_CAP_GET_VIDEOFORMAT, 20, reinterpret_cast<LPARAM>(&info)), 20);
    EXPECT_EQ(info.bmiHeader.biCompression, YUY2);
    EXPECT_EQ(info.bmiHeader.biWidth, 640);
    EXPECT_EQ(info.bmiHeader.biHeight, 480);
    EXPECT_EQ(info.bmiHeader.biSizeImage, 0xABABABABu); // past the 20 bytes asked for
    EXPECT_EQ(Send(WM_CAP_GET_VIDEOFORMAT, 44, reinterpret_cast<LPARAM>(&info)), 44);
    // 640 x 480 pixels at 2 bytes each, as the 16 bits a pixel below say.
    EXPECT_EQ(info.bmiHeader.biSizeImage, 614400u);
    EXPECT_EQ(info.bmiHeader.biBitCount, 16);
}

// The handle keeps its value after the window is gone, so both later calls pass a stale one. They
// must answer 0 and false without using the destroyed window.
TEST_F(CaptureFixture, DestroyedWindowTakesNoMessages) {
    HWND view = capCreateCaptureWindowA("Video", WS_CHILD, 0, 0, 640, 480, parent_.get(), 3);
    EXPECT_TRUE(DestroyWindow(view));
    EXPECT_EQ(SendMessageW(view, WM_CAP_SET_CALLBACK_FRAME, 0, 0), 0);
    EXPECT_FALSE(DestroyWindow(view));
}

// Clears the callback while the window is still inside the call to it, so the window must not rely
// on its stored callback once this returns. The -1 it returns must not change the grab's own
// result, which the test below expects to be 1.
LRESULT RecordAndDetach(HWND window, VIDEOHDR* header) {
    RecordFrame(window, header);
    SendMessageW(window, WM_CAP_SET_CALLBACK_FRAME, 0, 0);
    return -1;
}

TEST_F(CaptureFixture, CallbackRunsOncePerGrabAndMayDetachItself) {
    ASSERT_NE(Connect("virtual:YUY2"), 0);
    EXPECT_EQ(Send(WM_CAP_SET_CALLBACK_FRAME, 0, reinterpret_cast<LPARAM>(&RecordAndDetach)), 1);
    EXPECT_EQ(Send(WM_CAP_GRAB_FRAME_NOSTOP, 1), 1);
    EXPECT_EQ(Recorded().size(), 1u);
    // The grab still succeeds with the callback gone, but the count stays at 1 because nobody
    // records the second frame.
    EXPECT_EQ(Send(WM_CAP_GRAB_FRAME_NOSTOP, 1), 1);
    EXPECT_EQ(Recorded().size(), 1u);
}

TEST_F(CaptureFixture, ConnectingAgainReplacesTheSource) {
    ASSERT_NE(Connect("virtual:YUY2"), 0);
    ASSERT_NE(Connect("virtual:Y8"), 0);
    // The bytes 59 38 20 20, lowest first: Y, 8 and two spaces that fill the code up to four
    // characters.
    EXPECT_EQ(Compression(), 0x20203859u);
    // A failed connect does not fall back to the camera that was there before: the format query
    // afterwards answers 0 and leaves the record zero.
    EXPECT_EQ(Connect("virtual:bad"), 0);
    BITMAPINFO info{};
    EXPECT_EQ(Send(WM_CAP_GET_VIDEOFORMAT, sizeof info, reinterpret_cast<LPARAM>(&info)), 0);
    EXPECT_EQ(info.bmiHeader.biCompression, 0u);
}

// Every call renders the widget anew, so while preview runs two calls may see different frames.
// The result carries alpha in its top byte, which callers mask off with 0xFFFFFF.
QRgb ViewPixel(HWND view, int x, int y) {
    const QImage image = capGetPreviewView(view)->grab().toImage();
    return image.pixel(x, y);
}

// The points lie at different heights so that a picture upside down would fail: row 10 would then
// show what belongs in row 469.
TEST_F(CaptureFixture, ShowsTheGrabbedFrameUpright) {
    ASSERT_NE(Connect("virtual:RGB"), 0);
    ASSERT_EQ(GrabOne(), 1);
    EXPECT_EQ(ViewPixel(view_, 40, 10) & 0xFFFFFF, 0xBEBEBEu);   // white bar at 75 %
    EXPECT_EQ(ViewPixel(view_, 440, 300) & 0xFFFFFF, 0xBF0000u); // red bar
    EXPECT_EQ(ViewPixel(view_, 600, 470) & 0xFFFFFF, 0x000000u); // band
    // The left edge of the moving square, 8 pixels further with each frame and wrapping at 576,
    // which is 640 less 64. Sequence 73 gives 584 % 576 = 8, so the white point is looked for at x
    // 40.
    const int square = static_cast<int>(Recorded()[0].sequence * 8 % 576);
    EXPECT_EQ(ViewPixel(view_, square + 32, 420) & 0xFFFFFF, 0xFEFEFEu);
}

TEST_F(CaptureFixture, PreviewRefreshesAtItsRateWhenNobodyGrabs) {
    ASSERT_NE(Connect("virtual:RGB"), 0);
    Send(WM_CAP_SET_PREVIEWRATE, 20);
    Send(WM_CAP_SET_PREVIEW, 1);
    // The square starts at x 0 and moves 8 pixels a frame: wait until the view shows it
    // elsewhere.
    bool moved = false;
    const auto end = std::chrono::steady_clock::now() + HangGuard;
    while (!moved && std::chrono::steady_clock::now() < end) {
        // Preview has no grab to drive it, so the view only changes while events are processed.
        // The time limit is just for a hang; the loop ends as soon as the square is seen
        // elsewhere.
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        moved = (ViewPixel(view_, 30, 420) & 0xFFFFFF) == 0 &&
                (ViewPixel(view_, 300, 420) & 0xFFFFFF) != 0xFEFEFE;
        bool white = false;
        // Black at x 30 alone could also be a view with no picture yet, so white must be found
        // too. The samples run from 32 to 608 in steps of 64, so a square 64 wide with its left
        // edge anywhere from 0 to 576 covers one of them.
        for (int x = 32; x < 640 && !white; x += 64) {
            white = (ViewPixel(view_, x, 420) & 0xFFFFFF) == 0xFEFEFE;
        }
        moved = moved && white;
    }
    EXPECT_TRUE(moved);
    EXPECT_TRUE(Recorded().empty());
}

// The failures come from different stages, each with its own errno: a device string that does not
// parse, a path that is not there, and a path that exists but is no capture device.
TEST(CaptureSources, CheckTellsWhyASourceCannotBeUsed) {
    std::string reason;
    EXPECT_EQ(CheckCaptureSource("virtual:YUY2", &reason), 0);
    EXPECT_EQ(CheckCaptureSource("virtual:YUY2,bogus", &reason), -EINVAL);
    EXPECT_NE(reason.find("bogus"), std::string::npos);
    EXPECT_EQ(CheckCaptureSource("/dev/no-such-video-node", &reason), -ENOENT);
    EXPECT_NE(reason.find("no such device"), std::string::npos);
    EXPECT_EQ(CheckCaptureSource("/dev/null", &reason), -ENOTTY);
    EXPECT_NE(reason.find("not a video capture device"), std::string::npos);
}

TEST(CaptureSources, CommandLineSourceIsDriverZero) {
    SetCaptureSourceSettings({});
    // Counts the machine's own devices first, so the test holds with or without a real camera: the
    // named source must add one entry and stand at the front.
    const std::size_t devices = ListSources().size();
    SetCaptureSourceSettings({.device = "virtual:Y8"});
    const std::vector<std::string> sources = ListSources(CaptureSources().device);
    EXPECT_EQ(sources.size(), devices + 1);
    ASSERT_FALSE(sources.empty());
    EXPECT_EQ(sources.front(), "virtual:Y8");
    // The settings are shared by the whole program, so they are put back for the tests that run
    // after this one.
    SetCaptureSourceSettings({});
}

} // namespace
