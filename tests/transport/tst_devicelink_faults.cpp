// The buffer device link against a device and a line that misbehave: the
// real collector timers run against qxd-simulator's fault modes on
// 127.0.0.1, and every record the device let go of is checked by content.

#include "storage/callrecordstore.h"
#include "support/errorlog.h"
#include "support/testenv.h"
#include "tst_devicelink_integration.h"

using namespace Integration;
using namespace std::chrono_literals;

namespace {

void openTcp(Rig& rig, quint16 port) {
    rig.rec().Comm_Device = DeviceLink::DeviceTcp;
    rig.rec().Host_Transport = 0;
    rig.rec().HOST_ETHIp = QStringLiteral("127.0.0.1");
    rig.rec().HOST_ETHPort = QString::number(port);
    // Short pauses keep the test quick; they still grow as in service.
    rig.host().setReconnectPauses(300ms, 1500ms);
    rig.open(rig.rec().Host_Transport, rig.rec().Comm_Device);
}

// Records the simulator says it handed over, and those it cut short on the
// line (gone for good: only their broken bytes reach the error log).
struct Released {
    QList<QByteArray> whole;
    QList<QByteArray> cut;
};

Released released(Simulator& sim) {
    Released r;
    QList<QByteArray> all;
    for (const QString& line : sim.lines()) {
        if (line.startsWith(QStringLiteral("RELEASED ")))
            all << QByteArray::fromHex(line.section(QLatin1Char(' '), 1, 1).toLatin1());
        else if (line.startsWith(QStringLiteral("FAULT CUT ")))
            r.cut << QByteArray::fromHex(line.mid(10).toLatin1());
    }
    for (const QByteArray& rec : all)
        if (!r.cut.contains(rec))
            r.whole << rec;
    return r;
}

} // namespace

class TestDeviceLinkFaults : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void everyReleasedRecordIsStoredOnce_data();
    void everyReleasedRecordIsStoredOnce();
    void noRecordIsFetchedWhileRowsCannotBeWritten();
    void openingAHostPortClosesTheOtherKind();
    void clearBufferGivenDuringAnOutageIsDroppedNotSentLater();
};

void TestDeviceLinkFaults::initTestCase() {
    QVERIFY2(QFile::exists(simulatorPath()), qPrintable(simulatorPath()));
}

void TestDeviceLinkFaults::everyReleasedRecordIsStoredOnce_data() {
    QTest::addColumn<QStringList>("faultArgs");
    QTest::addColumn<bool>("fixedPort");
    QTest::newRow("noise ending in 0x60 before frames") << QStringList{"--noise60", "2"} << false;
    QTest::newRow("record frames cut short") << QStringList{"--cut", "4"} << false;
    QTest::newRow("frames sent twice") << QStringList{"--repeat", "2"} << false;
    QTest::newRow("status frames nobody asked for") << QStringList{"--unsolicited", "2"} << false;
    QTest::newRow("empty 85 reply when nothing is left")
        << QStringList{"--empty-85", "--announce-extra", "2"} << false;
    QTest::newRow("device reboots") << QStringList{"--reboot-every", "3", "--reboot-pause", "1500"} << true;
    QTest::newRow("device off at start") << QStringList{"--start-delay", "2500"} << true;
}

