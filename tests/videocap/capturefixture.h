// A shown parent widget with a capture window in it, and a frame callback that records what
// it is given. The window paints its preview on the offscreen platform too, so that tests can
// look at it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <QWidget>
#include <gtest/gtest.h>

#include "capturesources.h"
#include "captureview.h"
#include "capturewindow.h"
#include "vfw.h"

struct RecordedFrame {
    std::vector<std::uint8_t> bytes; // all dwBytesUsed bytes, read through lpData
    std::uint32_t sequence = 0;
};

inline std::vector<RecordedFrame>& Recorded() {
    static std::vector<RecordedFrame> frames;
    return frames;
}

inline LRESULT RecordFrame(HWND, VIDEOHDR* header) {
    Recorded().push_back(
        {std::vector<std::uint8_t>(header->lpData, header->lpData + header->dwBytesUsed),
         header->dwSequence});
    return -1;
}

class CaptureFixture : public testing::Test {
  protected:
    void SetUp() override {
        Recorded().clear();
        CaptureView::PreviewOffscreen(true);
        parent_ = std::make_unique<QWidget>();
        parent_->resize(700, 520);
        parent_->show();
        view_ = capCreateCaptureWindowA("Video", WS_CHILD | WS_VISIBLE, 0, 0, 640, 480,
                                        parent_.get(), 1);
        ASSERT_NE(view_, nullptr);
    }
    void TearDown() override {
        DestroyWindow(view_);
        parent_.reset();
        SetCaptureSourceSettings({});
        CaptureView::PreviewOffscreen(false);
    }

    LRESULT Send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
        return SendMessageW(view_, message, wParam, lParam);
    }
    // Connects driver 0 named as the command line would name it.
    LRESULT Connect(const std::string& device) {
        SetCaptureSourceSettings({.device = device});
        return Send(WM_CAP_DRIVER_CONNECT, 0);
    }
    std::uint32_t Compression() {
        BITMAPINFO info{};
        Send(WM_CAP_GET_VIDEOFORMAT, sizeof info, reinterpret_cast<LPARAM>(&info));
        return info.bmiHeader.biCompression;
    }
    // One grab with the recording callback attached; its result.
    LRESULT GrabOne() {
        Send(WM_CAP_SET_CALLBACK_FRAME, 0, reinterpret_cast<LPARAM>(&RecordFrame));
        return Send(WM_CAP_GRAB_FRAME_NOSTOP, 1);
    }
    // Grabs until `done` holds or `limit` passes; false on the timeout.
    template <typename Done> bool GrabUntil(Done done, std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            const LRESULT result = GrabOne();
            if (done(result)) {
                return true;
            }
        }
        return false;
    }

    std::unique_ptr<QWidget> parent_;
    HWND view_ = nullptr;
};

// Bound on a wait for an event, only there so that a test of a program that never gets there
// fails instead of hanging: far beyond what any machine, however busy, needs.
constexpr std::chrono::seconds HangGuard{60};

// A grab must come back within its bound; this ceiling is far above it, only to catch a grab
// that hangs.
constexpr std::chrono::milliseconds GrabCeiling{HangGuard};
