/*
 * Drives a camera through capture-window messages and rewrites one JPEG snapshot from the frames
 * it grabs. Construction builds the controls, prepares the picture and opens the capture window;
 * the timer starts only when the frame layout is known. Each tick attaches FrameCallback and grabs
 * a frame, which WriteSnapshot converts into FBuf2, turns upright in FBuf1, copies into FBitmap
 * and saves through FJpeg. The callback is handed no form, so it finds this state through the
 * global Form1, which has to be set before capture starts.
 */
#include "Unit1.h"

#include <cstring>

#include <QEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "graphics.h"
#include "jpegimage.h"
#include "snapshotfile.h"

TForm1* Form1 = nullptr;

namespace {

constexpr std::uint32_t FrameRowBytes = FrameWidth * sizeof(std::uint32_t);
constexpr int StripTop = FrameHeight;

} // namespace

TForm1::TForm1(const TForm1Settings& settings, QWidget* parent)
    : QWidget(parent), snapshotPath_(MapDrivePath(settings.SnapshotFile)) {
    Form1 = this;
    // The controls come first: FormCreate stops Timer1 and makes Panel1 the parent of the capture
    // window.
    CreateControls();
    FormCreate();
}

TForm1::~TForm1() {
    // No tick may grab a frame once the picture is released.
    Timer1->stop();
    FormDestroy();
    // A form created later may have taken the global over; its pointer must survive this one's
    // end.
    if (Form1 == this) {
        Form1 = nullptr;
    }
}

void TForm1::CreateControls() {
    setWindowTitle(QStringLiteral("Form1"));
    resize(654, 469);
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(8);
    setFont(font);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    Panel2 = new QWidget(this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setFixedHeight(57);
    layout->addWidget(Panel2);

    Button1 = new QPushButton(QStringLiteral("拍照"), Panel2);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(24, 17, 75, 25);

    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    layout->addWidget(Panel1, 1);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1);
    Timer1->setTimerType(Qt::PreciseTimer);

    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
}

void TForm1::FormCreate() {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // For a 654 x 469 window rect().center() is (326, 234), so a screen centre of (959, 519)
        // puts the top left corner at (633, 285).
        move(screen->availableGeometry().center() - rect().center());
    }
    Timer1->stop();
    SetUpPicture();
    StartCapture();
}

void TForm1::FormActivate() {
    if (FCodec == vcUnknown) {
        QMessageBox notice(QMessageBox::NoIcon, QGuiApplication::applicationDisplayName(),
                           QStringLiteral("unknown compression"), QMessageBox::Ok, this);
        notice.exec();
    }
    // The outer size includes the frame, whose margins are known now that the window is mapped.
    const QRect frame = frameGeometry();
    const QRect client = geometry();
    const int marginsX = frame.width() - client.width();
    const int marginsY = frame.height() - client.height();
    // The outer size is fixed at 658 x 575: with margins of 8 and 30 pixels the client area
    // becomes 650 x 545.
    resize(658 - marginsX, 575 - marginsY);
    move(frame.topLeft());
    setWindowTitle(QStringLiteral("Vistrel"));
}

void TForm1::FormDestroy() {
    ReleasePicture();
}

void TForm1::Button1Click() {}

bool TForm1::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate && !activated_) {
        activated_ = true; // before the notice's nested event loop can activate us again
        FormActivate();
    }
    return QWidget::event(event);
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Without a window manager nobody activates a new window.
    if (!activated_ && isWindow()) {
        activateWindow();
    }
}

void TForm1::SetUpPicture() {
    FBitmap = new TBitmap;
    FBitmap->SetWidth(FrameWidth);
    FBitmap->SetHeight(SnapshotHeight);
    FBitmap->SetPixelFormat(pf32bit);
    TCanvas* canvas = FBitmap->Canvas();
    canvas->Brush.Color = clWhite;
    canvas->Brush.Style = bsSolid;
    // Drawn once: frames overwrite only the rows above StripTop, so the strip stays in every
    // snapshot.
    canvas->Rectangle(0, StripTop, FrameWidth, SnapshotHeight);
    FJpeg = new TJPEGImage;
}

void TForm1::ReleasePicture() {
    delete FBitmap;
    // FrameCallback tests both pointers for null, and deleting null does nothing, so a second
    // release is harmless.
    FBitmap = nullptr;
    delete FJpeg;
    FJpeg = nullptr;
}

