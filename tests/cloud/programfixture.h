#pragma once

// End-to-end fixtures: an application folder prepared for the built program
// (run with support/program.h) and a reader of its database.

#include "cloud/uploadnaming.h"
#include "cloudfixture.h"
#include "support/program.h"

#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QTest>
#include <QThread>
#include <QUuid>
#include <functional>

// Record i as captured: blanks, a tab and Latin-1 bytes around a unique key.
// Waits until `done` holds; one last look when the time is up. The event
// loop runs meanwhile, so the output of the program and of the platform
// server is taken as it comes: a child whose pipe is left full stops.
inline bool waitFor(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        if (done())
            return true;
        QTest::qWait(5);
    }
    return done();
}

inline QByteArray capturedRecord(int i) {
    return QByteArrayLiteral("  \t") + CloudFixture::recordText(i) +
           QByteArrayLiteral(";caf\xe9;\xa0\xff;12:0") + QByteArray::number(i % 10) +
           QByteArrayLiteral(" \t");
}
// The same record as the platform must receive it.
inline QByteArray postedRecord(int i) {
    return UploadNaming::TrimRecord(capturedRecord(i));
}

// Prepares an application folder: the database with the platform enabled and
// `count` records captured one second apart, oldest first.
inline bool prepareAppFolder(const QString& folder, const QString& url, int interval, int count,
                             int first = 0, const QString& deviceId = QStringLiteral("E2E01")) {
    FakeClock clock;
    RecordingStatusView view;
    RecordingMessages messages;
    Collector c(folder, clock, view, messages);
    c.openDatabase();
    QSqlQuery q(c.db().handle());
    q.prepare(QStringLiteral("UPDATE System_Table SET Tevrin_Cloud = 1, Cloud_DeviceID = ?, Cloud_Path = ?, "
                             "Post_Interval = ?"));
    q.addBindValue(deviceId);
    q.addBindValue(url);
    q.addBindValue(interval);
    if (!q.exec()) {
        qWarning() << q.lastError().text();
        return false;
    }
    q.prepare(QStringLiteral("INSERT INTO CloudData_Table (Record_Progress, Record_RawData, Record_DateTime, "
                             "Upload_Phase1) VALUES (0, ?, ?, 0)"));
    for (int i = first; i < first + count; ++i) {
        q.addBindValue(QString::fromLatin1(capturedRecord(i)));
        q.addBindValue(Database::toStored(QDateTime(QDate(2026, 12, 13), QTime(8, 0, 0)).addSecs(i)));
        if (!q.exec()) {
            qWarning() << q.lastError().text();
            return false;
        }
    }
    return true;
}

// A connection of the test's own to the program's database file.
class DbReader {
public:
    explicit DbReader(const QString& dbFile) : m_name(QUuid::createUuid().toString()) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(dbFile);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        db.open();
    }
    ~DbReader() {
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    int scalar(const QString& sql) {
        QSqlQuery q(QSqlDatabase::database(m_name, false));
        return q.exec(sql) && q.next() ? q.value(0).toInt() : -1;
    }
    QSet<QByteArray> pendingRecords() {
        QSet<QByteArray> out;
        QSqlQuery q(QSqlDatabase::database(m_name, false));
        q.exec(QStringLiteral("SELECT Record_RawData FROM CloudData_Table"));
        while (q.next())
            out.insert(UploadNaming::TrimRecord(q.value(0).toString().toLatin1()));
        return out;
    }
    bool addRecords(int first, int count) {
        QSqlQuery q(QSqlDatabase::database(m_name, false));
        q.prepare(
            QStringLiteral("INSERT INTO CloudData_Table (Record_Progress, Record_RawData, Record_DateTime, "
                           "Upload_Phase1) VALUES (0, ?, ?, 0)"));
        for (int i = first; i < first + count; ++i) {
            q.addBindValue(QString::fromLatin1(capturedRecord(i)));
            q.addBindValue(Database::toStored(QDateTime(QDate(2026, 12, 13), QTime(8, 0, 0)).addSecs(i)));
            if (!q.exec())
                return false;
        }
        return true;
    }

private:
    QString m_name;
};

// The built program, headless, on an application folder.
// The records of every post the server accepted, in the order received.
inline QList<QByteArray> acceptedRecords(const PlatformServer& server) {
    QList<QByteArray> out;
    for (const QJsonObject& r : server.requests()) {
        if (r.value(QStringLiteral("status")).toInt() != 200)
            continue;
        for (const QJsonValue& p : r.value(QStringLiteral("parts")).toArray())
            out += csvLines(PlatformServer::savedBytes(p.toObject()));
    }
    return out;
}
