#include "app/commandio.h"

#include "app/cli.h"
#include "storage/database.h"

#include <QFileInfo>
#include <cstdio>

namespace Cli {

void out(const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
}

void err(const QString& text) {
    std::fputs(("tevrin-cloud-parser: " + text + "\n").toLocal8Bit().constData(), stderr);
}

int openDatabase(const QString& appFolder, Database& db, QString* why) {
    const QString dataFolder = appFolder + QStringLiteral("data/");
    auto refuse = [why](const QString& text, int code) {
        err(text);
        if (why)
            *why = text;
        return code;
    };
    // An empty file (0 bytes) is no database: the collector builds one in its place.
    const QFileInfo file(dataFolder + QString::fromLatin1(Database::FileName));
    if (!file.exists() || file.size() == 0)
        return refuse(
            QStringLiteral("no database in %1: no collector has run on this folder yet").arg(dataFolder),
            ExitNoDatabase);
    QString error;
    if (!db.open(dataFolder, nullptr, &error))
        return refuse(QStringLiteral("cannot open the database: %1").arg(error),
                      Database::isBusyError(error) ? ExitBusy : ExitNoDatabase);
    if (!db.tableExists(QStringLiteral("Version_Tables"))) {
        db.close();
        return refuse(
            QStringLiteral("no database in %1: the file %2 has no tables").arg(dataFolder, file.fileName()),
            ExitNoDatabase);
    }
    return ExitOk;
}

} // namespace Cli
