/*
 * Builds the About text from the release constants, the build macros and the running Qt version,
 * and shows it in a modal box with the cloud picture. show() calls text() and blocks in exec()
 * until the box is closed.
 */
#include "ui/aboutbox.h"

#include "core/release.h"
#include "ui/pictures.h"

#include <QMessageBox>
#include <QStringList>

#ifndef TEVRIN_BUILD_REVISION
// When the build defines no revision, the build line reads "revision unknown".
#define TEVRIN_BUILD_REVISION "unknown"
#endif
#ifndef TEVRIN_BUILD_TYPE
#define TEVRIN_BUILD_TYPE ""
#endif

namespace AboutBox {

QString text() {
    QStringList lines;
    lines << QStringLiteral("Tevrin Cloud Parser");
    lines << QStringLiteral("Version %1 (release %2)")
                 .arg(QString::fromLatin1(Release::Text))
                 .arg(Release::Number);
    QString build = QStringLiteral("Build: revision ") + QString::fromLatin1(TEVRIN_BUILD_REVISION);
    const QString type = QString::fromLatin1(TEVRIN_BUILD_TYPE);
    // An empty build type adds nothing, so the line runs straight from the revision to the Qt
    // version.
    if (!type.isEmpty())
        build += QStringLiteral(", ") + type;
    build += QStringLiteral(", Qt ") + QString::fromLatin1(qVersion());
    lines << build;
    lines << QStringLiteral("Halmor Systems, ") + QString::fromLatin1(Release::WebAddress);
    return lines.join(QLatin1Char('\n'));
}

void show(QWidget* parent) {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("About Tevrin Cloud Parser"), text(), QMessageBox::Ok,
                    parent);
    box.setObjectName(QStringLiteral("aboutBox"));
    box.setTextFormat(Qt::PlainText);
    box.setIconPixmap(Pictures::cloudIcon(64));
    box.exec();
}

} // namespace AboutBox
