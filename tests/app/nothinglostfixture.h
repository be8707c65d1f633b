#pragma once

// What the "nothing lost" tests share: an application folder set up for both
// sources, the buffer device simulator watched line by line with the time
// each record left it, and the rows the program stored.

#include "../cloud/programfixture.h"
#include "cloud/uploadnaming.h"
#include "support/program.h"
#include "support/testenv.h"
#include "support/toolprocess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <algorithm>
#include <functional>

namespace NothingLost {

inline QString toolPath(const char* name) {
    return QStringLiteral(TEVRIN_BINARY_DIR "/bin/") + QLatin1String(name);
}

// A folder whose collector stores every record (platform on), uploads in
// batches of `batch` to url, calls the PABX on pabxPort and reaches the buffer
// device on devicePort (0: that source off); ini is written as tevrin.ini.
inline bool prepare(const QString& folder, const QString& url, int batch, quint16 pabxPort,
                    quint16 devicePort, const QByteArray& ini = {},
                    const QString& deviceId = QStringLiteral("LOST1")) {
    if (!prepareAppFolder(folder, url, batch, 0, 0, deviceId))
        return false;
    QStringList sql;
    if (pabxPort)
        sql << QStringLiteral("UPDATE PBXConfig_Table SET PBX_Communicate = 1, PBX_IPAddress = '127.0.0.1', "
                              "PBX_Port = '%1'")
                   .arg(pabxPort);
    if (devicePort)
        sql << QStringLiteral(
                   "UPDATE SystemConfig SET Comm_Device = 3, Host_Transport = 0, HOST_ETH_Enabled = 1, "
                   "HOST_ETHIp = '127.0.0.1', HOST_ETHPort = '%1'")
                   .arg(devicePort);
    QString error;
    if (!TestEnv::execSql(QDir(folder).filePath(QStringLiteral("data/tevrin.db")), sql, &error)) {
        qWarning().noquote() << error;
        return false;
    }
    if (ini.isEmpty())
        return true;
    QFile f(QDir(folder).filePath(QStringLiteral("tevrin.ini")));
    return f.open(QIODevice::WriteOnly) && f.write(ini) == ini.size();
}

// Every call record in the folder's database, as the upload trims it.
inline QList<QByteArray> storedRecords(ProgramRun& run) {
    QList<QByteArray> out;
    for (const QVariantList& r :
         run.rows(QStringLiteral("SELECT Record_RawData FROM CloudData_Table ORDER BY rowid")))
        out << UploadNaming::TrimRecord(r.value(0).toString().toLatin1());
    return out;
}

// qxd-simulator on 127.0.0.1 with generated records; every record it hands
// over is kept with the moment (on the given clock) the test saw it go.
class WatchedDevice : public QObject {
public:
    struct Released {
        QByteArray record; // trimmed as the upload trims it
        qint64 atMs;
    };

    // replyDelayMs paces the device so that records keep coming for a while
    // (at once, a few hundred are handed over within a second).
    WatchedDevice(int records, std::function<qint64()> now, int replyDelayMs = 0) : m_now(std::move(now)) {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        connect(&m_process, &QProcess::readyReadStandardOutput, this, &WatchedDevice::read);
        m_process.start(toolPath("qxd-simulator"),
                        {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--generate"),
                         QString::number(records), QStringLiteral("--reply-delay"),
                         QString::number(replyDelayMs)});
    }
    ~WatchedDevice() override {
        m_process.disconnect(this);
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    quint16 waitForPort(int timeoutMs = 10000) {
        QElapsedTimer t;
        t.start();
        while (!m_port && t.elapsed() < timeoutMs && m_process.state() != QProcess::NotRunning)
            QTest::qWait(10);
        return m_port;
    }
    const QList<Released>& released() const { return m_released; }
    QSet<QByteArray> releasedBefore(qint64 ms) const {
        QSet<QByteArray> out;
        for (const Released& r : m_released)
            if (r.atMs < ms)
                out.insert(r.record);
        return out;
    }
    QSet<QByteArray> all() const { return releasedBefore(std::numeric_limits<qint64>::max()); }

private:
    void read() {
        m_buffer += m_process.readAllStandardOutput();
        const qint64 t = m_now();
        qsizetype end;
        while ((end = m_buffer.indexOf('\n')) >= 0) {
            const QByteArray line = m_buffer.left(end).trimmed();
            m_buffer.remove(0, end + 1);
            if (line.startsWith("READY ") && !line.startsWith("READY SERIAL"))
                m_port = quint16(line.mid(6).toUInt());
            if (line.startsWith("RELEASED ")) {
                // "RELEASED <hex> <monotonic ms>": this line may be read well
                // after the record left, so the time is taken back by as much.
                const QList<QByteArray> parts = line.split(' ');
                QElapsedTimer clock;
                clock.start();
                const qint64 late =
                    parts.size() > 2
                        ? std::max<qint64>(0, clock.msecsSinceReference() - parts.at(2).toLongLong())
                        : 0;
                m_released.append({UploadNaming::TrimRecord(QByteArray::fromHex(parts.value(1))), t - late});
            }
        }
    }

    std::function<qint64()> m_now;
    QProcess m_process;
    QByteArray m_buffer;
    quint16 m_port = 0;
    QList<Released> m_released;
};

// pabx-feed on 127.0.0.1 sending generated lines at `rate` a second to the
// collector that calls it, each connection until it ends. It says which
// lines its system's TCP took (ACCEPTED): the lines the exchange let go of,
// which the collector must keep whatever happens to it next.
class WatchedFeed {
public:
    explicit WatchedFeed(int rate)
        : m_tool(toolPath("pabx-feed"),
                 {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--count"),
                  QStringLiteral("100000000"), QStringLiteral("--rate"), QString::number(rate),
                  QStringLiteral("--report-accepted")}) {}
    quint16 waitForPort() { return m_tool.waitForReadyPort(); }
    // Connections made so far.
    int connections() { return m_tool.count(QStringLiteral("CONNECTED ")); }
    // The sequence numbers of the lines the feed's TCP took.
    QSet<qint64> accepted() {
        QSet<qint64> out;
        for (const QString& line : m_tool.lines())
            if (line.startsWith(QLatin1String("ACCEPTED ")))
                out.insert(line.section(QLatin1Char(' '), 2, 2).toLongLong());
        return out;
    }
    // The feed's sequence number in a stored or posted record (-1: none of
    // the feed's lines).
    static qint64 sequenceOf(const QByteArray& record) {
        const QList<QByteArray> fields = record.split(' ');
        if (fields.size() < 3 || fields.at(2).size() != 8)
            return -1;
        bool ok = false;
        const qint64 seq = fields.at(2).toLongLong(&ok);
        return ok ? seq : -1;
    }
    ToolProcess& tool() { return m_tool; }

private:
    ToolProcess m_tool;
};

// The program's whole log, also written line by line to the test's output
// (a failure message alone is cut short).
inline QString dumpLog(ProgramRun& run) {
    const QString log = run.log();
    for (const QString& line : log.split(QLatin1Char('\n')))
        qInfo().noquote() << "program:" << line;
    return log.right(400);
}

// Waits, with the event loop running, until done() holds.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return done();
        QTest::qWait(10);
    }
    return true;
}

} // namespace NothingLost
