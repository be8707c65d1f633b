#pragma once

// Shared fixtures of the cloud upload tests: the platform test server run as a
// child process, and a collector on a temporary folder with rows to upload.

#include "app/collector.h"
#include "cloud/clouduploader.h"
#include "storage/database.h"
#include "support/fakes.h"
#include "support/settingsedits.h"
#include "support/testenv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <memory>

// The platform test server of tools/platform-server, on 127.0.0.1.
class PlatformServer {
public:
    explicit PlatformServer(QStringList extraArgs = {}, bool tls = false)
        : m_args(std::move(extraArgs)), m_tls(tls) {}
    ~PlatformServer() { stop(); }

    // The system's Python (quick to start); any python3 on the PATH otherwise.
    static QString python() {
        return QFileInfo::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                     : QStringLiteral("python3");
    }
    static QString script() {
        return QStringLiteral(TEVRIN_SOURCE_DIR "/tools/platform-server/platform_server.py");
    }

    // Starts the server and waits for its READY line.
    bool start() {
        QStringList args{script(),
                         QStringLiteral("--port"),
                         QStringLiteral("0"),
                         QStringLiteral("--save-dir"),
                         m_dir.path() + QStringLiteral("/received"),
                         QStringLiteral("--cert-dir"),
                         m_dir.path() + QStringLiteral("/tls")};
        if (m_tls)
            args << QStringLiteral("--tls");
        args << m_args;
        m_proc.setProgram(python());
        m_proc.setArguments(args);
        m_proc.setProcessChannelMode(QProcess::SeparateChannels);
        m_proc.start();
        if (!m_proc.waitForStarted(5000))
            return false;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 20000) {
            while (m_proc.canReadLine()) {
                const QByteArray line = m_proc.readLine().trimmed();
                if (line.startsWith("CA "))
                    caFile = QString::fromLocal8Bit(line.mid(3));
                if (line.startsWith("CLIENT ")) {
                    const QList<QByteArray> files = line.mid(7).split(' ');
                    clientCert = QString::fromLocal8Bit(files.value(0));
                    clientKey = QString::fromLocal8Bit(files.value(1));
                }
                if (line.startsWith("READY ")) {
                    port = line.mid(6).toInt();
                    return port > 0;
                }
            }
            if (m_proc.state() != QProcess::Running)
                return false;
            m_proc.waitForReadyRead(200);
        }
        return false;
    }

    void stop() {
        if (m_proc.state() == QProcess::NotRunning)
            return;
        m_proc.terminate();
        if (!m_proc.waitForFinished(3000)) {
            m_proc.kill();
            m_proc.waitForFinished(3000);
        }
    }

    QString url(const QString& path = QStringLiteral("/post.php")) const {
        return QStringLiteral("%1://127.0.0.1:%2%3")
            .arg(m_tls ? QStringLiteral("https") : QStringLiteral("http"))
            .arg(port)
            .arg(path);
    }

    // Where the server saves the files it receives, before it answers.
    QString receivedFolder() const { return m_dir.path() + QStringLiteral("/received"); }

    // Every post the server answered, oldest first.
    QList<QJsonObject> requests() const {
        QList<QJsonObject> out;
        QFile f(m_dir.path() + QStringLiteral("/received/requests.jsonl"));
        if (!f.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (!line.trimmed().isEmpty())
                out << QJsonDocument::fromJson(line).object();
        return out;
    }

    // The bytes the server saved for one part of a request.
    static QByteArray savedBytes(const QJsonObject& part) {
        QFile f(part.value(QStringLiteral("saved")).toString());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // A header of a request, by case-insensitive name; null when missing.
    static QString header(const QJsonObject& request, const QString& name) {
        for (const QJsonValue& v : request.value(QStringLiteral("headers")).toArray()) {
            const QJsonArray pair = v.toArray();
            if (pair.at(0).toString().compare(name, Qt::CaseInsensitive) == 0)
                return pair.at(1).toString();
        }
        return {};
    }

    int port = 0;
    QString caFile;
    // With --require-client-cert: a certificate the server takes, and its key.
    QString clientCert;
    QString clientKey;
    QProcess m_proc;

private:
    QStringList m_args;
    bool m_tls;
    QTemporaryDir m_dir;
};

// A collector on a temporary folder, with helpers to add and read rows.
struct CloudFixture {
    CloudFixture() {
        collector = std::make_unique<Collector>(dir.path(), clock, view, messages);
        collector->openDatabase();
        cloud().setPostPause(std::chrono::milliseconds(20));
        // Retry pauses follow the test's own time, moved on by tick().
        cloud().setMonotonicClock([this]() { return monotonic; });
        editCloudSettings(*collector, [&](CloudSettings& s) {
            s.Cloud_DeviceID = QStringLiteral("DEV01");
            s.Post_Interval = 25;
            s.Tevrin_Cloud = true;
        });
        cloud().createArchiveFolders();
    }

    CloudUploader& cloud() { return collector->cloud(); }

    // One tick of the upload timer, 100 ms of the test's time after the last;
    // a tick that starts a post waits for the exchange to end.
    void tick() {
        monotonic += std::chrono::milliseconds(100);
        cloud().tick();
        QTRY_VERIFY_WITH_TIMEOUT(!cloud().busy(), 15000);
    }
    // Lets the pause of stage 5 or 12, or after a refusal, run out, then ticks.
    void tickPastPause() {
        monotonic = std::max({monotonic, cloud().stages().waitUntil(), cloud().stages().holdUntil()});
        tick();
    }
    void ticks(int n) {
        for (int i = 0; i < n && !QTest::currentTestFailed(); ++i)
            tick();
    }
    // Ticks, skipping the retry pauses, until the machine is back in stage 0
    // with no rows left; false when that does not come within maxTicks.
    bool runUntilEmpty(int maxTicks = 200) {
        for (int i = 0; i < maxTicks && !QTest::currentTestFailed(); ++i) {
            tickPastPause();
            if (cloud().stage() == 0 && rowCount() == 0)
                return true;
        }
        return false;
    }
    QString folder() const { return TestEnv::folder(dir); }
    QString dbFile() const { return folder() + QStringLiteral("data/tevrin.db"); }

    // Adds a row captured at the given moment (Latin-1 text: byte for character).
    bool addRow(const QByteArray& raw, const QDateTime& at, bool marked = false) {
        QSqlQuery q(collector->db().handle());
        q.prepare(
            QStringLiteral("INSERT INTO CloudData_Table (Record_Progress, Record_RawData, Record_DateTime, "
                           "Upload_Phase1) VALUES (0, ?, ?, ?)"));
        q.addBindValue(QString::fromLatin1(raw));
        q.addBindValue(Database::toStored(at));
        q.addBindValue(marked ? 1 : 0);
        if (!q.exec()) {
            qWarning() << q.lastError().text();
            return false;
        }
        return true;
    }

    // Adds n rows "REC<first+i>" captured one second apart from 09:00.
    bool addRows(int n, int first = 0) {
        for (int i = 0; i < n; ++i) {
            const QDateTime at(QDate(2026, 12, 13), QTime(9, 0, 0).addSecs(first + i));
            if (!addRow(recordText(first + i), at))
                return false;
        }
        return true;
    }

    static QByteArray recordText(int i) {
        return QByteArrayLiteral("REC") + QByteArray::number(i).rightJustified(5, '0');
    }

    int scalar(const QString& sql) {
        QSqlQuery q(collector->db().handle());
        if (!q.exec(sql) || !q.next())
            return -1;
        return q.value(0).toInt();
    }
    int rowCount() { return scalar(QStringLiteral("SELECT COUNT(*) FROM CloudData_Table")); }

    QStringList remainingTexts() {
        QStringList out;
        QSqlQuery q(collector->db().handle());
        q.exec(QStringLiteral("SELECT Record_RawData FROM CloudData_Table ORDER BY rowid"));
        while (q.next())
            out << q.value(0).toString();
        return out;
    }

    void setIni(const QString& key, const QString& value) {
        QSettings s(collector->settingsFile(), QSettings::IniFormat);
        s.setValue(key, value);
        s.sync();
        cloud().reloadLocalSettings();
    }

    // Files in the archive folder of today.
    QStringList archived() const { return QDir(collector->cloud().archiveFolder()).entryList(QDir::Files); }

    QTemporaryDir dir;
    FakeClock clock;
    RecordingStatusView view;
    RecordingMessages messages;
    std::chrono::milliseconds monotonic{0};
    std::unique_ptr<Collector> collector;
};

// The lines of a batch file, without their CR LF.
inline QList<QByteArray> csvLines(const QByteArray& data) {
    QList<QByteArray> lines = data.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QByteArray& l : lines)
        if (l.endsWith('\r'))
            l.chop(1);
    return lines;
}
