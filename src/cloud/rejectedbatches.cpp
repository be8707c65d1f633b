#include "cloud/rejectedbatches.h"

#include "core/logging.h"
#include "storage/uploadbatchstore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace RejectedBatches {

namespace {

// The date folders under a root: yyyy/MM/dd, oldest first.
QList<std::pair<QDate, QString>> dateFolders(const QString& root) {
    QList<std::pair<QDate, QString>> out;
    static const QRegularExpression year(QStringLiteral("^\\d{4}$"));
    static const QRegularExpression twoDigits(QStringLiteral("^\\d{2}$"));
    const QDir rootDir(root);
    for (const QString& y : rootDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        if (!year.match(y).hasMatch())
            continue;
        const QDir yearDir(rootDir.filePath(y));
        for (const QString& m : yearDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            if (!twoDigits.match(m).hasMatch())
                continue;
            const QDir monthDir(yearDir.filePath(m));
            for (const QString& d : monthDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
                const QDate date(y.toInt(), m.toInt(), d.toInt());
                if (twoDigits.match(d).hasMatch() && date.isValid())
                    out.append({date, monthDir.filePath(d) + QLatin1Char('/')});
            }
        }
    }
    return out;
}

// The records of an upload file: its lines without their line ends.
QList<QByteArray> fileRecords(const QByteArray& content) {
    QList<QByteArray> out;
    for (QByteArray line : content.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.isEmpty())
            out << line;
    }
    return out;
}

// The day in an upload file's name (Tevrin_<device>_yyyyMMdd_nnnn.csv).
QDate nameDate(const QString& name) {
    static const QRegularExpression pattern(QStringLiteral("_(\\d{8})_\\d+\\.csv$"));
    const auto m = pattern.match(name);
    return m.hasMatch() ? QDate::fromString(m.captured(1), QStringLiteral("yyyyMMdd")) : QDate();
}

} // namespace

Outcome putBack(Database& db, const QString& appFolder, const QDate& since) {
    Outcome out;
    const QString parse = appFolder + QStringLiteral("TevrinParse/");
    // The archive of delivered files: a name found there went out already.
    const QList<std::pair<QDate, QString>> archive = dateFolders(parse);
    const auto delivered = [&archive](const QString& name) {
        for (const auto& [date, folder] : archive)
            if (QFileInfo::exists(folder + name))
                return true;
        return false;
    };
    UploadBatchStore batches(db);
    for (const auto& [date, folder] : dateFolders(parse + QStringLiteral("Rejected/"))) {
        if (since.isValid() && date < since)
            continue;
        const QDir dir(folder);
        for (const QString& name : dir.entryList({QStringLiteral("*.csv")}, QDir::Files, QDir::Name)) {
            const QString path = dir.filePath(name);
            if (delivered(name)) {
                out.skipped << QStringLiteral("%1: delivered already (in the archive)").arg(path);
                continue;
            }
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                // Gone since the folder was listed: a resend running beside
                // this one has put it back already.
                if (!file.exists()) {
                    ++out.alreadyQueued;
                    continue;
                }
                out.errors << QStringLiteral("%1: %2").arg(path, file.errorString());
                continue;
            }
            const QList<QByteArray> records = fileRecords(file.readAll());
            file.close();
            if (records.isEmpty()) {
                out.skipped << QStringLiteral("%1: holds no record").arg(path);
                continue;
            }
            const QDate day = nameDate(name).isValid() ? nameDate(name) : date;
            QString error;
            const std::optional<int> added =
                batches.restoreBatch(name, records, QDateTime(day, QTime(0, 0)), &error);
            if (!added) {
                out.errors << QStringLiteral("%1: %2").arg(path, error);
                continue;
            }
            if (*added == 0) {
                // Its rows are in the queue already (put back before, or not
                // yet deleted after the refusal): the file stays until the
                // batch is answered; once delivered, its name is in the
                // archive and it is never put back again.
                ++out.alreadyQueued;
                continue;
            }
            // The rows are in the queue: the file leaves the rejected folder,
            // so the batch is never put back twice.
            if (!QFile::remove(path))
                out.errors << QStringLiteral("%1: put back, but the file cannot be removed").arg(path);
            ++out.batches;
            out.rows += *added;
            qCInfo(lcCloud).noquote()
                << "refused batch" << name << "of" << *added << "rows put back into the queue";
        }
    }
    return out;
}

QString describe(const Outcome& o) {
    QString text = QStringLiteral("%1 set-aside batches (%2 rows) put back into the upload queue")
                       .arg(o.batches)
                       .arg(o.rows);
    if (o.alreadyQueued > 0)
        text += QStringLiteral("; %1 in the queue already (their files stay until they are delivered)")
                    .arg(o.alreadyQueued);
    if (!o.skipped.isEmpty())
        text += QStringLiteral("; %1 left aside").arg(o.skipped.size());
    if (!o.errors.isEmpty())
        text += QStringLiteral("; %1 could not be put back").arg(o.errors.size());
    return text;
}

} // namespace RejectedBatches
