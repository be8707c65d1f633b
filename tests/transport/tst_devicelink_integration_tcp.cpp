// The buffer device link end to end over TCP on 127.0.0.1: the host port
// opens the connection, the real timers run the link against qxd-simulator,
// and the device's records end up in CloudData_Table.

#include "tst_devicelink_integration.h"

using namespace Integration;

class TestDeviceLinkIntegrationTcp : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void fiftyRecordsArriveInTheDevicesOrderOnceWithTheirBytes();
    void deviceClockIsSetWhenItIsOff_data();
    void deviceClockIsSetWhenItIsOff();
    void withThePlatformDisabledNoRecordLeavesTheDevice();

private:
    // Starts the simulator on a free port; 0 when it did not come up.
    static quint16 ready(Simulator& sim) {
        return static_cast<quint16>(sim.waitFor(QStringLiteral("READY ")).toUInt());
    }
    static void openTcp(Rig& rig, quint16 port) {
        rig.rec().Comm_Device = DeviceLink::DeviceTcp;
        rig.rec().Host_Transport = 0;
        rig.rec().HOST_ETHIp = QStringLiteral("127.0.0.1");
        rig.rec().HOST_ETHPort = QString::number(port);
        rig.open(rig.rec().Host_Transport, rig.rec().Comm_Device);
    }
};

void TestDeviceLinkIntegrationTcp::initTestCase() {
    QVERIFY2(QFile::exists(simulatorPath()), qPrintable(simulatorPath()));
}

void TestDeviceLinkIntegrationTcp::fiftyRecordsArriveInTheDevicesOrderOnceWithTheirBytes() {
    Rig rig;
    const QList<QByteArray> records = sampleRecords(50);
    const QString file = rig.folder + QStringLiteral("records.txt");
    QVERIFY(writeRecordsFile(file, records));
    // The device clock two hours behind the PC.
    Simulator sim({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--records"), file,
                   QStringLiteral("--clock-offset"), QStringLiteral("-7200")});
    const quint16 port = ready(sim);
    QVERIFY(port != 0);

    openTcp(rig, port);
    QTRY_COMPARE_WITH_TIMEOUT(rig.view.panels.value(3), QStringLiteral("TCP/IP: 127.0.0.1"), 10000);
    QVERIFY(rig.port().portOpen);

    QTRY_COMPARE_WITH_TIMEOUT(rig.rowCount(), 50, 90000);
    QTRY_VERIFY_WITH_TIMEOUT(sim.count(QStringLiteral("RECORD 50 LEFT 0")) == 1, 10000);
    // A further status round finds the device empty and asks for nothing more.
    QTRY_COMPARE_WITH_TIMEOUT(rig.view.panels.value(5), QStringLiteral("0"), 15000);
    QTest::qWait(500);

    // Every record once, in the device's order, byte for byte.
    QCOMPARE(rig.rows(), records);
    QCOMPARE(rig.pendingRowCount(), 50);
    QCOMPARE(sim.count(QStringLiteral("CMD 85")), 50);

    // Link start: the settings request first, then the status request.
    const QStringList commands = sim.commands();
    QVERIFY(commands.size() >= 2);
    QCOMPARE(commands.at(0), QStringLiteral("82"));
    QCOMPARE(commands.at(1), QStringLiteral("81"));

    // The device clock was behind: set once, audit 900.
    QCOMPARE(sim.count(QStringLiteral("CLOCK ")), 1);
    const QStringList set = rig.audits(900);
    QCOMPARE(set.size(), 1);
    QVERIFY2(set.first().startsWith(QStringLiteral("Sync Buffer[-] TDateTime: ")), qPrintable(set.first()));
    QVERIFY(rig.audits(901).isEmpty());
    QVERIFY(rig.msgs.shown.empty());
}

void TestDeviceLinkIntegrationTcp::deviceClockIsSetWhenItIsOff_data() {
    QTest::addColumn<int>("offsetSecs");
    QTest::addColumn<int>("auditId"); // 0: none
    QTest::newRow("device an hour ahead") << 3600 << 901;
    QTest::newRow("device ten minutes behind") << -600 << 900;
    QTest::newRow("device a minute ahead") << 60 << 0;
}

void TestDeviceLinkIntegrationTcp::deviceClockIsSetWhenItIsOff() {
    QFETCH(int, offsetSecs);
    QFETCH(int, auditId);
    Simulator sim({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--clock-offset"),
                   QString::number(offsetSecs)});
    const quint16 port = ready(sim);
    QVERIFY(port != 0);
    Rig rig;
    openTcp(rig, port);

    // The status request follows the settings request: once its answer has
    // been handled, the settings reply has been too.
    QTRY_VERIFY_WITH_TIMEOUT(rig.panelChanges(5) > 0, 15000);
    if (auditId == 0) {
        QTest::qWait(300);
        QCOMPARE(sim.count(QStringLiteral("CLOCK ")), 0);
        QVERIFY(rig.audits(900).isEmpty());
        QVERIFY(rig.audits(901).isEmpty());
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(sim.count(QStringLiteral("CLOCK ")), 1, 10000);
    QCOMPARE(rig.audits(auditId).size(), 1);
    QCOMPARE(rig.audits(auditId == 900 ? 901 : 900).size(), 0);

    // Asked again, the device now reports a clock in step: no second setting.
    rig.link().Queue_Orvel_Command(OrvelSession::Build_Orvel_Settings_Request());
    QTRY_COMPARE_WITH_TIMEOUT(sim.count(QStringLiteral("CMD 82")), 2, 15000);
    QTest::qWait(300);
    QCOMPARE(sim.count(QStringLiteral("CLOCK ")), 1);
    QCOMPARE(rig.audits(auditId).size(), 1);
}

void TestDeviceLinkIntegrationTcp::withThePlatformDisabledNoRecordLeavesTheDevice() {
    Simulator sim(
        {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--generate"), QStringLiteral("5")});
    const quint16 port = ready(sim);
    QVERIFY(port != 0);
    Rig rig(false);
    openTcp(rig, port);

    // Two status rounds: the device keeps announcing its five records.
    QTRY_VERIFY_WITH_TIMEOUT(sim.count(QStringLiteral("CMD 81")) >= 2, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(rig.panelChanges(5) >= 2, 10000);
    QTest::qWait(300);
    QCOMPARE(rig.view.panels.value(5), QStringLiteral("5"));
    QCOMPARE(sim.count(QStringLiteral("CMD 85")), 0);
    QCOMPARE(sim.count(QStringLiteral("RECORD ")), 0);
    QCOMPARE(rig.rowCount(), 0);
}

QTEST_GUILESS_MAIN(TestDeviceLinkIntegrationTcp)
#include "tst_devicelink_integration_tcp.moc"
