// The main window: its controls, its capture state, and the frame callback that turns each
// grabbed frame into the snapshot file.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <QWidget>

#include "frameformat.h"
#include "snapshotfile.h"
#include "vfw.h"
#include "yuvconverts.h"

class QPushButton;
class TCaption;
class QTimer;
class TBitmap;
class TJPEGImage;

// The frame is FrameWidth x FrameHeight (frameformat.h); the strip below it makes the picture
// this tall.
constexpr int SnapshotHeight = 498;

// Where the snapshot goes unless the command line says otherwise.
constexpr const char* DefaultSnapshotFile = "c:\\webcam.jpg";

struct TForm1Settings {
    std::string SnapshotFile = DefaultSnapshotFile; // mapped with MapDrivePath
    std::string Caption; // strftime format of the text in the strip; empty: no text
    bool Mirror = false; // the frame's left and right swapped
    bool Flip = false;   // the frame's top and bottom swapped (both: turned by 180 degrees)
    double MaxRate = 0;  // snapshots per second at most; 0 (or less): every frame
};

class TForm1 : public QWidget {
    Q_OBJECT

  public:
    explicit TForm1(const TForm1Settings& settings = {}, QWidget* parent = nullptr);
    ~TForm1() override;

    // Capture state.
    HWND FCapHandle = nullptr;
    TVideoCodec FCodec = vcUnknown;
    std::uint32_t FBuf1[FrameWidth * FrameHeight] = {};
    std::uint32_t FBuf2[FrameWidth * FrameHeight] = {};
    TBitmap* FBitmap = nullptr;
    TJPEGImage* FJpeg = nullptr;

    // Controls.
    QWidget* Panel2 = nullptr;
    QPushButton* Button1 = nullptr;
    QWidget* Panel1 = nullptr;
    QTimer* Timer1 = nullptr;

    // Event handlers.
    void FormCreate();
    void FormActivate();
    void FormDestroy();
    void Timer1Timer();
    void Button1Click();

    // The snapshot's file path on this system.
    const std::string& SnapshotPath() const { return snapshotPath_; }
    const TForm1Settings& Settings() const { return settings_; }

    // Snapshots written so far, and why the last save failed ("" when it succeeded).
    std::uint64_t SnapshotsWritten() const { return snapshotsWritten_; }
    const std::string& SaveError() const { return saveError_; }
    // True while no camera is connected and Timer1 looks for one once a second.
    bool WaitingForCamera() const { return waitingForCamera_; }
    // The caption, or null without one.
    const TCaption* Caption() const { return caption_.get(); }

    // For the frame callback: puts the caption for the current time into the picture's strip
    // (only when its text changed), and takes note of a save's result (0 or a negative errno),
    // telling the first failure and the first success after failures on stderr.
    void UpdateCaption();
    void NoteSaveResult(int result, const SnapshotWrite& how);

  protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void CreateControls();
    void SetUpPicture();
    void ReleasePicture();
    void StartCapture();
    bool QueryFormat();
    void StartGrabbing();
    void LookForCamera();
    bool SnapshotDue() const;
    void ShowUnknownCompressionNotice();

    using Clock = std::chrono::steady_clock;

    TForm1Settings settings_;
    std::string snapshotPath_;
    std::unique_ptr<TCaption> caption_;
    bool activated_ = false;
    bool noticeShown_ = false;
    bool waitingForCamera_ = false;
    Clock::duration snapshotPeriod_{}; // zero: every frame
    Clock::time_point nextSnapshot_{};
    std::uint64_t snapshotsWritten_ = 0;
    std::string saveError_;
    bool toldInPlace_ = false;
    bool toldOtherLinks_ = false;
};

extern TForm1* Form1;

LRESULT FrameCallback(HWND window, VIDEOHDR* header);
