#pragma once

#include "ui/viewerwindow.h"

struct ViewerContext;
class QDateTime;
class QPlainTextEdit;
class QPushButton;

// PostInfoView ("View Post Info"): the platform's replies of this run,
// each after the time it came; the main window fills it with the replies the
// application kept when it opens, and adds each new one as it comes.
class PostInfoView : public ViewerWindow {
    Q_OBJECT
public:
    PostInfoView(const ViewerContext& context, QWidget* owner);

    // One reply, as a new line: its time, then its text.
    void addReply(const QDateTime& at, const QString& text);

    void closeButtonClicked();

    QPlainTextEdit* replyText = nullptr;
    QPushButton* closeButton = nullptr;

protected:
    void onShow() override;
};
