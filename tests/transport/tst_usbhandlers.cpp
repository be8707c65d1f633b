// What the collector does when the buffer device's USB adapter arrives or
// leaves: the watcher's events reach the handlers, which open or close the
// host port (on socat pseudo-terminals) and keep the adapter's COM number.

#include "app/collector.h"
#include "devicelink/devicelink.h"
#include "devicelink/usbwatcher.h"
#include "storage/callrecordstore.h"
#include "support/collectorfixture.h"
#include "support/fakes.h"
#include "support/ptypair.h"
#include "support/testenv.h"

#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

namespace {

// Lines the handlers push into RawViewLines when the adapter arrives or leaves; the list is newest
// first, so after an arrival and then a removal kRemoved sits at 0 and kInserted at 1.
const QString kInserted = QStringLiteral(" QXD DEVICE INSERTED - USB");
const QString kRemoved = QStringLiteral(" QXD DEVICE REMOVED - USB");
// The description text of the recognised adapter; the handlers act on friendly names made of it
// plus " (COMn)", while a lower-case copy is ignored, as otherDevicesAreIgnored checks.
const QString kAdapter = QStringLiteral("AT91 USB to Serial Converter");

// Each test starts from a host record on the USB device with USB_Port 0, the state the tests treat
// as no USB port chosen.
struct Fixture : CollectorFixture<> {
    Fixture() {
        save([](PCHostRecord& h) {
            h.Host_Transport = 0;
            h.Comm_Device = DeviceLink::DeviceUsb;
            h.Host_Port = 0;
            h.USB_Port = 0;
            h.USB_Baud = 3; // 9600
            h.USB_DataBits = 3;
            h.USB_Parity = 2;
            h.USB_StopBits = 0;
        });
    }
    // The USB port is chosen while the adapter is away: its COM number leads
    // to no device yet, so the choice opens nothing.
    void chooseUsbPort(int number) {
        // The COM number is first pointed at a path that does not exist, so saving the choice
        // opens nothing; a test may then remap it to a pty for the arrival to open.
        mapPort(number, folder + QStringLiteral("absent-adapter"));
        save([&](PCHostRecord& h) { h.USB_Port = number; });
    }
    // Writes Ports/COMn into the collector's settings file and syncs it, so the entry is on disk
    // before the link next looks the number up.
    void mapPort(int number, const QString& device) {
        QSettings s(c.settingsFile(), QSettings::IniFormat);
        s.setValue(QStringLiteral("Ports/COM%1").arg(number), device);
        s.sync();
    }
    // Emits the watcher's arrival signal directly, with manufacturer, location, description and
    // friendly name in that order; only a null desc falls back to kAdapter, so a passed empty
    // string stays empty.
    void arrive(const QString& friendlyName, const QString& desc = QString()) {
        emit c.usbWatcher()->OnUsbArrival(QStringLiteral("ATMEL"),
                                          QStringLiteral("pci-0000:00:14.0-usb-0:3:1.0"),
                                          desc.isNull() ? kAdapter : desc, friendlyName);
    }
    // The description is always kAdapter here, so only the friendly name decides whether the
    // removal is acted on.
    void leave(const QString& friendlyName) {
        emit c.usbWatcher()->OnUsbRemoval(
            QStringLiteral("ATMEL"), QStringLiteral("pci-0000:00:14.0-usb-0:3:1.0"), kAdapter, friendlyName);
    }
    bool rawHas(const QString& line) { return c.records().RawViewLines.contains(line); }
    DeviceLink& host() { return c.link(); }
    // Takes a new snapshot on each call, so the state before and after an event can be compared.
    DeviceLinkSnapshot port() { return c.link().snapshot(); }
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

// With the serial device chosen, the arrival opens nothing, pushes no line and sets no panel 3,
// but the number 7 is still read from " (COM7)" and kept.
void TestUsbHandlers::arrivalWithNoUsbPortChosenOnlyNotesTheNumber() {
    Fixture f;
    f.save([](PCHostRecord& h) { h.Comm_Device = DeviceLink::DeviceSerial; });
    f.arrive(kAdapter + QStringLiteral(" (COM7)"));
    QVERIFY(!f.port().serialOpen);
    QVERIFY(!f.port().portOpen);
    QVERIFY(!f.rawHas(kInserted));
    QVERIFY(!f.view.panels.contains(3));
    QCOMPARE(f.port().usbComNumber, 7);
}

void TestUsbHandlers::arrivalWhileThePortIsOpenDoesNotOpenItAgain() {
    Fixture f;
    PtyPair pty(f.folder);
    QVERIFY(pty.start());
    f.mapPort(4, pty.a);
    // Each opening of the port beeps once, so the beep count tells whether the arrival opened the
    // port a second time.
    QSignalSpy beeps(&f.host(), &DeviceLink::beep);
    // Chosen while the adapter is there: it opens at once.
    f.save([](PCHostRecord& h) { h.USB_Port = 4; });
    QVERIFY(f.port().portOpen);
    QCOMPARE(beeps.size(), 1);

    f.arrive(kAdapter + QStringLiteral(" (COM4)"));
    QCOMPARE(beeps.size(), 1); // no second opening
    QVERIFY(f.port().serialOpen);
    QVERIFY(!f.rawHas(kInserted));
    QCOMPARE(f.port().usbComNumber, 4);
}

// The arrival names COM9, but the chosen USB_Port 4 is what opens; COM9 is mapped to a missing
// path, so an attempt to open it would have failed this test, while usbComNumber still records 9.
void TestUsbHandlers::arrivalOnCom9OpensTheConfiguredCom4() {
    Fixture f;
    PtyPair pty(f.folder);
    QVERIFY(pty.start());
    f.chooseUsbPort(4);
    f.mapPort(4, pty.a);
    f.mapPort(9, f.folder + QStringLiteral("no-such-port"));
    f.arrive(kAdapter + QStringLiteral(" (COM9)"));
    QVERIFY(f.port().portOpen);
    QVERIFY(f.port().serialOpen);
    QCOMPARE(f.port().comNumber, 4);
    QCOMPARE(f.port().serialPortName, pty.a);
    // Panel 3 shows which host port is open.
    QCOMPARE(f.view.panels.value(3), QStringLiteral("HostPort == 4"));
    QCOMPARE(f.c.records().RawViewLines.first(), kInserted);
    QCOMPARE(f.port().usbComNumber, 9);
    // The link to the buffer device has started.
    QVERIFY(f.c.link().unpackRxBufferTimer().isActive());
}

// Opening COM4 fails on the missing path, yet kInserted is still pushed and panel 3 falls back to
// "None".
void TestUsbHandlers::arrivalPushesItsLineEvenWhenTheOpeningFails() {
    Fixture f;
    f.chooseUsbPort(4);
    f.mapPort(4, f.folder + QStringLiteral("no-such-port"));
    f.arrive(kAdapter + QStringLiteral(" (COM9)"));
    QVERIFY(!f.port().portOpen);
    QVERIFY(!f.port().serialOpen);
    QCOMPARE(f.view.panels.value(3), QStringLiteral("None"));
    QCOMPARE(f.c.records().RawViewLines.first(), kInserted);
    QCOMPARE(f.port().usbComNumber, 9);
}

void TestUsbHandlers::removalClosesTheOpenUsbPortWhateverItsNumber() {
    Fixture f;
    PtyPair pty(f.folder);
    QVERIFY(pty.start());
    f.chooseUsbPort(4);
    f.mapPort(4, pty.a);
    f.arrive(kAdapter + QStringLiteral(" (COM4)"));
    QVERIFY(f.port().serialOpen);

    // The removal names COM12, not the open COM4, and still closes the port, stops the unpack
    // timer and resets usbComNumber to 0.
    f.leave(kAdapter + QStringLiteral(" (COM12)"));
    QVERIFY(!f.port().serialOpen);
    QVERIFY(!f.port().portOpen);
    QCOMPARE(f.view.panels.value(3), QStringLiteral("None"));
    QVERIFY(!f.c.link().unpackRxBufferTimer().isActive());
    QCOMPARE(f.c.records().RawViewLines.at(0), kRemoved);
    QCOMPARE(f.c.records().RawViewLines.at(1), kInserted);
    QCOMPARE(f.port().usbComNumber, 0);
}

// Over TCP the removal only pushes kRemoved and clears the number; the connection to the local
// server stays up. The first wait allows up to 10 s for the connection.
void TestUsbHandlers::removalWhileConnectedOverTcpPushesTheLineAndLeavesTheConnection() {
    Fixture f;
    QTcpServer device;
    QVERIFY(device.listen(QHostAddress::LocalHost));
    f.save([&](PCHostRecord& h) {
        h.Comm_Device = DeviceLink::DeviceTcp;
        h.HOST_ETH_Enabled = true;
        h.HOST_ETHIp = QStringLiteral("127.0.0.1");
        h.HOST_ETHPort = QString::number(device.serverPort());
        h.USB_Port = 4;
    });
    QTRY_VERIFY_WITH_TIMEOUT(f.port().portOpen, 10000);
    // Stores COM5 as an arrival would, without opening anything, so the removal has a number to
    // clear.
    f.host().Note_USB_ComNumber(kAdapter + QStringLiteral(" (COM5)"));

    f.leave(kAdapter + QStringLiteral(" (COM5)"));
    QCOMPARE(f.c.records().RawViewLines.first(), kRemoved);
    QCOMPARE(f.port().tcpState, QAbstractSocket::ConnectedState);
    QVERIFY(f.port().portOpen);
    QCOMPARE(f.port().usbComNumber, 0);
}

// With serial COM3 open on a pty, the adapter's removal leaves it open and pushes no line, but
// still zeroes usbComNumber.
void TestUsbHandlers::removalWithNoUsbPortChosenLeavesASerialPortOpen() {
    Fixture f;
    PtyPair pty(f.folder);
    QVERIFY(pty.start());
    f.mapPort(3, pty.a);
    f.save([](PCHostRecord& h) {
        h.Comm_Device = DeviceLink::DeviceSerial;
        h.Host_Port = 3;
        h.Host_Baud = 3;
        h.Host_DataBits = 3;
        h.Host_Parity = 2;
    });
    QVERIFY(f.port().portOpen);
    f.host().Note_USB_ComNumber(kAdapter + QStringLiteral(" (COM6)"));

    f.leave(kAdapter + QStringLiteral(" (COM6)"));
    QVERIFY(f.port().serialOpen);
    QVERIFY(f.port().portOpen);
    QVERIFY(!f.rawHas(kRemoved));
    QCOMPARE(f.port().usbComNumber, 0);
}

// Friendly names that are not the adapter's: another adapter, the null name an unrecognised device
// gives, and the adapter's name in lower case.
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
    f.chooseUsbPort(4);
    f.mapPort(4, pty.a);
    f.host().Note_USB_ComNumber(kAdapter + QStringLiteral(" (COM8)"));

    // The description is "USB Serial Port" too, so neither text matches kAdapter.
    f.arrive(friendlyName, QStringLiteral("USB Serial Port"));
    QVERIFY(!f.port().serialOpen);
    QVERIFY(!f.rawHas(kInserted));
    QCOMPARE(f.port().usbComNumber, 8);

    // Opens the USB port directly so the ignored removal has an open port to leave alone.
    f.host().Open_Host_Port(0, DeviceLink::DeviceUsb);
    QVERIFY(f.port().serialOpen);
    f.leave(friendlyName);
    QVERIFY(f.port().serialOpen);
    QVERIFY(!f.rawHas(kRemoved));
    QCOMPARE(f.port().usbComNumber, 8);
}

QTEST_GUILESS_MAIN(TestUsbHandlers)
#include "tst_usbhandlers.moc"
