// The built program against exchanges that misbehave on the wire: one that
// asks for its password again and again after the answer (fast and slowly),
// and one that floods telnet option requests and never reads. Checked by
// what is stored, what is raised, how the collector calls again and how much
// memory it holds.

#include "app/collector.h"
#include "support/fakes.h"
#include "support/program.h"
#include "support/testenv.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {

const QString kPassword = QStringLiteral("KWTNBLQ");

// A PABX of the test's own on 127.0.0.1 that the collector calls.
class MisbehavingExchange : public QObject {
public:
    enum class Mode {
        // "-" and the SMDR answer as usual; then "Enter Password:" again
        // every interval, whatever the collector answers.
        RepeatPrompt,
        // Telnet option requests without end; nothing sent to it is read.
        OptionFlood,
    };

    MisbehavingExchange(Mode mode, int intervalMs) : m_mode(mode) {
        m_clock.start();
        m_timer.setInterval(intervalMs);
        connect(&m_timer, &QTimer::timeout, this, &MisbehavingExchange::onTimer);
        connect(&m_server, &QTcpServer::newConnection, this, &MisbehavingExchange::onNewConnection);
    }
    bool listen() { return m_server.listen(QHostAddress::LocalHost); }
    quint16 port() const { return m_server.serverPort(); }
    // When each connection came, in milliseconds since the exchange was made.
    const QList<qint64>& connectionTimes() const { return m_connectionTimes; }
    qint64 bytesSent() const { return m_sent; }

private:
    void onNewConnection() {
        while (QTcpSocket* next = m_server.nextPendingConnection()) {
            if (m_socket) {
                m_socket->disconnect(this);
                m_socket->abort();
                m_socket->deleteLater();
            }
            m_socket = next;
            m_connectionTimes << m_clock.elapsed();
            m_input.clear();
            if (m_mode == Mode::OptionFlood) {
                // Takes in nothing of what the collector sends.
                next->setReadBufferSize(1);
                m_timer.start();
                continue;
            }
            m_timer.stop();
            connect(next, &QTcpSocket::readyRead, this, &MisbehavingExchange::onReadyRead);
            write("\r\n-");
        }
    }
    void onReadyRead() {
        m_input += m_socket->readAll();
        if (m_input.contains("SMDR\r\n") && !m_timer.isActive()) {
            write("\r\nEnter Password:");
            m_timer.start();
        }
    }
    void onTimer() {
        if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
            return;
        if (m_mode == Mode::RepeatPrompt) {
            write("\r\nEnter Password:");
            return;
        }
        // DO and WILL for every option, as fast as the collector takes them.
        if (m_socket->bytesToWrite() > 256 * 1024)
            return;
        QByteArray flood;
        for (int round = 0; round < 64; ++round)
            for (int option = 0; option < 256; ++option)
                flood.append(char(0xff)).append(char(round % 2 ? 0xfb : 0xfd)).append(char(option));
        write(flood);
    }
    void write(const QByteArray& bytes) {
        m_sent += bytes.size();
        m_socket->write(bytes);
    }

    Mode m_mode;
    QTcpServer m_server;
    QPointer<QTcpSocket> m_socket;
    QTimer m_timer;
    QElapsedTimer m_clock;
    QList<qint64> m_connectionTimes;
    QByteArray m_input;
    qint64 m_sent = 0;
};

// An application folder whose collector calls the exchange and logs in with
// the SMDR dialogue; the status is published every second.
bool prepare(const QString& folder, quint16 port) {
    {
        FakeClock clock;
        RecordingStatusView view;
        RecordingMessages messages;
        Collector c(folder, clock, view, messages);
        c.openDatabase();
        QSqlQuery q(c.db().handle());
        q.prepare(QStringLiteral("UPDATE PBXConfig_Table SET PBX_Communicate = 1, PBX_Active = 1, "
                                 "PBX_Passive = 0, PBX_IPAddress = '127.0.0.1', PBX_Port = ?, "
                                 "PBX_LineEnding = 1, PBX_Login = ?, PBX_LoginPassword = ?"));
        q.addBindValue(QString::number(port));
        q.addBindValue(QStringLiteral("-\tSMDR\nEnter Password:\t{password}"));
        q.addBindValue(kPassword);
        if (!q.exec()) {
            qWarning() << q.lastError().text();
            return false;
        }
    }
    QFile ini(folder + QStringLiteral("tevrin.ini"));
    if (!ini.open(QIODevice::Append))
        return false;
    ini.write("\n[Status]\nPublishSeconds=1\n");
    return true;
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        if (done())
            return true;
        QTest::qWait(50);
    }
    return done();
}

