#pragma once

#include "ui/viewerwindow.h"

class Collector;
class QPlainTextEdit;
class QPushButton;

// TfrmResultView: the platform's replies that arrive while it is open.
class TfrmResultView : public ViewerWindow {
    Q_OBJECT
public:
    TfrmResultView(Collector& collector, QWidget* owner);

    void cmdCloseClick();

    QPlainTextEdit* Memo_Result = nullptr;
    QPushButton* cmdClose = nullptr;

protected:
    void FormShow() override;
};
