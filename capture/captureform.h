// The main form's capture side: its capture state, its timer, and the frame callback that turns
// each grabbed frame into the snapshot file. The headless program runs it as it is; the window
// program's TForm1 puts controls and a preview around it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "eventloop.h"
#include "frameformat.h"
#include "snapshotfile.h"
#include "vfw.h"
#include "yuvconverts.h"

class TCaption;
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

class CaptureForm {
  public:
    // Nothing starts before FormCreate.
    explicit CaptureForm(const TForm1Settings& settings = {});
    virtual ~CaptureForm();
    CaptureForm(const CaptureForm&) = delete;
    CaptureForm& operator=(const CaptureForm&) = delete;

    // Capture state.
    HWND FCapHandle = nullptr;
    TVideoCodec FCodec = vcUnknown;
    // The capture window, and the layout of its camera's frames (vcUnknown: none the program
    // converts).
    HWND CapHandle() const { return FCapHandle; }
    TVideoCodec Codec() const { return FCodec; }
    // The converters' output, bottom row first; the frame callback turns it upright straight
    // into the picture.
    std::uint32_t FBuf2[FrameWidth * FrameHeight] = {};
    TBitmap* FBitmap = nullptr;
    TJPEGImage* FJpeg = nullptr;

    // The grab tick: every millisecond while grabbing, every second while looking for a camera.
    std::unique_ptr<Timer> Timer1;

    // Event handlers: FormCreate sets up the picture and starts the capture.
    void FormCreate();
    void FormDestroy();
    void Timer1Timer();

    // The snapshot's file path on this system.
    const std::string& SnapshotPath() const { return snapshotPath_; }
    const TForm1Settings& Settings() const { return settings_; }

    // Snapshots written so far, and why the last save failed ("" when it succeeded).
    std::uint64_t SnapshotsWritten() const { return snapshotsWritten_; }
    const std::string& SaveError() const { return saveError_; }
    // True while no camera is connected and Timer1 looks for one once a second.
    bool WaitingForCamera() const { return waitingForCamera_; }
    // While the program captures but has written no snapshot for a while (5 s, or 5 s past a
    // due time with --max-rate): why, as "no snapshot for 12 s: 360 frames refused (corrupt
    // JPEG data)"; empty otherwise. The first such moment is told on stderr, and so is the
    // first snapshot after it.
    std::string StallText() const;
    // The caption, or null without one.
    const TCaption* Caption() const { return caption_.get(); }

    // For the frame callback: puts the caption for the current time into the picture's strip
    // (only when its text changed), and takes note of a save's result (0 or a negative errno),
    // telling the first failure and the first success after failures on stderr.
    void UpdateCaption();
    void NoteSaveResult(int result, const SnapshotWrite& how);
    // Whether the next frame is to be a snapshot (with --max-rate, once its due time came), and
    // that a frame was taken for one: the next is due one period later.
    bool SnapshotDue() const;
    void SnapshotTaken();
    // How far the snapshot about to be written goes to the disk: its data always, and its name
    // too when a second has passed since the last time, so that a power cut leaves at most about
    // a second's old picture at the path without a journal commit for every frame.
    Durability SnapshotDurability();
    // A frame reached the callback too short for its layout.
    void NoteShortFrame() { ++shortFrames_; }

  protected:
    // Where the capture window shows its preview (a front end's window), or null for none.
    virtual void* PreviewParent() { return nullptr; }
    // The capture window is made; a front end may set up its preview.
    virtual void CaptureWindowCreated() {}
    // The camera's frames are in a layout the program cannot convert: told once on stderr.
    virtual void UnknownCompression();

  private:
    void SetUpPicture();
    void ReleasePicture();
    void StartCapture();
    bool QueryFormat();
    void StartGrabbing();
    void LookForCamera();

    TForm1Settings settings_;
    std::string snapshotPath_;
    std::unique_ptr<TCaption> caption_;
    using Clock = std::chrono::steady_clock;

    bool toldUnknown_ = false;
    void CheckProgress();
    void NoteProgress();
    std::uint64_t SourceRefused() const;
    std::string SourceName() const;
    Timer progressTimer_;
    Clock::time_point lastProgress_{};
    std::uint64_t refusedAtProgress_ = 0; // frames the source refused, at the last progress
    std::uint64_t shortFrames_ = 0;       // frames the callback refused as too short
    std::uint64_t shortAtProgress_ = 0;
    bool stalled_ = false;
    bool waitingForCamera_ = false;
    Clock::duration snapshotPeriod_{}; // zero: every frame
    Clock::time_point nextSnapshot_{};
    Clock::time_point lastNameSync_{}; // when a snapshot's name last went to the disk
    std::uint64_t snapshotsWritten_ = 0;
    std::string saveError_;
    bool toldInPlace_ = false;
    bool toldOtherLinks_ = false;
};

// The form whose picture the frame callback fills.
extern CaptureForm* Form1;

LRESULT FrameCallback(HWND window, VIDEOHDR* header);
