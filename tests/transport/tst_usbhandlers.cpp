// What the collector does when the buffer device's USB adapter arrives or
// leaves: the watcher's events reach the handlers, which open or close the
// host port (on socat pseudo-terminals) and keep the adapter's COM number.

#include "app/collector.h"
#include "devicelink/orvellink.h"
#include "storage/callrecordstore.h"
#include "support/collectoraccess.h"
#include "support/collectorfixture.h"
#include "support/fakes.h"
#include "support/ptypair.h"
#include "support/testenv.h"
#include "transport/hostport.h"
#include "transport/usbwatcher.h"

#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

namespace {

const QString kInserted = QStringLiteral(" QXD DEVICE INSERTED - USB");
const QString kRemoved = QStringLiteral(" QXD DEVICE REMOVED - USB");
const QString kAdapter = QStringLiteral("AT91 USB to Serial Converter");

struct Fixture : CollectorFixture<> {
    Fixture() {
        PCHostRecord& h = CollectorTestAccess::hostRecord(c);
        h.Host_Transport = 0;
        h.Comm_Device = HostPort::DeviceUsb;
        h.Host_Port = 0;
        h.USB_Port = 0;
        h.USB_Baud = 3; // 9600
        h.USB_DataBits = 3;
        h.USB_Parity = 2;
        h.USB_StopBits = 0;
    }
    void mapPort(int number, const QString& device) {
        QSettings s(c.settingsFile(), QSettings::IniFormat);
        s.setValue(QStringLiteral("Ports/COM%1").arg(number), device);
    }
    void arrive(const QString& friendlyName, const QString& desc = QString()) {
        emit c.usbWatcher()->OnUsbArrival(QStringLiteral("ATMEL"),
                                          QStringLiteral("pci-0000:00:14.0-usb-0:3:1.0"),
                                          desc.isNull() ? kAdapter : desc, friendlyName);
    }
    void leave(const QString& friendlyName) {
        emit c.usbWatcher()->OnUsbRemoval(
            QStringLiteral("ATMEL"), QStringLiteral("pci-0000:00:14.0-usb-0:3:1.0"), kAdapter, friendlyName);
    }
    bool rawHas(const QString& line) { return c.records().RawViewLines.contains(line); }
    HostPort& host() { return c.hostPort(); }
};

} // namespace

class TestUsbHandlers : public QObject {
    Q_OBJECT
private slots:
    void arrivalWithNoUsbPortChosenOnlyNotesTheNumber();
    void arrivalWhileThePortIsOpenDoesNotOpenItAgain();
    void arrivalOnCom9OpensTheConfiguredCom4();
    void arrivalPushesItsLineEvenWhenTheOpeningFails();
    void removalClosesTheOpenUsbPortWhateverItsNumber();
    void removalWhileConnectedOverTcpPushesTheLineAndLeavesTheConnection();
    void removalWithNoUsbPortChosenLeavesASerialPortOpen();
    void otherDevicesAreIgnored_data();
    void otherDevicesAreIgnored();
};

void TestUsbHandlers::arrivalWithNoUsbPortChosenOnlyNotesTheNumber() {
    Fixture f;
    CollectorTestAccess::hostRecord(f.c).Comm_Device = HostPort::DeviceSerial;
    f.arrive(kAdapter + QStringLiteral(" (COM7)"));
    QVERIFY(!f.host().serialPort.isOpen());
    QVERIFY(!f.c.hostSettings().Host_PortOpen);
    QVERIFY(!f.rawHas(kInserted));
    QVERIFY(!f.view.panels.contains(3));
    QCOMPARE(f.host().USB_ComNumber, 7);
}

void TestUsbHandlers::arrivalWhileThePortIsOpenDoesNotOpenItAgain() {
    Fixture f;
    PtyPair pty(f.folder);
    QVERIFY(pty.start());
    f.mapPort(4, pty.a);
    CollectorTestAccess::hostRecord(f.c).USB_Port = 4;
    QSignalSpy beeps(&f.host(), &HostPort::beep);
    f.host().Open_Host_Port(0, HostPort::DeviceUsb);
    QVERIFY(f.c.hostSettings().Host_PortOpen);
    QCOMPARE(beeps.size(), 1);

    f.arrive(kAdapter + QStringLiteral(" (COM4)"));
    QCOMPARE(beeps.size(), 1); // no second opening
    QVERIFY(f.host().serialPort.isOpen());
    QVERIFY(!f.rawHas(kInserted));
    QCOMPARE(f.host().USB_ComNumber, 4);
}

void TestUsbHandlers::arrivalOnCom9OpensTheConfiguredCom4() {
    Fixture f;
    PtyPair pty(f.folder);
    QVERIFY(pty.start());
    f.mapPort(4, pty.a);
    f.mapPort(9, f.folder + QStringLiteral("no-such-port"));
    CollectorTestAccess::hostRecord(f.c).USB_Port = 4;
    f.arrive(kAdapter + QStringLiteral(" (COM9)"));
    QVERIFY(f.c.hostSettings().Host_PortOpen);
    QVERIFY(f.host().serialPort.isOpen());
    QCOMPARE(f.host().apdComNumber(), 4);
    QCOMPARE(f.host().serialPort.portName(), pty.a);
    QCOMPARE(f.view.panels.value(3), QStringLiteral("HostPort == 4"));
    QCOMPARE(f.c.records().RawViewLines.first(), kInserted);
    QCOMPARE(f.host().USB_ComNumber, 9);
    // The link to the buffer device has started.
    QVERIFY(f.c.link().unpackRxBufferTimer().isActive());
}