// The collector's resident memory in KiB (0 when it cannot be read).
qint64 residentKiB(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

} // namespace

class TestPbxMisbehaving : public QObject {
    Q_OBJECT
private slots:
    void aPromptThatKeepsComingBackIsAFailedLogin_data() {
        QTest::addColumn<int>("intervalMs");
        QTest::newRow("every 100 ms") << 100;
        QTest::newRow("every 1.5 s") << 1500;
    }
    void aPromptThatKeepsComingBackIsAFailedLogin() {
        QFETCH(int, intervalMs);
        MisbehavingExchange exchange(MisbehavingExchange::Mode::RepeatPrompt, intervalMs);
        QVERIFY(exchange.listen());
        QTemporaryDir dir;
        const QString folder = TestEnv::folder(dir);
        QVERIFY(prepare(folder, exchange.port()));
        ProgramRun run(folder);
        QVERIFY(run.start(true));
        QVERIFY2(run.waitForLog(QStringLiteral("WARNING pabx-login-failed:"), 20000), qPrintable(run.log()));
        QVERIFY(run.waitForAudit(727));
        QVERIFY2(run.log().contains(QStringLiteral("the PABX asked again for login step 2 of 2")),
                 qPrintable(run.log()));
        // Called again after the failure, and never logged in.
        QVERIFY2(waitUntil([&] { return exchange.connectionTimes().size() >= 2; }, 10000),
                 qPrintable(run.log()));
        QCOMPARE(run.terminate(), 0);
        QCOMPARE(run.rows(QStringLiteral("SELECT COUNT(*) FROM CloudData_Table")).value(0).value(0).toInt(),
                 0);
        QVERIFY(!run.auditIds().contains(728));
        QVERIFY(!run.log().contains(kPassword));
    }

    void anExchangeFloodingOptionsAndNeverReadingIsDroppedAndCalledAgain() {
        MisbehavingExchange exchange(MisbehavingExchange::Mode::OptionFlood, 5);
        QVERIFY(exchange.listen());
        QTemporaryDir dir;
        const QString folder = TestEnv::folder(dir);
        QVERIFY(prepare(folder, exchange.port()));
        // No login: the collector takes what comes as records.
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("nologin"));
            db.setDatabaseName(folder + QStringLiteral("data/tevrin.db"));
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec(QStringLiteral("UPDATE PBXConfig_Table SET PBX_Login = ''")));
            q = QSqlQuery();
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("nologin"));
        ProgramRun run(folder);
        QVERIFY(run.start(true));
        QVERIFY2(waitUntil([&] { return exchange.connectionTimes().size() >= 1; }, 20000),
                 qPrintable(run.log()));
        qint64 peak = 0;
        // Dropped and called again: after 1 s, then 2 s, then 4 s.
        QVERIFY2(waitUntil(
                     [&] {
                         peak = std::max(peak, residentKiB(run.process().processId()));
                         return exchange.connectionTimes().size() >= 4;
                     },
                     30000),
                 qPrintable(run.log()));
        const QList<qint64> at = exchange.connectionTimes();
        QVERIFY(exchange.bytesSent() > 0);
        QCOMPARE(run.terminate(), 0);
        QVERIFY2(run.log().contains(QStringLiteral("telnet options")), qPrintable(run.log()));
        for (int i = 2; i < at.size(); ++i)
            QVERIFY2(at[i] - at[i - 1] > at[i - 1] - at[i - 2],
                     qPrintable(QStringLiteral("calls at %1 ms")
                                    .arg(QString::number(at[i - 2]) + ", " + QString::number(at[i - 1]) +
                                         ", " + QString::number(at[i]))));
        // The answers did not pile up in the collector.
        QVERIFY2(peak > 0 && peak < 100 * 1024, qPrintable(QStringLiteral("peak %1 KiB").arg(peak)));
        QCOMPARE(run.rows(QStringLiteral("SELECT COUNT(*) FROM CloudData_Table")).value(0).value(0).toInt(),
                 0);
    }
};

QTEST_GUILESS_MAIN(TestPbxMisbehaving)
#include "tst_pbxmisbehaving.moc"
