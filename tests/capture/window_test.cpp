// The main window: its controls, its first activation, and what the user can do to it.
#include <QFontDatabase>
#include <QImage>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "captureview.h"
#include "testsupport.h"

namespace {

class WindowTest : public testing::Test {
  protected:
    // Shows the window and waits for its first activation and for `wanted` notices, answering
    // each notice with OK. The wait's bound is only there so that a window that never gets
    // there fails instead of hanging.
    void ShowAndActivate(TForm1& form, qsizetype wanted = 0) {
        auto* watcher = new QTimer(&form);
        QObject::connect(watcher, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                notices.push_back(box->text());
                buttons = box->buttons().size();
                box->button(QMessageBox::Ok)->click();
            }
        });
        watcher->start(20);
        form.show();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return form.windowTitle() == "Vistrel" && notices.size() >= wanted; }, 60000));
        QTest::qWait(100);
        delete watcher;
    }

    ScratchFolder scratch;
    QStringList notices;
    qsizetype buttons = 0;
};

TEST_F(WindowTest, ControlsAtTheirDesignPlaces) {
    auto form = MakeForm("virtual:YUY2", scratch.File("webcam.jpg"));
    form->Timer1->Stop();
    EXPECT_EQ(form->windowTitle(), "Form1");
    EXPECT_EQ(form->size(), QSize(654, 469));
    form->show(); // lays the panels out
    form->Timer1->Stop();
    EXPECT_EQ(form->Panel2->geometry(), QRect(0, 0, form->width(), 57));
    EXPECT_EQ(form->Button1->parentWidget(), form->Panel2);
    EXPECT_EQ(form->Button1->geometry(), QRect(24, 17, 75, 25));
    EXPECT_EQ(form->Button1->text(), QString::fromUtf8("拍照"));
    EXPECT_EQ(form->Panel1->geometry(), QRect(0, 57, form->width(), form->height() - 57));
    // Snapshots then come back to back (how many a second: bench/app/reader_bench).
    EXPECT_EQ(form->Timer1->Interval().count(), 1);
    ASSERT_NE(form->FCapHandle, nullptr);
    auto* view = capGetPreviewView(form->FCapHandle);
    EXPECT_EQ(view->parentWidget(), form->Panel1);
    EXPECT_EQ(view->geometry(), QRect(0, 0, 640, 480));
}

TEST_F(WindowTest, FirstActivationSizesAndTitlesTheWindowWithoutNotice) {
    auto form = MakeForm("virtual:YUY2", scratch.File("webcam.jpg"));
    form->Timer1->Stop();
    const QPoint topLeft = form->frameGeometry().topLeft();
    ShowAndActivate(*form);
    EXPECT_TRUE(notices.isEmpty());
    EXPECT_EQ(form->windowTitle(), "Vistrel");
    EXPECT_EQ(form->frameGeometry().size(), QSize(658, 575));
    EXPECT_EQ(form->frameGeometry().topLeft(), topLeft);
}

TEST_F(WindowTest, UnknownCameraNoticeShownOnceOnly) {
    auto form = MakeForm("virtual:H264", scratch.File("webcam.jpg"));
    ShowAndActivate(*form, 1);
    ASSERT_EQ(notices, QStringList{"unknown compression"});
    EXPECT_EQ(buttons, 1);

    // Leaving the window and coming back does not raise the notice again.
    QWidget other;
    other.show();
    other.activateWindow();
    QTest::qWait(100);
    form->activateWindow();
    QTest::qWait(200);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(notices.size(), 1);
}

TEST_F(WindowTest, ButtonAndResizeChangeNothing) {
    auto form = MakeForm("virtual:YUY2", scratch.File("webcam.jpg"));
    form->Timer1->Stop();
    ShowAndActivate(*form);
    auto* view = capGetPreviewView(form->FCapHandle);
    const QRect windowBefore = form->geometry();

    QTest::mouseClick(form->Button1, Qt::LeftButton);
    EXPECT_EQ(form->geometry(), windowBefore);
    EXPECT_EQ(form->windowTitle(), "Vistrel");
    EXPECT_FALSE(form->Timer1->IsActive());

    for (const QSize size : {QSize(300, 200), QSize(1200, 900)}) {
        form->resize(size);
        QTest::qWait(20);
        EXPECT_EQ(view->geometry(), QRect(0, 0, 640, 480));
        EXPECT_EQ(view->parentWidget(), form->Panel1);
        EXPECT_EQ(form->Panel1->pos(), QPoint(0, 57));
    }
}

// The caption draws real glyphs, not the boxes of a font without them.
TEST_F(WindowTest, CaptionGlyphsExist) {
    auto form = MakeForm("", scratch.File("webcam.jpg"));
    const QFont font = form->Button1->font();
    auto render = [&](const QString& text) {
        QImage image(40, 20, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(image.rect(), Qt::AlignCenter, text);
        return image;
    };
    const QImage missing = render(QString(QChar(0xE000))); // private use: no glyph anywhere
    for (const QString& text : {QString::fromUtf8("拍"), QString::fromUtf8("照")}) {
        const QImage glyph = render(text);
        EXPECT_NE(glyph, missing) << text.toStdString();
        EXPECT_NE(glyph, render(QString())) << text.toStdString();
    }
}

} // namespace
