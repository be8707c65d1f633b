// The PABX link against the pabx-feed tool on 127.0.0.1, with the real timers.

#include "app/collector.h"
#include "app/formats.h"
#include "devicelink/orvellink.h"
#include "pbxfixture.h"
#include "storage/callrecordstore.h"
#include "support/collectorfixture.h"
#include "support/fakes.h"
#include "support/testenv.h"
#include "support/toolprocess.h"
#include "transport/pbxlink.h"

#include <QProcess>
#include <QSqlQuery>
#include <QTcpServer>
#include <QtTest>

using Lines = QList<QByteArray>;

namespace {

constexpr int kWait = 20000;

// One running pabx-feed.
class Feed : public ToolProcess {
public:
    bool start(const QStringList& args) {
        ToolProcess::start(QStringLiteral(TEVRIN_BINARY_DIR "/bin/pabx-feed"),
                           args + QStringList{QStringLiteral("--port"), QStringLiteral("0")});
        port = waitForReadyPort(kWait);
        return port != 0;
    }
    QString portText() const { return QString::number(port); }
    // All bytes the tool received on one connection, as hex pairs.
    QString received(int connection) {
        QStringList hex;
        const QString prefix = QStringLiteral("RECEIVED %1 ").arg(connection);
        for (const QString& line : output().split(QLatin1Char('\n')))
            if (line.startsWith(prefix))
                hex << line.mid(prefix.size()).trimmed();
        return hex.join(QLatin1Char(' '));
    }

    quint16 port = 0;
};

struct Fixture : PbxFixture {
    void switchOn(const Feed& feed) {
        c.PBXHost_Settings_Record.PBX_Communicate = true;
        c.PBXHost_Settings_Record.PBX_IPAddress = QStringLiteral("127.0.0.1");
        c.PBXHost_Settings_Record.PBX_Port = feed.portText();
        pbx().Restart_PBX_Link();
    }
    // The link's audit entries, oldest first, as "id text".
    QStringList linkAudit() {
        QStringList out;
        QSqlQuery q(c.db().handle());
        if (!q.exec(
                QStringLiteral("SELECT AuditID, AuditText FROM Audit_Trail WHERE AuditID IN (722, 723, 726) "
                               "ORDER BY rowid")))
            return out;
        while (q.next())
            out << q.value(0).toString() + QLatin1Char(' ') + q.value(1).toString();
        return out;
    }
    QString panel() const { return view.panels.value(4); }
    bool connected() { return pbx().IdTelnet_PBX_TCPIP.state() == QAbstractSocket::ConnectedState; }
};

// The sequence numbers of generated feed lines, checking their form on the way.
QList<int> sequenceOf(const Lines& lines) {
    static const QRegularExpression form(QStringLiteral(
        "^\\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d (\\d{8}) \\d{4} T\\d\\d 0412\\d{6} \\d\\d:\\d\\d:\\d\\d "
        "\\d+\\.\\d\\d\n\n$"));
    QList<int> out;
    for (const QByteArray& line : lines) {
        const auto m = form.match(QString::fromLatin1(line));
        out << (m.hasMatch() ? m.captured(1).toInt() : -1);
    }
    return out;
}

QList<int> range(int first, int last) {
    QList<int> out;
    for (int i = first; i <= last; ++i)
        out << i;
    return out;
}

} // namespace

class TestPbxLink : public QObject {
    Q_OBJECT
private slots:
    void everyLineIsStoredOnceAndShownInTheRawView_data();
    void everyLineIsStoredOnceAndShownInTheRawView();
    void singleLineFeedsWaitUntilTwoBreaksMeet();
    void connectAndDisconnectLeaveAuditEntriesInOrder();
    void aSessionWithoutLinesReportsZero();
    void aBurstBeyondRingAndSocketBufferLosesNothing();
    void switchingTheLinkOffLeavesThePanelOffline();
    void aNewAddressAppliedWhileConnectedWaitsForTheNextConnection();
    void watchdogDropsASilentLinkAndMakesItAgain();
    void aRefusedConnectionChangesNothing();
    void telnetOptionsAreDeclinedOnTheWire();
};

