// The buffer device link end to end over a serial line: a socat
// pseudo-terminal pair, the collector's end reached through the COM port map
// of tevrin.ini, the simulator on the other end, the real timers running.

#include "tst_devicelink_integration.h"

using namespace Integration;

class TestDeviceLinkIntegrationSerial : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void recordsArriveOverTheMappedComPort_data();
    void recordsArriveOverTheMappedComPort();
    void closingTheSerialPortStopsTheConversation();
};

void TestDeviceLinkIntegrationSerial::initTestCase() {
    QVERIFY2(QFile::exists(simulatorPath()), qPrintable(simulatorPath()));
}

void TestDeviceLinkIntegrationSerial::recordsArriveOverTheMappedComPort_data() {
    QTest::addColumn<int>("commDevice");
    QTest::addColumn<int>("comNumber");
    QTest::addColumn<int>("recordCount");
    QTest::newRow("serial COM5, 50 records") << int(DeviceLink::DeviceSerial) << 5 << 50;
    QTest::newRow("USB adapter COM40, 8 records") << int(DeviceLink::DeviceUsb) << 40 << 8;
}

void TestDeviceLinkIntegrationSerial::recordsArriveOverTheMappedComPort() {
    QFETCH(int, commDevice);
    QFETCH(int, comNumber);
    QFETCH(int, recordCount);

    Rig rig;
    PtyPair pty(rig.folder, QStringLiteral("pty-host"), QStringLiteral("pty-device")); // a: host, b: device
    QVERIFY(pty.start());
    rig.mapPort(comNumber, pty.a);

    const QList<QByteArray> records = sampleRecords(recordCount);
    const QString file = rig.folder + QStringLiteral("records.txt");
    QVERIFY(writeRecordsFile(file, records));
    // The device clock two hours behind the PC.
    Simulator sim({QStringLiteral("--serial"), pty.b, QStringLiteral("--baud"), QStringLiteral("115200"),
                   QStringLiteral("--records"), file, QStringLiteral("--clock-offset"),
                   QStringLiteral("-7200")});
    QVERIFY(!sim.waitFor(QStringLiteral("READY SERIAL ")).isEmpty());

    PCHostRecord& rec = rig.rec();
    rec.Comm_Device = commDevice;
    rec.Host_Transport = 0;
    const bool usb = commDevice == DeviceLink::DeviceUsb;
    (usb ? rec.USB_Port : rec.Host_Port) = comNumber;
    (usb ? rec.Host_Port : rec.USB_Port) = 0;
    (usb ? rec.USB_Baud : rec.Host_Baud) = 7; // 115200
    (usb ? rec.USB_DataBits : rec.Host_DataBits) = 3;
    (usb ? rec.USB_Parity : rec.Host_Parity) = 2;
    (usb ? rec.USB_StopBits : rec.Host_StopBits) = 0;

    rig.open(rec.Host_Transport, rec.Comm_Device);
    QVERIFY2(rig.port().serialOpen, qPrintable(rig.port().serialPortName));
    QCOMPARE(rig.port().serialPortName, pty.a);
    QCOMPARE(rig.view.panels.value(3), QStringLiteral("HostPort == %1").arg(comNumber));
    QVERIFY(rig.port().portOpen);

    QTRY_COMPARE_WITH_TIMEOUT(rig.rowCount(), recordCount, 90000);
    QTRY_VERIFY_WITH_TIMEOUT(sim.count(QStringLiteral("RECORD %1 LEFT 0").arg(recordCount)) == 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(rig.view.panels.value(5), QStringLiteral("0"), 15000);
    QTest::qWait(300);

    QCOMPARE(rig.rows(), records);
    QCOMPARE(sim.count(QStringLiteral("CMD 85")), recordCount);
    const QStringList commands = sim.commands();
    QVERIFY(commands.size() >= 2);
    QCOMPARE(commands.at(0), QStringLiteral("82"));
    QCOMPARE(commands.at(1), QStringLiteral("81"));
    QCOMPARE(sim.count(QStringLiteral("CLOCK ")), 1);
    QCOMPARE(rig.audits(900).size(), 1);
    QVERIFY(rig.msgs.shown.empty());
}

void TestDeviceLinkIntegrationSerial::closingTheSerialPortStopsTheConversation() {
    Rig rig;
    PtyPair pty(rig.folder, QStringLiteral("pty-host"), QStringLiteral("pty-device")); // a: host, b: device
    QVERIFY(pty.start());
    rig.mapPort(5, pty.a);
    Simulator sim({QStringLiteral("--serial"), pty.b, QStringLiteral("--generate"), QStringLiteral("0")});
    QVERIFY(!sim.waitFor(QStringLiteral("READY SERIAL ")).isEmpty());
    rig.rec().Host_Port = 5;
    rig.rec().USB_Port = 0;
    rig.open(0, DeviceLink::DeviceSerial);
    QVERIFY(rig.port().serialOpen);
    QTRY_VERIFY_WITH_TIMEOUT(sim.count(QStringLiteral("CMD 81")) >= 1, 15000);

    rig.host().Close_Serial_Port();
    QCOMPARE(rig.view.panels.value(3), QStringLiteral("None"));
    QVERIFY(!rig.port().portOpen);
    const int heard = sim.commands().size();
    // Two status periods: nothing more reaches the device.
    QTest::qWait(2500);
    QCOMPARE(sim.commands().size(), heard);
}

QTEST_GUILESS_MAIN(TestDeviceLinkIntegrationSerial)
#include "tst_devicelink_integration_serial.moc"
