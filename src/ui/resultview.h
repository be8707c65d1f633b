#pragma once

#include "ui/viewerwindow.h"

struct ViewerContext;
class QPlainTextEdit;
class QPushButton;

// TfrmResultView: the platform's replies that arrive while it is open.
class TfrmResultView : public ViewerWindow {
    Q_OBJECT
public:
    TfrmResultView(const ViewerContext& context, QWidget* owner);

    void cmdCloseClick();

    QPlainTextEdit* Memo_Result = nullptr;
    QPushButton* cmdClose = nullptr;

protected:
    void FormShow() override;
};
