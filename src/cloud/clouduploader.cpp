#include "cloud/clouduploader.h"

#include "app/clock.h"
#include "app/collector.h"

#include <QDir>
#include <QFileInfo>

CloudUploader::CloudUploader(Collector& collector) : m_collector(collector) {}

void CloudUploader::Timer_TevrinCoudTimer() {}

void CloudUploader::ShowPlatformStatus() {}

bool CloudUploader::CreateArchiveFolders(QString* error) {
    const QDate today = m_collector.clock().today();
    const QString sep = QStringLiteral("/");
    const QString root = m_collector.appFolder() + QStringLiteral("TevrinParse");
    const QString year = root + sep + today.toString(QStringLiteral("yyyy"));
    const QString month = year + sep + today.toString(QStringLiteral("MM"));
    const QString day = month + sep + today.toString(QStringLiteral("dd"));
    ArchiveFolder = day + sep;
    for (const QString& folder : {root, year, month, day}) {
        if (QFileInfo(folder).isDir())
            continue;
        if (!QDir().mkdir(folder)) {
            if (error)
                *error = QStringLiteral("Unable to create directory %1").arg(QDir::toNativeSeparators(folder));
            return false;
        }
    }
    return true;
}
