// The main window: its controls, its capture state, and the frame callback that turns each
// grabbed frame into the snapshot file.
#pragma once

#include <cstdint>
#include <string>

#include <QWidget>

#include "frameformat.h"
#include "vfw.h"
#include "yuvconverts.h"

class QPushButton;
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

  protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void CreateControls();
    void SetUpPicture();
    void ReleasePicture();
    void StartCapture();

    std::string snapshotPath_;
    bool activated_ = false;
};

extern TForm1* Form1;

LRESULT FrameCallback(HWND window, VIDEOHDR* header);