void TestDeviceLinkFaults::everyReleasedRecordIsStoredOnce() {
    QFETCH(QStringList, faultArgs);
    QFETCH(bool, fixedPort);
    ErrorLogRecorder errors;
    Rig rig;
    const QList<QByteArray> records = sampleRecords(10);
    const QString file = rig.folder + QStringLiteral("records.txt");
    QVERIFY(writeRecordsFile(file, records));
    const quint16 port = fixedPort ? TestEnv::freePort() : 0;
    QVERIFY(!fixedPort || port != 0);
    Simulator sim(QStringList{"--port", QString::number(port), "--records", file} + faultArgs);
    quint16 connectTo = port;
    if (!fixedPort) {
        connectTo = static_cast<quint16>(sim.waitFor(QStringLiteral("READY ")).toUInt());
        QVERIFY(connectTo != 0);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(sim.said(QStringLiteral("RECORDS ")), 10000);
    }
    openTcp(rig, connectTo);

    // Until the device has handed over its last record.
    QTRY_VERIFY_WITH_TIMEOUT(sim.said(QStringLiteral("RECORD ")) &&
                                 sim.lines().join(QLatin1Char('\n')).contains(QStringLiteral(" LEFT 0")),
                             90000);
    const Released r = released(sim);
    QTRY_COMPARE_WITH_TIMEOUT(rig.rowCount(), r.whole.size(), 20000);
    QTest::qWait(500);

    // Every record that left the device whole, once, in order, byte for byte.
    QCOMPARE(rig.rows(), r.whole);
    QCOMPARE(r.whole.size() + r.cut.size(), records.size());
    for (const QByteArray& row : rig.rows())
        QVERIFY2(!row.trimmed().isEmpty(), "an empty row was stored");

    const QString tag = QString::fromLatin1(QTest::currentDataTag());
    if (tag.contains(QStringLiteral("cut"))) {
        QVERIFY(!r.cut.isEmpty());
        // The broken bytes are in the error log, in hex.
        for (const QByteArray& gone : r.cut) {
            const QString head = QString::fromLatin1(gone.left(4).toHex(' '));
            bool logged = false;
            for (const QString& line : errors.lines)
                logged = logged || (line.contains(QStringLiteral("broken frame")) && line.contains(head));
            QVERIFY2(logged, qPrintable(head));
        }
    }
    if (tag.contains(QStringLiteral("reboot")) || tag.contains(QStringLiteral("off at start"))) {
        // One audit entry when the link went down, one when it came back.
        QVERIFY(!rig.audits(DeviceLink::AuditLinkDown).isEmpty());
        QCOMPARE(rig.audits(DeviceLink::AuditLinkUp).size(), rig.audits(DeviceLink::AuditLinkDown).size());
        QVERIFY(rig.port().portOpen);
        QCOMPARE(rig.view.panels.value(3), QStringLiteral("TCP/IP: 127.0.0.1"));
        // Failed attempts are not each a message or a log line.
        QVERIFY(rig.msgs.shown.empty());
        QVERIFY(errors.count(QStringLiteral("Exception occured: IdTCPClient1.Connect()")) <=
                rig.audits(DeviceLink::AuditLinkDown).size());
    }
}

void TestDeviceLinkFaults::noRecordIsFetchedWhileRowsCannotBeWritten() {
    Rig rig;
    const QList<QByteArray> records = sampleRecords(8);
    const QString file = rig.folder + QStringLiteral("records.txt");
    QVERIFY(writeRecordsFile(file, records));
    {
        QSqlQuery q(rig.c->db().handle());
        QVERIFY(q.exec(QStringLiteral("CREATE TRIGGER full_disk BEFORE INSERT ON CloudData_Table "
                                      "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END")));
    }
    Simulator sim({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--records"), file});
    const quint16 port = static_cast<quint16>(sim.waitFor(QStringLiteral("READY ")).toUInt());
    QVERIFY(port != 0);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("kept, written again later")));
    openTcp(rig, port);

    // The first record comes and cannot be written: nothing more is asked.
    QTRY_COMPARE_WITH_TIMEOUT(sim.count(QStringLiteral("RELEASED ")), 1, 20000);
    QTest::qWait(3000);
    QCOMPARE(sim.count(QStringLiteral("RELEASED ")), 1);
    QCOMPARE(rig.c->records().pendingRowCount(), 1);
    QVERIFY(!rig.c->records().acceptsMore());

    // Once rows can be written again, the rest follows, each once.
    {
        QSqlQuery q(rig.c->db().handle());
        QVERIFY(q.exec(QStringLiteral("DROP TRIGGER full_disk")));
    }
    QTRY_COMPARE_WITH_TIMEOUT(rig.rowCount(), records.size(), 60000);
    QTest::qWait(500);
    QCOMPARE(rig.rows(), records);
}

