#include "ui/dialogmessages.h"

#include "app/logging.h"
#include "app/release.h"

#include <QApplication>
#include <QMessageBox>

namespace {
// A carriage return in a message is a line break on the screen.
QString displayed(const QString& text) {
    QString s = text;
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return s;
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

void DialogOperatorMessages::show(Kind kind, const QString& text) {
    qCInfo(lcOperator).noquote() << QStringLiteral("[%1]").arg(QString::fromLatin1(kindName(kind))) << text;
    const QString title = titleOf(kind);
    switch (kind) {
    case Kind::Warning:
        QMessageBox::warning(m_parent, title, displayed(text), QMessageBox::Ok);
        break;
    case Kind::Error:
        QMessageBox::critical(m_parent, title, displayed(text), QMessageBox::Ok);
        break;
    case Kind::Information:
        QMessageBox::information(m_parent, title, displayed(text), QMessageBox::Ok);
        break;
    case Kind::Plain:
    case Kind::Confirmation: {
        QMessageBox box(QMessageBox::NoIcon, title, displayed(text), QMessageBox::Ok, m_parent);
        box.exec();
        break;
    }
    }
}

bool DialogOperatorMessages::confirm(const QString& text, bool defaultYes) {
    qCInfo(lcOperator).noquote() << "[confirmation]" << text;
    const auto answer = QMessageBox::question(m_parent, titleOf(Kind::Confirmation), displayed(text),
                                              QMessageBox::Yes | QMessageBox::No,
                                              defaultYes ? QMessageBox::Yes : QMessageBox::No);
    return answer == QMessageBox::Yes;
}
