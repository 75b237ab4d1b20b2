// The main window: the form's capture side with its controls and the camera's preview around it.
#pragma once

#include <QWidget>

#include "captureform.h"

class QPushButton;

class TForm1 : public QWidget, public CaptureForm {
    Q_OBJECT

  public:
    explicit TForm1(const TForm1Settings& settings = {}, QWidget* parent = nullptr);
    ~TForm1() override;

    // Controls.
    QWidget* Panel2 = nullptr;
    QPushButton* Button1 = nullptr;
    QWidget* Panel1 = nullptr;

    // Event handlers, beside the capture side's.
    void FormCreate();
    void FormActivate();
    void Button1Click();

  protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void* PreviewParent() override { return Panel1; }
    void CaptureWindowCreated() override;
    void UnknownCompression() override;

  private:
    void CreateControls();
    void ShowUnknownCompressionNotice();

    bool activated_ = false;
    bool noticeShown_ = false;
};