void TestDeviceLinkFaults::openingAHostPortClosesTheOtherKind() {
    Rig rig;
    PtyPair pty(rig.folder);
    QVERIFY(pty.start());
    rig.mapPort(5, pty.a);
    Simulator sim({QStringLiteral("--port"), QStringLiteral("0")});
    const quint16 port = static_cast<quint16>(sim.waitFor(QStringLiteral("READY ")).toUInt());
    QVERIFY(port != 0);
    openTcp(rig, port);
    QTRY_COMPARE_WITH_TIMEOUT(rig.view.panels.value(3), QStringLiteral("TCP/IP: 127.0.0.1"), 10000);
    QVERIFY(rig.c->link().tcpUnpackTxCueTimer().isActive());

    // A COM port chosen while TCP/IP runs: TCP/IP stops, with its timers.
    rig.rec().Host_Port = 5;
    rig.rec().USB_Port = 0;
    rig.open(0, DeviceLink::DeviceSerial);
    QCOMPARE(rig.port().tcpState, QAbstractSocket::UnconnectedState);
    QVERIFY(!rig.c->link().tcpUnpackTxCueTimer().isActive());
    QVERIFY(!rig.c->link().tcpUnpackRxBufferTimer().isActive());
    QVERIFY(!rig.port().reconnectPending);
    QVERIFY(rig.port().serialOpen);
    QVERIFY(rig.c->link().unpackTxCueTimer().isActive());
    QCOMPARE(rig.view.panels.value(3), QStringLiteral("HostPort == 5"));
    QTest::qWait(1500);
    QVERIFY(rig.port().tcpState == QAbstractSocket::UnconnectedState);

    // And back: the serial port closes before TCP/IP connects.
    rig.open(0, DeviceLink::DeviceTcp);
    QVERIFY(!rig.port().serialOpen);
    QVERIFY(!rig.c->link().unpackTxCueTimer().isActive());
    QTRY_COMPARE_WITH_TIMEOUT(rig.view.panels.value(3), QStringLiteral("TCP/IP: 127.0.0.1"), 10000);
    QVERIFY(rig.port().portOpen);
}

void TestDeviceLinkFaults::clearBufferGivenDuringAnOutageIsDroppedNotSentLater() {
    Rig rig;
    const QList<QByteArray> records = sampleRecords(6);
    const QString file = rig.folder + QStringLiteral("records.txt");
    QVERIFY(writeRecordsFile(file, records));
    const quint16 port = TestEnv::freePort();
    QVERIFY(port != 0);
    Simulator sim({QStringLiteral("--port"), QString::number(port), QStringLiteral("--records"), file,
                   QStringLiteral("--reboot-every"), QStringLiteral("2"), QStringLiteral("--reboot-pause"),
                   QStringLiteral("2500")});
    QTRY_VERIFY_WITH_TIMEOUT(sim.said(QStringLiteral("READY ")), 10000);
    openTcp(rig, port);

    // The device goes away: the flag and the panel say so.
    QTRY_VERIFY_WITH_TIMEOUT(sim.said(QStringLiteral("REBOOT")), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.port().portOpen, 10000);
    QCOMPARE(rig.view.panels.value(3), QStringLiteral("TCP/IP: ???"));
    // The operator clears the buffer meanwhile.
    QVERIFY(rig.link().Queue_Clear_Buffer());

    QTRY_VERIFY_WITH_TIMEOUT(sim.said(QStringLiteral("RECORD ")) &&
                                 sim.lines().join(QLatin1Char('\n')).contains(QStringLiteral(" LEFT 0")),
                             90000);
    QTRY_COMPARE_WITH_TIMEOUT(rig.rowCount(), records.size(), 20000);
    QCOMPARE(rig.rows(), records);
    QCOMPARE(sim.count(QStringLiteral("CMD 83")), 0);
    QCOMPARE(sim.count(QStringLiteral("CLEARED")), 0);
    QVERIFY(rig.msgs.texts().join(QLatin1Char('\n')).contains(QStringLiteral("Clear Buffer")));
}

QTEST_GUILESS_MAIN(TestDeviceLinkFaults)
#include "tst_devicelink_faults.moc"
