#include "ui/dialogmessages.h"

#include "core/logging.h"
#include "core/release.h"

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
    // The earlier box of this kind goes; the new one opens above whatever
    // dialog the operator has open, else above the main window.
    if (QMessageBox* earlier = m_boxes[size_t(i)].data()) {
        earlier->hide();
        earlier->deleteLater();
    }
    QWidget* parent = QApplication::activeModalWidget();
    if (!parent)
        parent = m_parent;
    auto* box = new QMessageBox(iconOf(kind), titleOf(kind), displayed(text), QMessageBox::Ok, parent);
    box->setObjectName(QStringLiteral("operatorMessage_%1").arg(QString::fromLatin1(kindName(kind))));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->setWindowModality(Qt::NonModal);
    m_boxes[size_t(i)] = box;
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
