// The capture window: answers the capture messages of vfw.h, takes frames from its source and
// hands them to the frame callback and to a preview, if a front end gave it one.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "capturesources.h"
#include "eventloop.h"
#include "reopeningsource.h"
#include "vfw.h"

// What shows the capture window's frames: a front end's view.
class CapturePreview {
  public:
    virtual ~CapturePreview() = default;
    // Whether a frame shown now would be seen by anyone.
    virtual bool IsSeen() const = 0;
    // Shows one frame of the window's compression, only while IsSeen; valid only during the
    // call.
    virtual void Show(const VIDEOHDR& frame, std::uint32_t compression) = 0;
    // The window goes away: nothing is shown any more.
    virtual void Detach() = 0;
};

class CaptureWindow {
  public:
    // Longest a grab waits for a new frame before it gives up.
    static constexpr std::chrono::milliseconds GrabWait{100};

    explicit CaptureWindow(std::string name);
    ~CaptureWindow();
    CaptureWindow(const CaptureWindow&) = delete;
    CaptureWindow& operator=(const CaptureWindow&) = delete;

    // One capture message: nonzero on success, 0 on failure or for an unknown message.
    LRESULT Message(UINT message, WPARAM wParam, LPARAM lParam);

    // True while `window` is a live capture window.
    static bool IsLive(const CaptureWindow* window);

    const std::string& Name() const { return name_; }
    void SetPreview(CapturePreview* preview) { preview_ = preview; }
    CapturePreview* Preview() const { return preview_; }
    CaptureSourceStatus SourceStatus() const;

  private:
    LRESULT Connect(WPARAM index);
    void Tell(const std::string& line);
    LRESULT GetVideoFormat(WPARAM size, LPARAM record) const;
    LRESULT Grab(std::chrono::milliseconds wait, bool toCallback);
    void Show(const VIDEOHDR& frame);
    void RefreshPreview();
    void UpdatePreviewTimer();

    std::string name_;
    std::unique_ptr<ReopeningSource> source_;
    std::uint32_t compression_ = 0;
    CAPVIDEOCALLBACK callback_ = nullptr;
    bool grabbing_ = false;

    // Connection failures already told: a program waiting for a camera connects again and
    // again, and says each reason once.
    std::set<std::string>& told_;
    bool failedBefore_ = false;

    CapturePreview* preview_ = nullptr;
    bool previewOn_ = false;
    bool overlay_ = false;
    int previewRateMs_ = 66;
    bool shownSinceRefresh_ = false;
    Timer previewTimer_;
};