void TestPbxLink::everyLineIsStoredOnceAndShownInTheRawView_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("count");
    QTest::newRow("burst") << QStringList{QStringLiteral("--count"), QStringLiteral("300")} << 300;
    QTest::newRow("steady") << QStringList{QStringLiteral("--count"), QStringLiteral("15"),
                                           QStringLiteral("--rate"), QStringLiteral("100")}
                            << 15;
    QTest::newRow("telnet server") << QStringList{QStringLiteral("--count"), QStringLiteral("40"),
                                                  QStringLiteral("--telnet")}
                                   << 40;
}

void TestPbxLink::everyLineIsStoredOnceAndShownInTheRawView() {
    QFETCH(QStringList, args);
    QFETCH(int, count);
    Feed feed;
    QVERIFY(feed.start(args));
    Fixture f;
    f.switchOn(feed);
    QTRY_VERIFY_WITH_TIMEOUT(feed.output().contains(QLatin1String("SENT 1")), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(f.stored().size(), count, kWait);
    const Lines lines = f.stored();
    QCOMPARE(sequenceOf(lines), range(1, count));
    // The raw view holds the newest sixteen, newest first.
    const QStringList& raw = f.c.records().RawViewLines;
    for (int i = 0; i < std::min(count, 16); ++i)
        QCOMPARE(raw.at(i).toLatin1(), lines.at(count - 1 - i));
    QCOMPARE(f.panel(), QStringLiteral("Online"));
    QVERIFY(f.pbx().PBX_RxLine.isEmpty());
}

void TestPbxLink::singleLineFeedsWaitUntilTwoBreaksMeet() {
    Feed feed;
    QVERIFY(feed.start(
        {QStringLiteral("--count"), QStringLiteral("5"), QStringLiteral("--ending"), QStringLiteral("lf")}));
    Fixture f;
    f.switchOn(feed);
    // Lines ended by one LF run on into one another: nothing is complete, and
    // nothing is lost either.
    QTRY_COMPARE_WITH_TIMEOUT(f.pbx().PBX_RxLine.count('\n'), 5, kWait);
    QVERIFY(f.stored().isEmpty());
    QCOMPARE(f.pbx().PBX_RxLine.split('\n').size(), 6);
}

void TestPbxLink::connectAndDisconnectLeaveAuditEntriesInOrder() {
    Feed feed;
    QVERIFY(feed.start({QStringLiteral("--count"), QStringLiteral("3"), QStringLiteral("--disconnect-after"),
                        QStringLiteral("3")}));
    Fixture f;
    f.switchOn(feed);
    QTRY_COMPARE_WITH_TIMEOUT(f.linkAudit().size(), 3, kWait);
    const QString endpoint = QStringLiteral("127.0.0.1 [") + feed.portText() + QStringLiteral("]");
    QCOMPARE(f.linkAudit(), (QStringList{QStringLiteral("722 PBX TCPIP Connected: ") + endpoint,
                                         QStringLiteral("723 PBX TCPIP Disconnected. ") + endpoint,
                                         QStringLiteral("726 PBX TCPIP Session Count: [3]")}));
    QCOMPARE(sequenceOf(f.stored()), range(1, 3));
    QCOMPARE(f.panel(), QStringLiteral("Offline"));
    QCOMPARE(f.view.panelHistory.front(), std::make_pair(4, QStringLiteral("Online")));
    const QString when = Formats::weekdayFirst(f.clock.now());
    QCOMPARE(f.view.labelHistory.size(), size_t(2));
    QCOMPARE(f.view.labelHistory.at(0),
             std::make_pair(QStringLiteral("lblLabel_LastPABX"), when + QStringLiteral(" -->")));
    QCOMPARE(f.view.labelHistory.at(1),
             std::make_pair(QStringLiteral("lblLabel_LastPABX"), when + QStringLiteral(" <--")));
    QVERIFY(f.msgs.shown.empty());
    // The link stays switched on: its timers keep running for the watchdog.
    QVERIFY(f.c.Timer_PBX_TCPIPUnpack_RxBuffer.isActive());
    QVERIFY(f.c.Timer_VT50_TCPIP_KeepAlive.isActive());
}

void TestPbxLink::aSessionWithoutLinesReportsZero() {
    Feed feed;
    QVERIFY(feed.start({QStringLiteral("--count"), QStringLiteral("0"), QStringLiteral("--disconnect-after"),
                        QStringLiteral("0")}));
    Fixture f;
    f.switchOn(feed);
    QTRY_COMPARE_WITH_TIMEOUT(f.linkAudit().size(), 3, kWait);
    QCOMPARE(f.linkAudit().at(2), QStringLiteral("726 PBX TCPIP Session Count: [0]"));
}

void TestPbxLink::aBurstBeyondRingAndSocketBufferLosesNothing() {
    // 700 lines of about 1 kB: more than the ring and the socket's buffer
    // together, sent at once and followed by the close.
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("calls.txt")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    Lines expected;
    for (int i = 1; i <= 700; ++i) {
        const QByteArray text = "call " + QByteArray::number(i).rightJustified(5, '0') + ' ' +
                                QByteArray(1000, char('A' + i % 26));
        file.write(text + "\n");
        expected << text + "\n\n";
    }
    file.close();
    Feed feed;
    QVERIFY(feed.start({QStringLiteral("--file"), file.fileName(), QStringLiteral("--disconnect-after"),
                        QStringLiteral("700")}));
    Fixture f;
    f.switchOn(feed);
    QTRY_COMPARE_WITH_TIMEOUT(f.linkAudit().size(), 3, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(f.stored().size(), 700, kWait);
    QCOMPARE(f.stored(), expected);
    QCOMPARE(f.linkAudit().at(2), QStringLiteral("726 PBX TCPIP Session Count: [700]"));
}

void TestPbxLink::switchingTheLinkOffLeavesThePanelOffline() {
    Feed feed;
    QVERIFY(feed.start({QStringLiteral("--count"), QStringLiteral("2")}));
    Fixture f;
    f.switchOn(feed);
    QTRY_COMPARE_WITH_TIMEOUT(f.stored().size(), 2, kWait);
    QCOMPARE(f.panel(), QStringLiteral("Online"));

    f.c.PBXHost_Settings_Record.PBX_Communicate = false;
    f.pbx().Restart_PBX_Link();
    QTRY_COMPARE_WITH_TIMEOUT(f.panel(), QStringLiteral("Offline"), kWait);
    QVERIFY(!f.c.Timer_PBX_TCPIPUnpack_RxBuffer.isActive());
    QVERIFY(!f.c.Timer_VT50_TCPIP_KeepAlive.isActive());
    QTRY_COMPARE_WITH_TIMEOUT(f.pbx().IdTelnet_PBX_TCPIP.state(), QAbstractSocket::UnconnectedState, kWait);
    QTRY_VERIFY_WITH_TIMEOUT(feed.output().contains(QLatin1String("DISCONNECTED 1")), kWait);
    QCOMPARE(f.linkAudit().last(), QStringLiteral("726 PBX TCPIP Session Count: [2]"));
}

void TestPbxLink::aNewAddressAppliedWhileConnectedWaitsForTheNextConnection() {
    Feed first;
    Feed second;
    QVERIFY(first.start({QStringLiteral("--count"), QStringLiteral("1")}));
    QVERIFY(second.start({QStringLiteral("--count"), QStringLiteral("1")}));
    Fixture f;
    f.switchOn(first);
    QTRY_VERIFY_WITH_TIMEOUT(f.connected(), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(f.stored().size(), 1, kWait);

    // Apply in the setup dialog: new port, link restarted.
    f.c.PBXHost_Settings_Record.PBX_Port = second.portText();
    f.pbx().Restart_PBX_Link();
    QVERIFY(f.connected());
    QCOMPARE(f.pbx().IdTelnet_PBX_TCPIP.peerPort(), first.port);
    QCOMPARE(f.linkAudit().size(), 1);

    // The next connection goes to the new address.
    f.pbx().Set_PBX_Connection(false);
    QTRY_COMPARE_WITH_TIMEOUT(f.panel(), QStringLiteral("Offline"), kWait);
    f.pbx().Restart_PBX_Link();
    QTRY_VERIFY_WITH_TIMEOUT(f.connected(), kWait);
    QCOMPARE(f.pbx().IdTelnet_PBX_TCPIP.peerPort(), second.port);
    QTRY_COMPARE_WITH_TIMEOUT(f.stored().size(), 2, kWait);
    QVERIFY(second.output().contains(QLatin1String("CONNECTED 1")));
    QCOMPARE(f.linkAudit(),
             (QStringList{QStringLiteral("722 PBX TCPIP Connected: 127.0.0.1 [%1]").arg(first.port),
                          QStringLiteral("723 PBX TCPIP Disconnected. 127.0.0.1 [%1]").arg(first.port),
                          QStringLiteral("726 PBX TCPIP Session Count: [1]"),
                          QStringLiteral("722 PBX TCPIP Connected: 127.0.0.1 [%1]").arg(second.port)}));
}

void TestPbxLink::watchdogDropsASilentLinkAndMakesItAgain() {
    Feed feed;
    QVERIFY(feed.start({QStringLiteral("--count"), QStringLiteral("1")}));
    Fixture f;
    f.switchOn(feed);
    QVERIFY(f.c.Timer_VT50_TCPIP_KeepAlive.isActive());
    // The ticks are driven here, not by the 5 s timer.
    f.c.Timer_VT50_TCPIP_KeepAlive.stop();
    QTRY_COMPARE_WITH_TIMEOUT(f.stored().size(), 1, kWait);
    QCOMPARE(f.pbx().PBX_IdleCountdown, 60);

    for (int tick = 1; tick < 60; ++tick)
        f.pbx().Timer_VT50_TCPIP_KeepAliveTimer();
    QVERIFY(f.connected());
    f.pbx().Timer_VT50_TCPIP_KeepAliveTimer();
    QVERIFY(f.pbx().PBX_ReconnectWait);
    QTRY_COMPARE_WITH_TIMEOUT(f.panel(), QStringLiteral("Offline"), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(feed.output().contains(QLatin1String("DISCONNECTED 1")), kWait);

    for (int tick = 1; tick <= 11; ++tick)
        f.pbx().Timer_VT50_TCPIP_KeepAliveTimer();
    QVERIFY(!f.pbx().PBX_ReconnectWait);
    QTRY_COMPARE_WITH_TIMEOUT(f.panel(), QStringLiteral("Online"), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(feed.output().contains(QLatin1String("CONNECTED 2")), kWait);
    // The new session brings the feed's next line.
    QTRY_COMPARE_WITH_TIMEOUT(f.stored().size(), 2, kWait);
    QCOMPARE(sequenceOf(f.stored()), range(1, 2));
    QCOMPARE(f.pbx().PBX_IdleCountdown, 60);
    QCOMPARE(f.linkAudit().size(), 4);
}

void TestPbxLink::aRefusedConnectionChangesNothing() {
    quint16 port = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    Fixture f;
    f.c.PBXHost_Settings_Record.PBX_Communicate = true;
    f.c.PBXHost_Settings_Record.PBX_IPAddress = QStringLiteral("127.0.0.1");
    f.c.PBXHost_Settings_Record.PBX_Port = QString::number(port);
    f.pbx().Restart_PBX_Link();
    QTRY_COMPARE_WITH_TIMEOUT(f.pbx().IdTelnet_PBX_TCPIP.state(), QAbstractSocket::UnconnectedState, kWait);
    QVERIFY(f.view.panels.isEmpty());
    QVERIFY(f.linkAudit().isEmpty());
    QVERIFY(f.msgs.shown.empty());
    QVERIFY(f.c.Timer_PBX_TCPIPUnpack_RxBuffer.isActive());
}

void TestPbxLink::telnetOptionsAreDeclinedOnTheWire() {
    Feed feed;
    QVERIFY(feed.start({QStringLiteral("--count"), QStringLiteral("12"), QStringLiteral("--telnet")}));
    Fixture f;
    f.switchOn(feed);
    QTRY_COMPARE_WITH_TIMEOUT(f.stored().size(), 12, kWait);
    // WONT TERMINAL-TYPE, DONT ECHO, DONT SUPPRESS-GO-AHEAD.
    QTRY_COMPARE_WITH_TIMEOUT(feed.received(1), QStringLiteral("ff fc 18 ff fe 01 ff fe 03"), kWait);
    for (const QByteArray& line : f.stored())
        QVERIFY(!line.contains('\xff'));
    QCOMPARE(sequenceOf(f.stored()), range(1, 12));
}

QTEST_GUILESS_MAIN(TestPbxLink)
#include "tst_pbxlink.moc"