void TestUsbHandlers::arrivalPushesItsLineEvenWhenTheOpeningFails() {
    Fixture f;
    f.mapPort(4, f.folder + QStringLiteral("no-such-port"));
    CollectorTestAccess::hostRecord(f.c).USB_Port = 4;
    f.arrive(kAdapter + QStringLiteral(" (COM9)"));
    QVERIFY(!f.c.hostSettings().Host_PortOpen);
    QVERIFY(!f.host().serialPort.isOpen());
    QCOMPARE(f.view.panels.value(3), QStringLiteral("None"));
    QCOMPARE(f.c.records().RawViewLines.first(), kInserted);
    QCOMPARE(f.host().USB_ComNumber, 9);
}

void TestUsbHandlers::removalClosesTheOpenUsbPortWhateverItsNumber() {
    Fixture f;
    PtyPair pty(f.folder);
    QVERIFY(pty.start());
    f.mapPort(4, pty.a);
    CollectorTestAccess::hostRecord(f.c).USB_Port = 4;
    f.arrive(kAdapter + QStringLiteral(" (COM4)"));
    QVERIFY(f.host().serialPort.isOpen());

    f.leave(kAdapter + QStringLiteral(" (COM12)"));
    QVERIFY(!f.host().serialPort.isOpen());
    QVERIFY(!f.c.hostSettings().Host_PortOpen);
    QCOMPARE(f.view.panels.value(3), QStringLiteral("None"));
    QVERIFY(!f.c.link().unpackRxBufferTimer().isActive());
    QCOMPARE(f.c.records().RawViewLines.at(0), kRemoved);
    QCOMPARE(f.c.records().RawViewLines.at(1), kInserted);
    QCOMPARE(f.host().USB_ComNumber, 0);
}

void TestUsbHandlers::removalWhileConnectedOverTcpPushesTheLineAndLeavesTheConnection() {
    Fixture f;
    QTcpServer device;
    QVERIFY(device.listen(QHostAddress::LocalHost));
    PCHostRecord& h = CollectorTestAccess::hostRecord(f.c);
    h.Comm_Device = HostPort::DeviceTcp;
    h.HOST_ETHIp = QStringLiteral("127.0.0.1");
    h.HOST_ETHPort = QString::number(device.serverPort());
    h.USB_Port = 4;
    f.host().Open_Host_Port(0, HostPort::DeviceTcp);
    QTRY_VERIFY_WITH_TIMEOUT(h.Host_PortOpen, 10000);
    f.host().Note_USB_ComNumber(kAdapter + QStringLiteral(" (COM5)"));

    f.leave(kAdapter + QStringLiteral(" (COM5)"));
    QCOMPARE(f.c.records().RawViewLines.first(), kRemoved);
    QCOMPARE(f.host().deviceSocket.state(), QAbstractSocket::ConnectedState);
    QVERIFY(h.Host_PortOpen);
    QCOMPARE(f.host().USB_ComNumber, 0);
}

void TestUsbHandlers::removalWithNoUsbPortChosenLeavesASerialPortOpen() {
    Fixture f;
    PtyPair pty(f.folder);
    QVERIFY(pty.start());
    f.mapPort(3, pty.a);
    PCHostRecord& h = CollectorTestAccess::hostRecord(f.c);
    h.Comm_Device = HostPort::DeviceSerial;
    h.Host_Port = 3;
    h.Host_Baud = 3;
    h.Host_DataBits = 3;
    h.Host_Parity = 2;
    f.host().Open_Host_Port(0, HostPort::DeviceSerial);
    QVERIFY(h.Host_PortOpen);
    f.host().Note_USB_ComNumber(kAdapter + QStringLiteral(" (COM6)"));

    f.leave(kAdapter + QStringLiteral(" (COM6)"));
    QVERIFY(f.host().serialPort.isOpen());
    QVERIFY(h.Host_PortOpen);
    QVERIFY(!f.rawHas(kRemoved));
    QCOMPARE(f.host().USB_ComNumber, 0);
}

void TestUsbHandlers::otherDevicesAreIgnored_data() {
    QTest::addColumn<QString>("friendlyName");
    QTest::newRow("FTDI adapter") << QStringLiteral("USB Serial Port (COM3)");
    QTest::newRow("unrecognised device: empty texts") << QString();
    QTest::newRow("name in another case") << QStringLiteral("at91 usb to serial converter (COM3)");
}

void TestUsbHandlers::otherDevicesAreIgnored() {
    QFETCH(QString, friendlyName);
    Fixture f;
    PtyPair pty(f.folder);
    QVERIFY(pty.start());
    f.mapPort(4, pty.a);
    CollectorTestAccess::hostRecord(f.c).USB_Port = 4;
    f.host().Note_USB_ComNumber(kAdapter + QStringLiteral(" (COM8)"));

    f.arrive(friendlyName, QStringLiteral("USB Serial Port"));
    QVERIFY(!f.host().serialPort.isOpen());
    QVERIFY(!f.rawHas(kInserted));
    QCOMPARE(f.host().USB_ComNumber, 8);

    f.host().Open_Host_Port(0, HostPort::DeviceUsb);
    QVERIFY(f.host().serialPort.isOpen());
    f.leave(friendlyName);
    QVERIFY(f.host().serialPort.isOpen());
    QVERIFY(!f.rawHas(kRemoved));
    QCOMPARE(f.host().USB_ComNumber, 8);
}

QTEST_GUILESS_MAIN(TestUsbHandlers)
#include "tst_usbhandlers.moc"
