#include "ui/dialogmessages.h"

#include "app/logging.h"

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

void DialogOperatorMessages::show(Kind kind, const QString& text) {
    qCInfo(lcOperator).noquote() << QStringLiteral("[%1]").arg(QString::fromLatin1(kindName(kind))) << text;
    const QString title = QApplication::applicationDisplayName();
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
    const auto answer = QMessageBox::question(m_parent, QApplication::applicationDisplayName(), displayed(text),
                                              QMessageBox::Yes | QMessageBox::No,
                                              defaultYes ? QMessageBox::Yes : QMessageBox::No);
    return answer == QMessageBox::Yes;
}
