/*
 * Builds the main window around the capture side, and gives it its final size and title when it is
 * first activated. activated_ and noticeShown_ decide who reports an unknown compression: before
 * the first activation the report is left to FormActivate, afterwards UnknownCompression makes it
 * at once, and it is shown a single time.
 */
#include "Unit1.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QVBoxLayout>

#include "captureview.h"

TForm1::TForm1(const TForm1Settings& settings, QWidget* parent)
    : QWidget(parent), CaptureForm(settings) {
    // The order matters: the preview maker and Panel1, which PreviewParent() returns, must be in
    // place before the capture side's FormCreate runs.
    CaptureView::UseForCaptureWindows();
    CreateControls();
    FormCreate();
}

TForm1::~TForm1() {
    // Stopped while the object is still a whole TForm1; once this body ends, virtual calls no
    // longer reach the overrides in this class.
    Timer1->Stop();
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
    // The stretch of 1 gives Panel1 all the height that the fixed 57 pixels of Panel2 leave.
    layout->addWidget(Panel1, 1);

    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
}

void TForm1::FormCreate() {
    // Centres the window at its first size, 654 x 469: in an available area of 1920 x 1080 at the
    // origin, (959, 539) - (326, 234) puts it at (633, 305). Without a screen the position is left
    // alone.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
    CaptureForm::FormCreate();
}

void TForm1::CaptureWindowCreated() {
    // The preview turns as the snapshot does.
    capSetPreviewOrientation(FCapHandle, Settings().Mirror, Settings().Flip);
}

void TForm1::UnknownCompression() {
    if (activated_) {
        ShowUnknownCompressionNotice(); // else the first activation shows it
    }
}

void TForm1::FormActivate() {
    if (FCodec == vcUnknown && !WaitingForCamera()) {
        ShowUnknownCompressionNotice();
    }
    // The outer size includes the frame, whose margins are known now that the window is mapped.
    const QRect frame = frameGeometry();
    const QRect client = geometry();
    // The outer size is to be 658 x 575. With borders of 1 pixel and a title bar of 30, the
    // margins are 2 and 31 and the client area becomes 656 x 544.
    const int marginsX = frame.width() - client.width();
    const int marginsY = frame.height() - client.height();
    resize(658 - marginsX, 575 - marginsY);
    move(frame.topLeft());
    setWindowTitle(QStringLiteral("Vistrel"));
}

void TForm1::ShowUnknownCompressionNotice() {
    if (noticeShown_) {
        return;
    }
    // Set before exec(), whose nested event loop can bring another call here while the notice is
    // still open.
    noticeShown_ = true;
    QMessageBox notice(QMessageBox::NoIcon, QGuiApplication::applicationDisplayName(),
                       QStringLiteral("unknown compression"), QMessageBox::Ok, this);
    notice.exec();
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
