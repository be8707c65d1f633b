/*
 * Removes stored records and archive files older than the retention limits. For each limit, prune
 * takes the first day kept (today minus that many days) and deletes Audit_Trail and
 * PostResults_Table rows stamped before it. It then deletes archived CSV files in older day
 * folders, except files whose name is still a queued batch or appears under Rejected. A failure
 * adds a line to the outcome's errors and the later steps still run.
 */
#include "storage/retention.h"

#include "storage/database.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <optional>

namespace Retention {

namespace {

// The dated day folders under root (yyyy/MM/dd), each with its date. A
// folder that is a link to elsewhere is no part of the archive.
QList<std::pair<QDate, QString>> dayFolders(const QString& root) {
    static const QRegularExpression year(QStringLiteral("^\\d{4}$"));
    static const QRegularExpression twoDigits(QStringLiteral("^\\d{2}$"));
    QList<std::pair<QDate, QString>> out;
    const QDir rootDir(root);
    for (const QString& y :
         rootDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name)) {
        if (!year.match(y).hasMatch())
            continue;
        const QDir yearDir(rootDir.filePath(y));
        for (const QString& m :
             yearDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name)) {
            if (!twoDigits.match(m).hasMatch())
                continue;
            const QDir monthDir(yearDir.filePath(m));
            for (const QString& d :
                 monthDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name)) {
                // Only four-digit, two-digit, two-digit folder names that make a real calendar
                // date are taken; day 31 of a 30-day month gives an invalid QDate and is skipped.
                const QDate date(y.toInt(), m.toInt(), d.toInt());
                if (twoDigits.match(d).hasMatch() && date.isValid())
                    out.append({date, monthDir.filePath(d)});
            }
        }
    }
    return out;
}

// Names of the batches that still have rows in the queue.
std::optional<QSet<QString>> queuedBatches(Database& db, QString* error) {
    QSqlQuery q(db.handle());
    if (!q.exec(QStringLiteral("SELECT DISTINCT Upload_Batch FROM CloudData_Table "
                               "WHERE Upload_Batch IS NOT NULL AND Upload_Batch <> ''"))) {
        *error = q.lastError().text();
        // nullopt, not an empty set, so that a failed read is never taken as no batch queued,
        // which would let queued files be removed.
        return std::nullopt;
    }
    QSet<QString> names;
    while (q.next())
        names.insert(q.value(0).toString());
    return names;
}

// Deletes the rows of table whose stamp column is before the day; the number
// deleted, or -1 with *error.
int deleteBefore(Database& db, const QString& table, const QString& column, const QDate& day,
                 QString* error) {
    // A table that does not exist counts as nothing deleted rather than as an error.
    if (!db.tableExists(table))
        return 0;
    QSqlQuery q(db.handle());
    // The stored stamps ("yyyy-MM-dd HH:mm:ss.zzz") sort as text.
    if (!q.prepare(QStringLiteral("DELETE FROM %1 WHERE %2 < ?").arg(table, column))) {
        *error = q.lastError().text();
        return -1;
    }
    // The cut-off is midnight at the start of day, so every stamp on the first kept day stays.
    q.addBindValue(Database::toStored(QDateTime(day, QTime(0, 0))));
    if (!q.exec()) {
        *error = q.lastError().text();
        return -1;
    }
    return q.numRowsAffected();
}

void pruneArchive(Database& db, const QString& archiveRoot, const QDate& firstKept, RetentionOutcome& out) {
    QList<std::pair<QDate, QString>> old;
    for (const auto& day : dayFolders(archiveRoot))
        if (day.first < firstKept)
            old << day;
    if (old.isEmpty())
        return;
    QString error;
    const std::optional<QSet<QString>> queued = queuedBatches(db, &error);
    if (!queued) {
        out.errors << QStringLiteral("archive left as it is: the queue cannot be read: %1").arg(error);
        return;
    }
    QSet<QString> setAside;
    // Set-aside files under Rejected are matched by file name only, whatever their day, and each
    // keeps the archive file of the same name.
    for (const auto& [date, folder] : dayFolders(QDir(archiveRoot).filePath(QStringLiteral("Rejected"))))
        for (const QString& name : QDir(folder).entryList(QDir::Files))
            setAside.insert(name);
    for (const auto& [date, folder] : old) {
        QDir dir(folder);
        for (const QString& name : dir.entryList({QStringLiteral("*.csv")}, QDir::Files, QDir::Name)) {
            if (queued->contains(name) || setAside.contains(name)) {
                ++out.keptFiles;
                continue;
            }
            if (QFile::remove(dir.filePath(name)))
                ++out.archiveFiles;
            else
                out.errors << QStringLiteral("cannot remove %1").arg(dir.filePath(name));
        }
        // The day, month and year folders go once they hold nothing.
        QString path = QDir::cleanPath(folder);
        // Climbs from the day folder to its month and year folders, removing each while it is
        // empty. Hidden and system entries count as content, and the first non-empty or
        // unremovable folder stops the climb, so it never goes above the year folder.
        for (int level = 0; level < 3; ++level) {
            if (!QDir(path).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
                break;
            if (!QDir().rmdir(path))
                break;
            ++out.archiveFolders;
            path = QFileInfo(path).path();
        }
    }
}

} // namespace

// A limit of zero or less, or an invalid today, gives an invalid date, which prune reads as keep
// everything. Example: today the 10th with days 7 gives the 3rd as the first day kept.
QDate firstDayKept(const QDate& today, int days) {
    if (days <= 0 || !today.isValid())
        return {};
    return today.addDays(-qint64(days));
}

RetentionOutcome prune(Database& db, const QString& archiveRoot, const RetentionLimits& limits,
                       const QDate& today) {
    RetentionOutcome out;
    QString error;
    if (const QDate day = firstDayKept(today, limits.auditDays); day.isValid()) {
        const int n =
            deleteBefore(db, QStringLiteral("Audit_Trail"), QStringLiteral("Entry_DateTime"), day, &error);
        if (n < 0)
            out.errors << QStringLiteral("audit trail: %1").arg(error);
        else
            out.auditRows = n;
    }
    if (const QDate day = firstDayKept(today, limits.postResultDays); day.isValid()) {
        const int n = deleteBefore(db, QStringLiteral("PostResults_Table"), QStringLiteral("PostDateTime"),
                                   day, &error);
        if (n < 0)
            out.errors << QStringLiteral("post results: %1").arg(error);
        else
            out.postResultRows = n;
    }
    // An empty archive root skips the archive step as well.
    if (const QDate day = firstDayKept(today, limits.archiveDays); day.isValid() && !archiveRoot.isEmpty())
        pruneArchive(db, archiveRoot, day, out);
    return out;
}

} // namespace Retention
