/*
 * Sends the capture window its messages and turns what comes back into values and gtest results.
 * Grab is the base: it points recording at a fresh Delivery, Record fills that during the grab,
 * and the retry loops and checks are built on it. As that pointer is shared, grabs must not
 * overlap.
 */
#include "capturesupport.h"
#include "capturesources.h"

#include <cstdlib>
#include <thread>

#include "kerneldevices.h"

namespace {

using Clock = std::chrono::steady_clock;

// Non-null only while Grab runs; Record ignores frames at other times.
Delivery* recording = nullptr;

LRESULT Record(HWND, VIDEOHDR* header) {
    if (recording != nullptr && header != nullptr) {
        ++recording->calls;
        recording->bytesUsed = header->dwBytesUsed;
        recording->sequence = header->dwSequence;
        recording->timeCaptured = header->dwTimeCaptured;
        // Copied, so the Delivery does not depend on the header's buffer once the callback
        // returns. After several calls in one grab, the last frame stays.
        recording->bytes.assign(header->lpData, header->lpData + header->dwBytesUsed);
    }
    return 1;
}

} // namespace

Delivery Grab(HWND window) {
    Delivery delivery;
    recording = &delivery;
    SendMessageW(window, WM_CAP_SET_CALLBACK_FRAME, 0, reinterpret_cast<LPARAM>(&Record));
    // The frame has to arrive before this call returns, since the callback is detached right
    // after; calls stays 0 otherwise.
    SendMessageW(window, WM_CAP_GRAB_FRAME_NOSTOP, 1, 0);
    SendMessageW(window, WM_CAP_SET_CALLBACK_FRAME, 0, 0);
    recording = nullptr;
    return delivery;
}

Delivery GrabUntilFrame(HWND window, int attempts) {
    Delivery delivery;
    for (int i = 0; i < attempts && delivery.calls == 0; ++i) {
        delivery = Grab(window);
    }
    return delivery;
}

std::uint32_t ReportedCompression(HWND window) {
    // Zeroed, so a window that fills nothing in reads as 0, the same value as BI_RGB.
    BITMAPINFO format{};
    SendMessageW(window, WM_CAP_GET_VIDEOFORMAT, sizeof format, reinterpret_cast<LPARAM>(&format));
    return format.bmiHeader.biCompression;
}

Delivery GrabWithin(HWND window, std::chrono::seconds limit) {
    Delivery delivery;
    const auto start = Clock::now();
    // The limit is checked only between grabs, so a slow grab can overrun it.
    while (delivery.calls == 0 && Clock::now() - start < limit) {
        delivery = Grab(window);
        if (delivery.calls == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    return delivery;
}

testing::AssertionResult UnplugVivid(HWND window, const std::string& node) {
    if (SetControl(node, "Disconnect", 0) != 0) {
        return testing::AssertionFailure() << "vivid has no Disconnect control";
    }
    // Each grab must return without a frame. The time is taken after the grab returns, so one that
    // never returns is not cut short.
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        if (Grab(window).calls != 0) {
            return testing::AssertionFailure() << "a frame came from an unplugged camera";
        }
        if (Clock::now() - start > std::chrono::seconds(60)) {
            return testing::AssertionFailure() << "a grab of an unplugged camera hung";
        }
    }
    // rmmod fails while the device is held open, so each failed try is followed by another grab
    // and a pause. On success vivid stays unloaded, and the caller has to load it again.
    for (int i = 0; i < 20; ++i) {
        if (RunCommand("rmmod vivid 2>/dev/null") == 0) {
            return testing::AssertionSuccess();
        }
        Grab(window);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return testing::AssertionFailure() << "the camera kept the unplugged device open";
}

testing::AssertionResult TakesCameraAs(TForm1& form, std::uint32_t compression, TVideoCodec codec) {
    // The reported format is checked before the codec and the timer; the first mismatch is the one
    // told.
    if (const std::uint32_t reported = ReportedCompression(form.FCapHandle);
        reported != compression) {
        return testing::AssertionFailure() << std::hex << "the window reports compression 0x"
                                           << reported << ", not 0x" << compression;
    }
    if (form.FCodec != codec) {
        return testing::AssertionFailure()
               << "the window converts codec " << int(form.FCodec) << ", not " << int(codec);
    }
    if (!form.Timer1->IsActive()) {
        return testing::AssertionFailure() << "the grab timer does not run";
    }
    return testing::AssertionSuccess();
}

testing::AssertionResult FirstFrameIs(HWND window, const std::vector<std::uint8_t>& sent,
                                      int attempts) {
    const Delivery delivery = GrabUntilFrame(window, attempts);
    // Exactly one callback is required: none after the last attempt fails, and so do two within
    // one grab.
    if (delivery.calls != 1) {
        return testing::AssertionFailure() << "no frame in " << attempts << " grabs";
    }
    if (delivery.bytesUsed != sent.size()) {
        return testing::AssertionFailure()
               << "a frame of " << delivery.bytesUsed << " bytes for " << sent.size() << " sent";
    }
    if (delivery.bytes != sent) {
        return testing::AssertionFailure() << "frame bytes differ from what was sent";
    }
    return testing::AssertionSuccess();
}
