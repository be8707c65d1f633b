/*
 * Helpers for end-to-end tests that drive the built program. setIni and mailTo write groups of
 * tevrin.ini; statusJson runs the status command and warningIds picks the warning ids from its
 * JSON. subjectOf reads a mail's subject, folderState snapshots a folder for before-and-after
 * comparison, and unpack extracts a tar.gz bundle. The functions share no state: each test passes
 * its own folder.
 */
#pragma once

// Shared by the end-to-end tests of alert mails, the heartbeat and the
// diagnostic bundle: tevrin.ini edits, the state the status command gives,
// and bundles unpacked.

#include "app/inifile.h"
#include "cloud/programfixture.h"
#include "support/sinks.h"
#include "support/testenv.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QJsonDocument>
#include <QTest>

namespace AlertFixture {
inline void setIni(const QString& folder, const QString& group,
                   const QList<std::pair<QString, QString>>& values) {
    QString error;
    // A failed write marks the test failed and returns from this helper only; the calling test
    // carries on unless it checks.
    QVERIFY2(IniFile::setValues(folder + QStringLiteral("tevrin.ini"), group, values, &error),
             qPrintable(error));
}

inline void mailTo(const QString& folder, quint16 port) {
    // Points mail at the loopback sink on the given port, with no transport security and
    // MinIntervalMinutes 0, and sets PublishSeconds 1 under Status.
    setIni(folder, QStringLiteral("Mail"),
           {{QStringLiteral("Server"), QStringLiteral("127.0.0.1:%1").arg(port)},
            {QStringLiteral("Security"), QStringLiteral("none")},
            {QStringLiteral("From"), QStringLiteral("collector@example.com")},
            {QStringLiteral("To"), QStringLiteral("ops@example.com")},
            {QStringLiteral("MinIntervalMinutes"), QStringLiteral("0")}});
    setIni(folder, QStringLiteral("Status"), {{QStringLiteral("PublishSeconds"), QStringLiteral("1")}});
}

inline QString subjectOf(const QByteArray& mail) {
    // Only the first matching header line counts. mid(9) skips "Subject: ", and trimmed() drops
    // the trailing \r of a CRLF line. A mail with no Subject line gives an empty string.
    for (const QByteArray& line : mail.split('\n'))
        if (line.startsWith("Subject: "))
            return QString::fromUtf8(line.mid(9).trimmed());
    return {};
}

inline QByteArray fileHash(const QString& path) {
    QFile f(path);
    // An unreadable file yields "missing" instead of a hash, so the snapshot still has an entry
    // for it.
    return f.open(QIODevice::ReadOnly)
               ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex()
               : QByteArray("missing");
}

// Every file of the folder with its size, time and content hash.
inline QStringList folderState(const QString& folder) {
    QStringList out;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        // One entry per path in the form "<path> <size> <ms since epoch> <sha256 hex>", with "dir"
        // as the last field for a folder.
        out << QStringLiteral("%1 %2 %3 %4")
                   .arg(path)
                   .arg(info.size())
                   .arg(info.lastModified().toMSecsSinceEpoch())
                   .arg(QString::fromLatin1(info.isFile() ? fileHash(path) : QByteArray("dir")));
    }
    // Sorted so that two snapshots of the same folder compare equal whatever order the iterator
    // walked.
    out.sort();
    return out;
}

inline QJsonObject statusJson(const QString& folder) {
    const CommandResult r = runProgramCommand(folder, {QStringLiteral("status"), QStringLiteral("--json")});
    // Output that is not a JSON object gives an empty object, and warningIds then returns an empty
    // list.
    return QJsonDocument::fromJson(r.out.toUtf8()).object();
}

inline QStringList warningIds(const QJsonObject& state) {
    QStringList ids;
    for (const QJsonValue& w : state.value(QStringLiteral("warnings")).toArray())
        ids << w.toObject().value(QStringLiteral("id")).toString();
    return ids;
}

// Unpacks the bundle into folder; the files by their name in it.
inline QMap<QString, QByteArray> unpack(const QString& bundle, const QString& folder) {
    QProcess tar;
    tar.start(QStringLiteral("tar"), {QStringLiteral("-xzf"), bundle, QStringLiteral("-C"), folder});
    // Waits at most 30 s; the files are then read in whatever state tar left them.
    tar.waitForFinished(30000);
    QMap<QString, QByteArray> out;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        // Keyed by file name alone, so files with the same name in different subfolders keep only
        // the last one read.
        out.insert(QFileInfo(path).fileName(), f.readAll());
    }
    return out;
}
} // namespace AlertFixture
