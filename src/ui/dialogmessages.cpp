#include "ui/dialogmessages.h"

#include "core/logging.h"
#include "core/release.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>

namespace {
// A carriage return in a message is a line break on the screen.
QString displayed(const QString& text) {
    QString s = text;
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return s;
}

QMessageBox::Icon iconOf(OperatorMessages::Kind kind) {
    switch (kind) {
    case OperatorMessages::Kind::Warning:
        return QMessageBox::Warning;
    case OperatorMessages::Kind::Error:
        return QMessageBox::Critical;
    case OperatorMessages::Kind::Information:
        return QMessageBox::Information;
    case OperatorMessages::Kind::Plain:
    case OperatorMessages::Kind::Confirmation:
        break;
    }
    return QMessageBox::NoIcon;
}
} // namespace

QString DialogOperatorMessages::titleOf(Kind kind) {
    switch (kind) {
    case Kind::Warning:
        return QStringLiteral("Warning");
    case Kind::Error:
        return QStringLiteral("Error");
    case Kind::Information:
        return QStringLiteral("Information");
    case Kind::Confirmation:
        return QStringLiteral("Confirm");
    case Kind::Plain:
        break;
    }
    // A plain message bears the program's title, the product's web address.
    return QString::fromLatin1(Release::WebAddress);
}

QMessageBox* DialogOperatorMessages::openBox(Kind kind) const {
    const int i = int(kind);
    return i >= 0 && i < kKindCount ? m_boxes[size_t(i)].data() : nullptr;
}

void DialogOperatorMessages::show(Kind kind, const QString& text) {
    qCInfo(lcOperator).noquote() << QStringLiteral("[%1]").arg(QString::fromLatin1(kindName(kind))) << text;
    const int i = int(kind);
    if (i < 0 || i >= kKindCount)
        return;
    const QString shown = displayed(text);
    // The open box of this kind takes the new text in place: no new window,
    // nothing raised, the focus stays where it is.
    if (QMessageBox* open = m_boxes[size_t(i)].data()) {
        if (open->text() != shown)
            open->setText(shown);
        return;
    }
    // The operator has closed this very message: the fault goes on, and the
    // log, the health view and the tray tell of it.
    if (m_dismissed[size_t(i)] == shown)
        return;
    // The new box opens above whatever dialog the operator has open, else
    // above the main window.
    QWidget* parent = QApplication::activeModalWidget();
    if (!parent)
        parent = m_parent;
    auto* box = new QMessageBox(iconOf(kind), titleOf(kind), shown, QMessageBox::Ok, parent);
    box->setObjectName(QStringLiteral("operatorMessage_%1").arg(QString::fromLatin1(kindName(kind))));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->setWindowModality(Qt::NonModal);
    // Shown, never activated: a click on OK closes it, a key typed elsewhere
    // stays where it was typed.
    box->setAttribute(Qt::WA_ShowWithoutActivating);
    box->setWindowFlag(Qt::WindowDoesNotAcceptFocus);
    box->setFocusPolicy(Qt::NoFocus);
    for (QAbstractButton* button : box->buttons())
        button->setFocusPolicy(Qt::NoFocus);
    QObject::connect(box, &QMessageBox::finished, box,
                     [this, i, box]() { m_dismissed[size_t(i)] = box->text(); });
    m_boxes[size_t(i)] = box;
    m_dismissed[size_t(i)].clear();
    box->show();
}

bool DialogOperatorMessages::confirm(const QString& text, bool defaultYes) {
    qCInfo(lcOperator).noquote() << "[confirmation]" << text;
    QWidget* parent = QApplication::activeModalWidget();
    const auto answer = QMessageBox::question(parent ? parent : m_parent, titleOf(Kind::Confirmation),
                                              displayed(text), QMessageBox::Yes | QMessageBox::No,
                                              defaultYes ? QMessageBox::Yes : QMessageBox::No);
    return answer == QMessageBox::Yes;
}