void TForm1::StartCapture() {
    FCapHandle = capCreateCaptureWindowA("Video", WS_CHILD | WS_VISIBLE, 0, 0, FrameWidth,
                                         FrameHeight, Panel1, 1);
    SendMessageW(FCapHandle, WM_CAP_DRIVER_CONNECT, 0, 0);
    SendMessageW(FCapHandle, WM_CAP_SET_PREVIEWRATE, 15000, 0);
    SendMessageW(FCapHandle, WM_CAP_SET_OVERLAY, 1, 0);
    SendMessageW(FCapHandle, WM_CAP_SET_PREVIEW, 1, 0);
    BITMAPINFO format;
    std::memset(&format, 0, sizeof format);
    SendMessageW(FCapHandle, WM_CAP_GET_VIDEOFORMAT, sizeof format,
                 reinterpret_cast<LPARAM>(&format));
    FCodec = VideoCodecFromCompression(format.bmiHeader.biCompression);
    // With an unknown layout the timer stays stopped, and FormActivate shows the notice on first
    // activation.
    if (FCodec != vcUnknown) {
        Timer1->start();
    }
}

void TForm1::Timer1Timer() {
    // Attached anew on every tick, because WriteSnapshot detaches the callback after a saved or
    // refused frame.
    SendMessageW(FCapHandle, WM_CAP_SET_CALLBACK_FRAME, 0,
                 reinterpret_cast<LPARAM>(&FrameCallback));
    SendMessageW(FCapHandle, WM_CAP_GRAB_FRAME_NOSTOP, 1, 0);
}

namespace {

// Steps of one frame; any failure ends them, leaving the previous snapshot in place.
void WriteSnapshot(TForm1& form, const VIDEOHDR& header) {
    // Frames shorter than 640 x 480 pixels of the layout need are skipped.
    const std::uint32_t needed = CodecFrameBytes(form.FCodec, FrameWidth, FrameHeight);
    // The converters are given no buffer length, so this check alone keeps them from reading past
    // a short frame.
    if (header.lpData == nullptr || needed == 0 || header.dwBytesUsed < needed) {
        SendMessageW(form.FCapHandle, WM_CAP_SET_CALLBACK_FRAME, 0, 0);
        return;
    }
    if (form.FCodec == vcRGB) {
        // An uncompressed camera delivers bottom-up 24-bit rows, B, G, R per pixel: the same
        // row order as the converters' output, one byte narrower.
        BGR24ToRGB(header.lpData, form.FBuf2, FrameWidth, FrameHeight);
    } else {
        ConvertCodecToRGB(form.FCodec, header.lpData, form.FBuf2, FrameWidth, FrameHeight);
    }
    // Row 0 of the picture comes from row 479 of FBuf2, and row 479 from row 0.
    for (int k = 0; k < FrameHeight; ++k) {
        std::memcpy(form.FBuf1 + k * FrameWidth, form.FBuf2 + (FrameHeight - 1 - k) * FrameWidth,
                    FrameRowBytes);
    }
    // Copies 640 x 480 x 4 = 1228800 bytes, the frame's rows only; any other count returned is a
    // failure.
    if (SetBitmapBits(form.FBitmap->Handle(), sizeof form.FBuf1, form.FBuf1) !=
        long(sizeof form.FBuf1)) {
        return;
    }
    form.FJpeg->Assign(*form.FBitmap);
    form.FJpeg->CompressionQuality = 85;
    form.FJpeg->ProgressiveEncoding = true;
    if (form.FJpeg->SaveToFile(form.SnapshotPath()) != 0) {
        return;
    }
    // Detached until the next tick, so that no further frame is encoded in between.
    SendMessageW(form.FCapHandle, WM_CAP_SET_CALLBACK_FRAME, 0, 0);
}

} // namespace

LRESULT FrameCallback(HWND, VIDEOHDR* header) {
    TForm1* form = Form1;
    if (form != nullptr && header != nullptr && form->FBitmap != nullptr &&
        form->FJpeg != nullptr) {
        try {
            WriteSnapshot(*form, *header);
        } catch (...) {
            // Swallowed: the next grab tries again.
        }
    }
    return -1;
}
