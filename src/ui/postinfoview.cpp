/*
 * Builds a window that lists the platform's replies as plain text, each stamped with the time it
 * came. The constructor stacks the viewer heading, a wrapping text area and the footer with its
 * Close button. addReply appends one reply per call, and Close only closes the window.
 */
#include "ui/postinfoview.h"

#include "app/viewercontext.h"

#include <QDateTime>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

PostInfoView::PostInfoView(const ViewerContext& context, QWidget* owner)
    : ViewerWindow(QStringLiteral("frmResultView"), context.appFolder + QStringLiteral("ViewResul.ini"),
                   QSize(767, 388), owner) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(makeHeadingPanel(QStringLiteral("View Post Info")));

    replyText = new QPlainTextEdit(this);
    replyText->setObjectName(QStringLiteral("Memo_Result"));
    replyText->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Lines wrap at the widget's width, and a word too long for a line is broken inside, so a
    // reply never needs sideways room.
    replyText->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    replyText->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    replyText->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QVBoxLayout;
    body->setContentsMargins(8, 4, 8, 0);
    body->addWidget(replyText);
    layout->addLayout(body, 1);
    layout->addWidget(makeFooterPanel(&closeButton));
    connect(closeButton, &QPushButton::clicked, this, &PostInfoView::closeButtonClicked);
}

void PostInfoView::onShow() {
    setWindowTitle(QStringLiteral("Tevrin Cloud Parser ") + QStringLiteral(": View Post Info"));
}

void PostInfoView::addReply(const QDateTime& at, const QString& text) {
    // appendPlainText starts a new paragraph, so each reply begins on its own line: a fixed
    // 19-character time, two spaces, then the text as given.
    replyText->appendPlainText(at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral("  ") +
                               text);
}

void PostInfoView::closeButtonClicked() {
    close();
}
