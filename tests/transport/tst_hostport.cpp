// The host port to the buffer device: which port opens, with which line
// settings, what the status panel says, what follows a successful opening,
// and the COM port map that turns COM numbers into devices.

#include "app/collector.h"
#include "devicelink/devicelink.h"
#include "devicelink/portmap.h"
#include "storage/audit.h"
#include "storage/database.h"
#include "support/collectorfixture.h"
#include "support/errorlog.h"
#include "support/fakes.h"
#include "support/ptypair.h"
#include "support/settingsedits.h"
#include "support/testenv.h"

#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <memory>

namespace {

// The expected error box text for a COM number that maps to no device; tests compare it exactly
// through msgs.texts(), so any change to the wording must be made here too.
const QString kComNumberBox = QStringLiteral("Error assigning com port number.\r\nIf this problem continues, "
                                             "please contact your software adminstarator.");
const QString kTcpDataBox = QStringLiteral("Error assigning TCP/IP port data.\r\nIf this problem continues, "
                                           "please contact your software adminstarator.");

// Adds to the collector fixture what these tests need: COM port mapping in tevrin.ini, timer
// checks on the collector's link, and staged host settings applied as the setup dialog would apply
// them.
struct Fixture : CollectorFixture<> {
    // Points a COM number at a device in tevrin.ini.
    void mapPort(int number, const QString& device) {
        // Writes the entry under [Ports] as COMn=device; sync() runs before returning so the next
        // opening already reads the new mapping from the file.
        QSettings s(c.settingsFile(), QSettings::IniFormat);
        s.beginGroup(QStringLiteral("Ports"));
        s.setValue(QStringLiteral("COM%1").arg(number), device);
        s.endGroup();
        s.sync();
    }
    // True when any of the six link timers runs, serial or TCP/IP; tests use it to show that an
    // opening started nothing.
    bool anyLinkTimerActive() {
        for (const QTimer* t : {&c.link().unpackTxCueTimer(), &c.link().unpackRxBufferTimer(),
                                &c.link().statusTimer(), &c.link().getRecordsTimer(),
                                &c.link().tcpUnpackTxCueTimer(), &c.link().tcpUnpackRxBufferTimer()})
            if (t->isActive())
                return true;
        return false;
    }
    // True only when all four timers a serial opening starts are running; the two TCP/IP timers
    // are left out on purpose, since serial tests check them separately.
    bool serialTimersActive() {
        return c.link().unpackTxCueTimer().isActive() && c.link().unpackRxBufferTimer().isActive() &&
               c.link().statusTimer().isActive() && c.link().getRecordsTimer().isActive();
    }
    // The commands in the queue, oldest first.
    QList<QByteArray> queued() { return c.link().session().snapshot().queued; }
    DeviceLink& host() { return c.link(); }
    DeviceLinkSnapshot port() { return c.link().snapshot(); }
    // The host settings the test edits; open() saves them as the setup
    // dialog does, with the protocol layer and device chosen, and so puts
    // them to work.
    PCHostRecord& rec() { return staged; }
    // Device DeviceTcp also switches HOST_ETH_Enabled on; for other devices that flag keeps
    // whatever the test staged.
    void open(int transport, int device) {
        staged.Host_Transport = transport;
        staged.Comm_Device = device;
        if (device == DeviceLink::DeviceTcp)
            staged.HOST_ETH_Enabled = true;
        c.applyHostSettings(staged);
    }
    PCHostRecord staged;
};

// The two frames a successful opening leaves in the queue, settings request first, then status
// request, compared byte for byte.
const QByteArray kSettingsRequest = QByteArray::fromHex("60000082E2");
const QByteArray kStatusRequest = QByteArray::fromHex("60000081E1");

} // namespace

// Tests of the host port: the COM port map, which port a given setting opens, the serial line
// settings, TCP/IP connecting and closing, and reading the USB adapter's COM number.
class TestDeviceLink : public QObject {
    Q_OBJECT

private slots:
    // ---- Port map ----------------------------------------------------------
    void portMapDefault_data();
    void portMapDefault();
    void portMapReverseDefault_data();
    void portMapReverseDefault();
    void portMapOverrideWinsBothWays();
    void portMapReverseFollowsSymbolicLinks();

    // ---- What opens --------------------------------------------------------
    void otherProtocolLayerOpensNothing_data();
    void otherProtocolLayerOpensNothing();
    void noDeviceOpensNothing();
    void noPortNumberShowsNoneAndStartsNothing();
    void bothNumbersSetApplyNothingOnFreshPort();
    void bothNumbersSetReopenTheEarlierPort();
    void comNumberWithoutDeviceIsARefusedSetting();

    // ---- Serial ------------------------------------------------------------
    void serialLineSettingsReachThePort_data();
    void serialLineSettingsReachThePort();
    void usbPortUsesTheUsbSettings();
    void stopBitsCodeOneLeavesStopBits();
    void serialOpeningStartsTheLink();
    void portThatWillNotOpenIsLoggedAndShowsNone();
    void failedReopeningKeepsTimersAndFlag();
    void closeSerialPortThatIsNotOpenChangesNothing();
    void closeSerialPortStopsTheLink();
    void comPortAvailable();

    // ---- TCP/IP ------------------------------------------------------------
    void unusableTcpPortTextGivesTheBox_data();
    void unusableTcpPortTextGivesTheBox();
    void tcpConnectsWithoutBlockingAndStartsTheLink();
    void deviceLinkNeedsNoCollector();
    void tcpRefusedIsLoggedAndShowsQuestionMarks();
    void tcpConnectTimesOut();
    void tcpAttemptWhileConnectedLeavesTheConnection();
    void closeTcpPortDisconnectsAndLeavesTheRest();
    void closeTcpPortDuringAttemptStartsNothing();
    void startUpOpensTheStoredTcpSettings();

    // ---- USB adapter's COM number ------------------------------------------
    void noteUsbComNumber_data();
    void noteUsbComNumber();
    void clearUsbComNumber();
};

// ---------------------------------------------------------------------------
// Port map

void TestDeviceLink::portMapDefault_data() {
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("device");
    // Default ranges: COM1 to COM32 map to ttyS0 to ttyS31, COM33 to COM64 to ttyUSB0 to ttyUSB31,
    // COM65 to COM100 to ttyACM0 to ttyACM35; COM33 becomes ttyUSB0, that is 33 minus 33.
    QTest::newRow("COM1") << 1 << "/dev/ttyS0";
    QTest::newRow("COM32") << 32 << "/dev/ttyS31";
    QTest::newRow("COM33") << 33 << "/dev/ttyUSB0";
    QTest::newRow("COM64") << 64 << "/dev/ttyUSB31";
    QTest::newRow("COM65") << 65 << "/dev/ttyACM0";
    QTest::newRow("COM100") << 100 << "/dev/ttyACM35";
    // Numbers outside 1 to 100 map to an empty path.
    QTest::newRow("COM0") << 0 << "";
    QTest::newRow("COM101") << 101 << "";
    QTest::newRow("negative") << -3 << "";
}

// The instance map and the static default must agree when no settings file exists, and each
// non-empty device must map back to its own number.
void TestDeviceLink::portMapDefault() {
    QFETCH(int, number);
    QFETCH(QString, device);
    QTemporaryDir dir;
    // No settings file at all: the fixed default.
    PortMap map(dir.path() + QStringLiteral("/tevrin.ini"));
    QCOMPARE(map.devicePath(number), device);
    QCOMPARE(PortMap::defaultDevicePath(number), device);
    if (!device.isEmpty())
        QCOMPARE(map.comNumber(device), number);
}

void TestDeviceLink::portMapReverseDefault_data() {
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("number");
    // The reverse lookup undoes the ranges: ttyUSB5 gives 33 plus 5, which is 38.
    QTest::newRow("ttyS4") << "/dev/ttyS4" << 5;
    QTest::newRow("ttyUSB5") << "/dev/ttyUSB5" << 38;
    QTest::newRow("ttyACM35") << "/dev/ttyACM35" << 100;
    // Indexes past each range, leading zeros, signs, a missing index and other device names all
    // give 0.
    QTest::newRow("ttyS32 past the range") << "/dev/ttyS32" << 0;
    QTest::newRow("ttyUSB32 past the range") << "/dev/ttyUSB32" << 0;
    QTest::newRow("ttyACM36 past the range") << "/dev/ttyACM36" << 0;
    QTest::newRow("leading zero") << "/dev/ttyS01" << 0;
    QTest::newRow("sign") << "/dev/ttyS+1" << 0;
    QTest::newRow("no index") << "/dev/ttyUSB" << 0;
    QTest::newRow("other device") << "/dev/pts/3" << 0;
    QTest::newRow("empty") << "" << 0;
}

void TestDeviceLink::portMapReverseDefault() {
    QFETCH(QString, device);
    QFETCH(int, number);
    QTemporaryDir dir;
    PortMap map(dir.path() + QStringLiteral("/tevrin.ini"));
    QCOMPARE(map.comNumber(device), number);
}

// Overrides win in both directions: a mapped COM number names its device, and that device maps
// back to the overriding number, not to its default one.
void TestDeviceLink::portMapOverrideWinsBothWays() {
    Fixture f;
    const QString byId = QStringLiteral("/dev/serial/by-id/usb-Atmel_AT91_USB_to_Serial-if00");
    f.mapPort(5, byId);
    // COM40 now names ttyS4, which is COM5's default device, while COM5 itself names a by-id path.
    f.mapPort(40, QStringLiteral("/dev/ttyS4"));
    const PortMap& map = f.host().portMap();

    QCOMPARE(map.devicePath(5), byId);
    QVERIFY(map.isOverridden(5));
    QCOMPARE(map.comNumber(byId), 5);
    // The overriding entry names /dev/ttyS4 now, not COM5's default.
    QCOMPARE(map.comNumber(QStringLiteral("/dev/ttyS4")), 40);
    // COM40's own default device is no longer COM40.
    QCOMPARE(map.devicePath(40), QStringLiteral("/dev/ttyS4"));
    // ttyUSB7 is COM40's default device (33 plus 7), but COM40 is overridden, so no number claims
    // it any more.
    QCOMPARE(map.comNumber(QStringLiteral("/dev/ttyUSB7")), 0);
    // Numbers the file leaves alone keep the default.
    QVERIFY(!map.isOverridden(6));
    QCOMPARE(map.devicePath(6), QStringLiteral("/dev/ttyS5"));
    QCOMPARE(map.comNumber(QStringLiteral("/dev/ttyS5")), 6);
}

// A mapping that names a symbolic link must also be found from the node the link points to.
void TestDeviceLink::portMapReverseFollowsSymbolicLinks() {
    Fixture f;
    const QString target = f.folder + QStringLiteral("device-node");
    const QString link = f.folder + QStringLiteral("by-id-link");
    {
        QFile node(target);
        QVERIFY(node.open(QIODevice::WriteOnly));
    }
    // QFile::link makes the symbolic link; the node was created empty just above so that the link
    // resolves.
    QVERIFY(QFile::link(target, link));
    f.mapPort(12, link);
    // The watcher sees the node itself; the map names it by the link.
    QCOMPARE(f.host().portMap().comNumber(target), 12);
    QCOMPARE(f.host().portMap().comNumber(link), 12);
}

// ---------------------------------------------------------------------------
// What opens

void TestDeviceLink::otherProtocolLayerOpensNothing_data() {
    QTest::addColumn<int>("transport");
    QTest::addColumn<int>("device");
    // Only protocol layer 0 opens a port; rows with layers 1 and -1 cover serial, TCP/IP and USB.
    QTest::newRow("layer 1, serial") << 1 << 1;
    QTest::newRow("layer 1, TCP/IP") << 1 << 3;
    QTest::newRow("layer -1, USB") << -1 << 2;
}

// A mapped pseudo-terminal and a TCP/IP address are both ready, so the only thing that keeps the
// port shut is the layer.
void TestDeviceLink::otherProtocolLayerOpensNothing() {
    QFETCH(int, transport);
    QFETCH(int, device);
    Fixture f;
    PtyPair pty(f.folder);
    QVERIFY(pty.start());
    f.mapPort(5, pty.a);
    f.rec().Host_Port = 5;
    f.rec().USB_Port = 0;
    f.rec().HOST_ETHIp = QStringLiteral("127.0.0.1");
    f.rec().HOST_ETHPort = QStringLiteral("1");

    // Expected: nothing opens, no connection is tried, panel 3 is never written, no timer runs,
    // the queue stays empty and no box appears.
    f.open(transport, device);

    QVERIFY(!f.port().serialOpen);
    QVERIFY(!f.port().tcpConnecting);
    QCOMPARE(f.port().tcpState, QAbstractSocket::UnconnectedState);
    QVERIFY(!f.view.panels.contains(3));
    QVERIFY(!f.port().portOpen);
    QVERIFY(!f.anyLinkTimerActive());
    QVERIFY(f.queued().isEmpty());
    QVERIFY(f.msgs.shown.empty());
}

void TestDeviceLink::noDeviceOpensNothing() {
    Fixture f;
    f.rec().Host_Port = 3;
    // Device codes outside 1 to 3 open nothing, each checked on the same fixture one after
    // another.
    for (int device : {0, 4, -1}) {
        f.open(0, device);
        QVERIFY(!f.port().serialOpen);
        QVERIFY(!f.view.panels.contains(3));
        QVERIFY(!f.anyLinkTimerActive());
        QVERIFY(f.queued().isEmpty());
    }
}

// Calls Open_Host_Port directly, around applyHostSettings; with no COM number in force the panel
// reads "None" and no buffer flush is tried or logged.
void TestDeviceLink::noPortNumberShowsNoneAndStartsNothing() {
    Fixture f;
    ErrorLogRecorder log;
    // The settings in force name no port: the link asked to open one anyway.
    QCOMPARE(f.c.hostSettings().Host_Port, 0);
    QCOMPARE(f.c.hostSettings().USB_Port, 0);
    f.host().Open_Host_Port(0, 1);
    QCOMPARE(f.view.panels.value(3), QStringLiteral("None"));
    QVERIFY(!f.port().serialOpen);
    QVERIFY(!f.port().portOpen);
    QVERIFY(!f.anyLinkTimerActive());
    QVERIFY(f.queued().isEmpty());
    QVERIFY(f.msgs.shown.empty());
    // No number: nothing to flush either.
    QCOMPARE(log.count(QStringLiteral("Exception occured: ApdComPort1.Flush... In & Out Buffer")), 0);
}

// With both the host and USB numbers set, a port that was never opened stays unnamed at its 9600
// default, even though Host_Baud code 7 asks for 115200.
void TestDeviceLink::bothNumbersSetApplyNothingOnFreshPort() {
    Fixture f;
    f.rec().Host_Port = 3;
    f.rec().USB_Port = 5;
    f.rec().Host_Baud = 7;
    f.open(0, 2);
    QCOMPARE(f.port().comNumber, 0);
    QVERIFY(f.port().serialPortName.isEmpty());
    QCOMPARE(f.port().baudRate, 9600);
    QCOMPARE(f.view.panels.value(3), QStringLiteral("None"));
    QVERIFY(!f.anyLinkTimerActive());
}

// Once a port has opened, setting both numbers reopens that same port with its earlier settings,
// not with the newly staged ones.
void TestDeviceLink::bothNumbersSetReopenTheEarlierPort() {
    Fixture f;
    PtyPair pty(f.folder);
    QVERIFY(pty.start());
    f.mapPort(5, pty.a);
    f.rec().Host_Port = 5;
    f.rec().Host_Baud = 3; // 9600
    f.open(0, 1);
    QVERIFY(f.port().serialOpen);

    // Both numbers set now, with other settings: the port is reopened as it was.
    f.rec().USB_Port = 3;
    // Codes 7 and 8 would mean 115200 and 230400; the expected 9600 proves the staged values were
    // not applied.
    f.rec().Host_Baud = 7;
    f.rec().USB_Baud = 8;
    f.open(0, 1);
    QVERIFY(f.port().serialOpen);
    QCOMPARE(f.port().comNumber, 5);
    QCOMPARE(f.port().serialPortName, pty.a);
    QCOMPARE(f.port().baudRate, 9600);
    QCOMPARE(f.view.panels.value(3), QStringLiteral("HostPort == 5"));
}

// COM150 lies outside the default ranges and is not mapped, so the error box appears, the panel
// reads "None", nothing starts and no flush is logged.
void TestDeviceLink::comNumberWithoutDeviceIsARefusedSetting() {
    Fixture f;
    ErrorLogRecorder log;
    f.rec().Host_Port = 150; // no device has this number
    f.open(0, 1);
    QCOMPARE(f.msgs.texts(), QStringList{kComNumberBox});
    QCOMPARE(f.msgs.shown.front().kind, OperatorMessages::Kind::Error);
    QCOMPARE(f.view.panels.value(3), QStringLiteral("None"));
    QVERIFY(!f.anyLinkTimerActive());
    QCOMPARE(log.count(QStringLiteral("Exception occured: ApdComPort1.Flush... In & Out Buffer")), 0);
}

// ---------------------------------------------------------------------------
// Serial

void TestDeviceLink::serialLineSettingsReachThePort_data() {
    // The first four columns are stored setting codes; the last four are what the terminal and the
    // port should hold afterwards.
    QTest::addColumn<int>("baudCode");
    QTest::addColumn<int>("dataCode");
    QTest::addColumn<int>("parityCode");
    QTest::addColumn<int>("stopCode");
    QTest::addColumn<int>("speed");  // termios speed constant
    QTest::addColumn<int>("size");   // CS5..CS8
    QTest::addColumn<int>("parity"); // 0 none, 1 even, 2 odd, 3 mark, 4 space
    QTest::addColumn<bool>("twoStop");

    // Codes index lists: baud 0 to 8 give 1200 to 230400; data bits 0 to 3 give CS5 to CS8; parity
    // 0 gives even, 1 odd, 2 none, 3 mark, 4 space; stop 0 gives one and 2 gives two. So "2400
    // 6O2" is codes 1, 1, 1, 2.
    QTest::newRow("1200 5E1") << 0 << 0 << 0 << 0 << int(B1200) << int(CS5) << 1 << false;
    QTest::newRow("2400 6O2") << 1 << 1 << 1 << 2 << int(B2400) << int(CS6) << 2 << true;
    QTest::newRow("4800 7N1") << 2 << 2 << 2 << 0 << int(B4800) << int(CS7) << 0 << false;
    QTest::newRow("9600 8M1") << 3 << 3 << 3 << 0 << int(B9600) << int(CS8) << 3 << false;
    QTest::newRow("19200 8S2") << 4 << 3 << 4 << 2 << int(B19200) << int(CS8) << 4 << true;
    QTest::newRow("38400 8N1") << 5 << 3 << 2 << 0 << int(B38400) << int(CS8) << 0 << false;
    QTest::newRow("57600 7E1") << 6 << 2 << 0 << 0 << int(B57600) << int(CS7) << 1 << false;
    QTest::newRow("115200 8N1") << 7 << 3 << 2 << 0 << int(B115200) << int(CS8) << 0 << false;
    QTest::newRow("230400 8N2") << 8 << 3 << 2 << 2 << int(B230400) << int(CS8) << 0 << true;
    // Codes outside their lists leave the design settings (9600 8N1).
    QTest::newRow("out of range") << 9 << 4 << 5 << 3 << int(B9600) << int(CS8) << 0 << false;
    QTest::newRow("negative") << -1 << -1 << -1 << -1 << int(B9600) << int(CS8) << 0 << false;
}

void TestDeviceLink::serialLineSettingsReachThePort() {
    QFETCH(int, baudCode);
    QFETCH(int, dataCode);
    QFETCH(int, parityCode);
    QFETCH(int, stopCode);
    QFETCH(int, speed);
    QFETCH(int, size);
    QFETCH(int, parity);
    QFETCH(bool, twoStop);

    Fixture f;
    PtyPair pty(f.folder);
    QVERIFY(pty.start());
    f.mapPort(7, pty.a);
    f.rec().Host_Port = 7;
    f.rec().USB_Port = 0;
    f.rec().Host_Baud = baudCode;
    f.rec().Host_DataBits = dataCode;
    f.rec().Host_Parity = parityCode;
    f.rec().Host_StopBits = stopCode;
    // Flow code 2 is staged only to show that flow control stays off, as checked at the end.
    f.rec().Host_Flow = 2; // never applied

    f.open(0, 1);
    QVERIFY2(f.port().serialOpen, qPrintable(f.port().serialPortName));

    // What the terminal itself now holds. A pseudo-terminal keeps speed and
    // stop bits but always reports 8 data bits without parity, so those two
    // are read back from the port.
    termios tio{};
    // Reads the pseudo-terminal's attributes through the link's own descriptor, so speed and stop
    // bits are checked where the line actually holds them.
    QCOMPARE(tcgetattr(static_cast<int>(f.host().serialDescriptor()), &tio), 0);
    QCOMPARE(int(cfgetospeed(&tio)), speed);
    QCOMPARE(bool(tio.c_cflag & CSTOPB), twoStop);
    const QSerialPort::DataBits bits[] = {QSerialPort::Data5, QSerialPort::Data6, QSerialPort::Data7,
                                          QSerialPort::Data8};
    const int sizes[] = {int(CS5), int(CS6), int(CS7), int(CS8)};
    // Finds the expected CSn among the four constants and compares the port's data bits at the
    // same index; exactly one index matches.
    for (int i = 0; i < 4; ++i)
        if (sizes[i] == size)
            QCOMPARE(f.port().dataBits, bits[i]);
    const QSerialPort::Parity parities[] = {QSerialPort::NoParity, QSerialPort::EvenParity,
                                            QSerialPort::OddParity, QSerialPort::MarkParity,
                                            QSerialPort::SpaceParity};
    // The parity column indexes this list in the 0 to 4 order used by the data rows.
    QCOMPARE(f.port().parity, parities[parity]);
    QCOMPARE(f.port().stopBits, twoStop ? QSerialPort::TwoStop : QSerialPort::OneStop);
    QCOMPARE(f.port().flowControl, QSerialPort::NoFlowControl);
}

// Device 2 reads only the USB fields: Host_Baud code 0 would mean 1200, so the expected 115200
// shows it comes from USB_Baud code 7, and the panel names USB_Port.
void TestDeviceLink::usbPortUsesTheUsbSettings() {
    Fixture f;
    PtyPair pty(f.folder);
    QVERIFY(pty.start());
    f.mapPort(9, pty.a);
    f.rec().Host_Port = 0;
    f.rec().USB_Port = 9;
    f.rec().Host_Baud = 0;
    f.rec().USB_Baud = 7;
    f.rec().USB_DataBits = 2;
    f.rec().USB_Parity = 1;
    f.rec().USB_StopBits = 2;
    f.open(0, 2);
    QVERIFY(f.port().serialOpen);
    QCOMPARE(f.port().baudRate, 115200);
    QCOMPARE(f.port().dataBits, QSerialPort::Data7);
    QCOMPARE(f.port().parity, QSerialPort::OddParity);
    QCOMPARE(f.port().stopBits, QSerialPort::TwoStop);
    QCOMPARE(f.view.panels.value(3), QStringLiteral("HostPort == 9"));
}

// Stop code 1 changes nothing: on a fresh port that leaves one stop bit, and after code 2 has set
// two stop bits they stay two.
void TestDeviceLink::stopBitsCodeOneLeavesStopBits() {
    Fixture f;
    PtyPair pty(f.folder);
    QVERIFY(pty.start());
    f.mapPort(5, pty.a);
    f.rec().Host_Port = 5;
    f.rec().Host_StopBits = 1;
    f.open(0, 1);
    QVERIFY(f.port().serialOpen);
    QCOMPARE(f.port().stopBits, QSerialPort::OneStop);

    // Two stop bits set, then code 1 again: they stay two.
    f.rec().Host_StopBits = 2;
    f.open(0, 1);
    f.rec().Host_StopBits = 1;
    f.open(0, 1);
    QVERIFY(f.port().serialOpen);
    QCOMPARE(f.port().stopBits, QSerialPort::TwoStop);
}

// An opening must clear whatever an earlier link left behind, then start the serial timers, queue
// the opening requests and beep once.
void TestDeviceLink::serialOpeningStartsTheLink() {
    Fixture f;
    PtyPair pty(f.folder);
    QVERIFY(pty.start());
    f.mapPort(5, pty.a);
    f.rec().Host_Port = 5;
    // Leftovers of an earlier link: the queue is emptied, the machines reset.
    f.c.link().Queue_Orvel_Command(QByteArray::fromHex("60000085E5"));
    // Ticking the status timer StatusDueTick plus one times and the transmitter once leaves a
    // queued fetch frame, TxState Send and StatusState AwaitReply, which is the state the opening
    // must reset.
    for (int t = 0; t <= OrvelSession::StatusDueTick; ++t)
        f.c.link().Timer_StatusTimer();
    f.c.link().transmitTick();
    QCOMPARE(f.c.link().session().snapshot().TxState, OrvelTxState::Send);
    QCOMPARE(f.c.link().session().snapshot().StatusState, OrvelStatusState::AwaitReply);
    QSignalSpy beeps(&f.host(), &DeviceLink::beep);

    f.open(0, 1);

    QVERIFY(f.port().serialOpen);
    QVERIFY(f.port().portOpen);
    QCOMPARE(f.view.panels.value(3), QStringLiteral("HostPort == 5"));
    QVERIFY(f.serialTimersActive());
    QVERIFY(!f.c.link().tcpUnpackTxCueTimer().isActive());
    QVERIFY(!f.c.link().tcpUnpackRxBufferTimer().isActive());
    // The leftover frame is gone; only the settings and status requests remain, in that order.
    QCOMPARE(f.queued(), (QList<QByteArray>{kSettingsRequest, kStatusRequest}));
    QCOMPARE(f.c.link().session().snapshot().TxState, OrvelTxState::Idle);
    QCOMPARE(f.c.link().session().snapshot().StatusState, OrvelStatusState::Counting);
    QCOMPARE(beeps.count(), 1);
    QVERIFY(f.msgs.shown.empty());
}

// A mapped path that does not exist fails to open: both the open and the flush are logged, with
// the frmMain prefix, and panel 3 shows two values in turn.
void TestDeviceLink::portThatWillNotOpenIsLoggedAndShowsNone() {
    Fixture f;
    ErrorLogRecorder log;
    f.mapPort(6, f.folder + QStringLiteral("no-such-device"));
    f.rec().Host_Port = 6;
    f.open(0, 1);

    QVERIFY(!f.port().serialOpen);
    QCOMPARE(log.count(QStringLiteral("Exception occured: ApdComPort1.Open()")), 1);
    QCOMPARE(log.count(QStringLiteral("Exception occured: ApdComPort1.Flush... In & Out Buffer")), 1);
    for (const QString& line : log.lines)
        QVERIFY2(line.startsWith(QStringLiteral("frmMain | ")), qPrintable(line));
    // "HostPort: ???" first, then "None".
    QStringList panel3;
    // panelHistory holds every (index, text) write in order, so this keeps the sequence of writes
    // to panel 3.
    for (const auto& [index, text] : f.view.panelHistory)
        if (index == 3)
            panel3 << text;
    QCOMPARE(panel3, (QStringList{QStringLiteral("HostPort: ???"), QStringLiteral("None")}));
    QVERIFY(!f.port().portOpen);
    QVERIFY(!f.anyLinkTimerActive());
    QVERIFY(f.queued().isEmpty());
    QVERIFY(f.msgs.shown.empty());
}

// After a working port, a failed reopening shows "None" and clears serialOpen, yet portOpen and
// the serial timers stay as the earlier opening left them.
void TestDeviceLink::failedReopeningKeepsTimersAndFlag() {
    Fixture f;
    PtyPair pty(f.folder);
    QVERIFY(pty.start());
    f.mapPort(5, pty.a);
    f.mapPort(6, f.folder + QStringLiteral("no-such-device"));
    f.rec().Host_Port = 5;
    f.open(0, 1);
    QVERIFY(f.port().serialOpen);

    f.rec().Host_Port = 6;
    f.open(0, 1);
    QVERIFY(!f.port().serialOpen);
    QCOMPARE(f.view.panels.value(3), QStringLiteral("None"));
    QVERIFY(f.port().portOpen);
    QVERIFY(f.serialTimersActive());
}

// Requires a connected TCP/IP link before calling Close_Serial_Port, so that any change to panel,
// timers or connection would show.
void TestDeviceLink::closeSerialPortThatIsNotOpenChangesNothing() {
    // A TCP/IP connection carries the link: closing the serial port, which
    // is not open, leaves panel, timers and connection as they are.
    Fixture f;
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    f.rec().HOST_ETHIp = QStringLiteral("127.0.0.1");
    f.rec().HOST_ETHPort = QString::number(server.serverPort());
    QSignalSpy finished(&f.host(), &DeviceLink::tcpAttemptFinished);
    f.open(0, 3);
    QVERIFY(finished.wait(10000));
    QVERIFY(f.port().portOpen);
    // The history length is saved so that even a write of the same text to the panel would be
    // caught.
    const auto panelChanges = f.view.panelHistory.size();

    f.host().Close_Serial_Port();
    QCOMPARE(f.view.panels.value(3), QStringLiteral("TCP/IP: 127.0.0.1"));
    QCOMPARE(f.view.panelHistory.size(), panelChanges);
    QVERIFY(f.c.link().statusTimer().isActive());
    QVERIFY(f.c.link().isSwitchedOn(f.c.link().tcpUnpackRxBufferTimer()));
    QVERIFY(f.c.link().isSwitchedOn(f.c.link().tcpUnpackTxCueTimer()));
    QVERIFY(f.port().portOpen);
    QCOMPARE(f.port().tcpState, QAbstractSocket::ConnectedState);
    QVERIFY(f.msgs.shown.empty());
}

// Closing an open serial port ends everything the opening started: the port, the open flag and all
// timers, and the panel reads "None".
void TestDeviceLink::closeSerialPortStopsTheLink() {
    Fixture f;
    PtyPair pty(f.folder);
    QVERIFY(pty.start());
    f.mapPort(5, pty.a);
    f.rec().Host_Port = 5;
    f.open(0, 1);
    QVERIFY(f.port().serialOpen);

    f.host().Close_Serial_Port();
    QVERIFY(!f.port().serialOpen);
    QVERIFY(!f.port().portOpen);
    QCOMPARE(f.view.panels.value(3), QStringLiteral("None"));
    QVERIFY(!f.anyLinkTimerActive());
    QVERIFY(f.msgs.shown.empty());
}

// Probe names: COM3 and COM9 use the short "ComN:" form, COM12 the long device-namespace form.
void TestDeviceLink::comPortAvailable() {
    QCOMPARE(DeviceLink::ComPortProbeName(3), QStringLiteral("Com3:"));
    QCOMPARE(DeviceLink::ComPortProbeName(9), QStringLiteral("Com9:"));
    QCOMPARE(DeviceLink::ComPortProbeName(12), QStringLiteral("\\\\.\\Com12"));

    Fixture f;
    PtyPair pty(f.folder);
    QVERIFY(pty.start());
    f.mapPort(5, pty.a);
    f.mapPort(15, pty.b);
    f.mapPort(6, f.folder + QStringLiteral("no-such-device"));
    // Both ends of the pair are mapped and free, so both probe as available; a missing device and
    // Com0 do not.
    QVERIFY(f.host().ComPort_Available(DeviceLink::ComPortProbeName(5)));
    QVERIFY(f.host().ComPort_Available(DeviceLink::ComPortProbeName(15)));
    QVERIFY(!f.host().ComPort_Available(DeviceLink::ComPortProbeName(6)));
    QVERIFY(!f.host().ComPort_Available(QStringLiteral("Com0:")));

    // Held open by the collector itself: not available.
    f.rec().Host_Port = 5;
    f.open(0, 1);
    QVERIFY(f.port().serialOpen);
    // The port the collector holds fails the probe both by COM name and by device path, while the
    // other end of the pair still passes.
    QVERIFY(!f.host().ComPort_Available(DeviceLink::ComPortProbeName(5)));
    QVERIFY(!f.host().ComPort_Available(pty.a));
    QVERIFY(f.host().ComPort_Available(DeviceLink::ComPortProbeName(15)));
    // Probing left our port as it was.
    QVERIFY(f.port().serialOpen);
}

// ---------------------------------------------------------------------------
// TCP/IP

void TestDeviceLink::unusableTcpPortTextGivesTheBox_data() {
    // Unusable port texts: empty, non-digits, digits mixed with letters, zero, above 65535 and
    // negative.
    QTest::addColumn<QString>("portText");
    QTest::newRow("empty") << "";
    QTest::newRow("letters") << "abc";
    QTest::newRow("digits and letters") << "12a";
    QTest::newRow("zero") << "0";
    QTest::newRow("too large") << "70000";
    QTest::newRow("negative") << "-80";
}

void TestDeviceLink::unusableTcpPortTextGivesTheBox() {
    QFETCH(QString, portText);
    Fixture f;
    f.rec().HOST_ETHIp = QStringLiteral("127.0.0.1");
    f.rec().HOST_ETHPort = portText;
    f.open(0, 3);
    QCOMPARE(f.msgs.texts(), QStringList{kTcpDataBox});
    QCOMPARE(f.msgs.shown.front().kind, OperatorMessages::Kind::Error);
    QCOMPARE(f.view.panels.value(3), QStringLiteral("TCP/IP: ???"));
    QVERIFY(!f.port().tcpConnecting);
    QCOMPARE(f.port().tcpState, QAbstractSocket::UnconnectedState);
    QVERIFY(!f.port().portOpen);
    QVERIFY(!f.anyLinkTimerActive());
}

// open() must return while the connection is still pending; the panel, timers and queue change
// only once tcpAttemptFinished reports success.
void TestDeviceLink::tcpConnectsWithoutBlockingAndStartsTheLink() {
    Fixture f;
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    f.rec().HOST_ETHIp = QStringLiteral("127.0.0.1");
    f.rec().HOST_ETHPort = QString::number(server.serverPort());
    // A leftover fetch frame that the opening must replace with its own two requests.
    f.c.link().Queue_Orvel_Command(QByteArray::fromHex("60000085E5"));
    QSignalSpy finished(&f.host(), &DeviceLink::tcpAttemptFinished);
    QSignalSpy beeps(&f.host(), &DeviceLink::beep);

    f.open(0, 3);
    // The call came back before the connection was made: nothing of what
    // follows a connection has happened yet.
    QVERIFY(f.port().tcpConnecting);
    QVERIFY(!f.view.panels.contains(3));
    QVERIFY(!f.port().portOpen);
    QVERIFY(!f.anyLinkTimerActive());

    // The signal's first argument tells whether the attempt succeeded.
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    QCOMPARE(f.port().tcpState, QAbstractSocket::ConnectedState);
    QCOMPARE(f.view.panels.value(3), QStringLiteral("TCP/IP: 127.0.0.1"));
    QVERIFY(f.port().portOpen);
    QVERIFY(f.c.link().tcpUnpackRxBufferTimer().isActive());
    QVERIFY(f.c.link().tcpUnpackTxCueTimer().isActive());
    QVERIFY(f.c.link().getRecordsTimer().isActive());
    QVERIFY(f.c.link().statusTimer().isActive());
    // Over TCP/IP the two TCP timers run in place of the serial pair, together with the status and
    // get-records timers.
    QVERIFY(!f.c.link().unpackTxCueTimer().isActive());
    QVERIFY(!f.c.link().unpackRxBufferTimer().isActive());
    QCOMPARE(f.queued(), (QList<QByteArray>{kSettingsRequest, kStatusRequest}));
    QCOMPARE(beeps.count(), 1);
    QVERIFY(f.msgs.shown.empty());
}

// A device link needs no collector: on its own context it opens its port,
// starts its session (restarted, its transport's timers on, the opening
// requests queued), and a connection that drops switches its timers off and
// leaves one audit entry.
void TestDeviceLink::deviceLinkNeedsNoCollector() {
    // The fixture here only provides the database, clock and record store; the link under test
    // gets its own view, messages, audit trail and settings.
    Fixture f;
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    PCHostRecord settings;
    settings.Comm_Device = DeviceLink::DeviceTcp;
    settings.HOST_ETH_Enabled = true;
    settings.HOST_ETHIp = QStringLiteral("127.0.0.1");
    settings.HOST_ETHPort = QString::number(server.serverPort());
    CloudSettings cloud;
    RecordingStatusView view;
    RecordingMessages msgs;
    AuditTrail audit(f.c.db(), f.clock);
    // The context gathers everything the link uses: record store, clock, view, messages, audit
    // trail, host and cloud settings, the settings file and an empty last member.
    DeviceLink link(DeviceLinkContext{
        f.c.records(),
        f.clock,
        view,
        msgs,
        audit,
        settings,
        cloud,
        f.c.settingsFile(),
        {},
    });
    // Leftovers of an earlier link: the queue is emptied when it starts.
    link.Queue_Orvel_Command(QByteArray::fromHex("60000085E5"));
    // Ten-minute pauses keep a reconnect from running within the test, so after the drop the link
    // stays down with the reconnect still pending.
    link.setReconnectPauses(std::chrono::minutes(10), std::chrono::minutes(10));
    QSignalSpy finished(&link, &DeviceLink::tcpAttemptFinished);

    // open() reads the context's settings; DeviceTcp with HOST_ETH_Enabled makes it connect to the
    // local server.
    link.open();
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    QVERIFY(link.snapshot().portOpen);
    QCOMPARE(view.panels.value(3), QStringLiteral("TCP/IP: 127.0.0.1"));
    QCOMPARE(link.session().snapshot().queued, (QList<QByteArray>{kSettingsRequest, kStatusRequest}));
    for (const QTimer* t : {&link.tcpUnpackRxBufferTimer(), &link.tcpUnpackTxCueTimer(),
                            &link.getRecordsTimer(), &link.statusTimer()})
        QVERIFY2(link.isSwitchedOn(*t), qPrintable(t->objectName()));
    QVERIFY(!link.isSwitchedOn(link.unpackTxCueTimer()));
    QVERIFY(!link.isSwitchedOn(link.unpackRxBufferTimer()));
    // The collector's own link was not touched.
    QVERIFY(!f.anyLinkTimerActive());

    QTRY_VERIFY_WITH_TIMEOUT(server.hasPendingConnections(), 10000);
    std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
    QVERIFY(peer);
    // Aborting the server side drops the connection under the link.
    peer->abort();
    QTRY_VERIFY_WITH_TIMEOUT(!link.snapshot().portOpen, 10000);
    for (const QTimer* t : {&link.tcpUnpackRxBufferTimer(), &link.tcpUnpackTxCueTimer(),
                            &link.getRecordsTimer(), &link.statusTimer()})
        QVERIFY2(!link.isSwitchedOn(*t) && !t->isActive(), qPrintable(t->objectName()));
    QVERIFY(link.snapshot().reconnectPending);
    QCOMPARE(view.panels.value(3), QStringLiteral("TCP/IP: ???"));
    QSqlQuery q(f.c.db().handle());
    // The drop must leave exactly one AuditLinkDown entry, not one per timer or per try.
    QVERIFY(q.exec(QStringLiteral("SELECT COUNT(*) FROM Audit_Trail WHERE AuditID = %1")
                       .arg(DeviceLink::AuditLinkDown)));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toInt(), 1);
    QVERIFY(msgs.shown.empty());
}

void TestDeviceLink::tcpRefusedIsLoggedAndShowsQuestionMarks() {
    Fixture f;
    ErrorLogRecorder log;
    // The server listens only to obtain a free port and is destroyed at the end of the block, so
    // connecting to that port is refused.
    quint16 closedPort = 0;
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        closedPort = server.serverPort();
    }
    f.rec().HOST_ETHIp = QStringLiteral("127.0.0.1");
    f.rec().HOST_ETHPort = QString::number(closedPort);
    QSignalSpy finished(&f.host(), &DeviceLink::tcpAttemptFinished);
    f.open(0, 3);
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QCOMPARE(log.count(QStringLiteral("Exception occured: IdTCPClient1.Connect()")), 1);
    QCOMPARE(f.view.panels.value(3), QStringLiteral("TCP/IP: ???"));
    QVERIFY(!f.port().portOpen);
    QVERIFY(!f.anyLinkTimerActive());
    QVERIFY(f.queued().isEmpty());
    QVERIFY(f.msgs.shown.empty());
    QVERIFY(!f.port().tcpConnecting);
}

// The link must give up after setConnectTimeout when a handshake never completes, report failure,
// log it and show question marks.
void TestDeviceLink::tcpConnectTimesOut() {
    // A listener whose accept queue is full drops further handshakes, so a
    // connection to it stays pending.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(listener >= 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // A backlog of 0, plus four sockets connecting first, fills the accept queue so the link's
    // handshake stays pending.
    QCOMPARE(::listen(listener, 0), 0);
    socklen_t len = sizeof addr;
    // The socket was bound with port 0, so getsockname reads the port the system chose.
    QCOMPARE(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const quint16 port = ntohs(addr.sin_port);
    std::vector<std::unique_ptr<QTcpSocket>> fillers;
    for (int i = 0; i < 4; ++i) {
        fillers.push_back(std::make_unique<QTcpSocket>());
        fillers.back()->connectToHost(QHostAddress::LocalHost, port);
    }
    // Gives the filler connections time to take their places in the queue before the link tries.
    QTest::qWait(200);

    Fixture f;
    ErrorLogRecorder log;
    f.host().setConnectTimeout(std::chrono::milliseconds(500));
    f.rec().HOST_ETHIp = QStringLiteral("127.0.0.1");
    f.rec().HOST_ETHPort = QString::number(port);
    QSignalSpy finished(&f.host(), &DeviceLink::tcpAttemptFinished);
    f.open(0, 3);
    QVERIFY(finished.wait(15000));
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QCOMPARE(log.count(QStringLiteral("Exception occured: IdTCPClient1.Connect()")), 1);
    QCOMPARE(f.view.panels.value(3), QStringLiteral("TCP/IP: ???"));
    QCOMPARE(f.port().tcpState, QAbstractSocket::UnconnectedState);
    QVERIFY(!f.anyLinkTimerActive());
    // Filler sockets go first, then the raw listener, which is not owned by any Qt object.
    fillers.clear();
    ::close(listener);
}

// A second open while connected must keep the existing connection: no new attempt, no reconnect to
// either server, no queue or panel change.
void TestDeviceLink::tcpAttemptWhileConnectedLeavesTheConnection() {
    Fixture f;
    QTcpServer first;
    QTcpServer second;
    QVERIFY(first.listen(QHostAddress::LocalHost));
    QVERIFY(second.listen(QHostAddress::LocalHost));
    f.rec().HOST_ETHIp = QStringLiteral("127.0.0.1");
    f.rec().HOST_ETHPort = QString::number(first.serverPort());
    QSignalSpy finished(&f.host(), &DeviceLink::tcpAttemptFinished);
    f.open(0, 3);
    QVERIFY(finished.wait(10000));
    QTRY_VERIFY(first.hasPendingConnections());
    std::unique_ptr<QTcpSocket> peer(first.nextPendingConnection());
    QSignalSpy peerClosed(peer.get(), &QTcpSocket::disconnected);
    // Keep the link quiet so that the queue stays as the opening left it.
    f.c.link().switchDeviceTimers(true, false);
    const QList<QByteArray> queuedBefore = f.queued();
    const auto panelChanges = f.view.panelHistory.size();

    // A second attempt while connected (as the start-up delay makes when the
    // settings were put to work before it ran).
    f.host().Open_Host_Port(0, 3);
    QVERIFY(!f.port().tcpConnecting);
    QTest::qWait(300);

    QCOMPARE(finished.count(), 1);
    QCOMPARE(peerClosed.count(), 0);
    QCOMPARE(peer->state(), QAbstractSocket::ConnectedState);
    QVERIFY(!second.hasPendingConnections());
    QVERIFY(!first.hasPendingConnections());
    QCOMPARE(f.port().tcpState, QAbstractSocket::ConnectedState);
    // The peer is still the first server, so the socket was neither replaced nor reconnected.
    QCOMPARE(f.port().peerPort, first.serverPort());
    QCOMPARE(f.queued(), queuedBefore);
    QCOMPARE(f.view.panelHistory.size(), panelChanges);
    QVERIFY(f.msgs.shown.empty());
}

void TestDeviceLink::closeTcpPortDisconnectsAndLeavesTheRest() {
    Fixture f;
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    f.rec().HOST_ETHIp = QStringLiteral("127.0.0.1");
    f.rec().HOST_ETHPort = QString::number(server.serverPort());
    QSignalSpy finished(&f.host(), &DeviceLink::tcpAttemptFinished);
    f.open(0, 3);
    QVERIFY(finished.wait(10000));
    QTRY_VERIFY(server.hasPendingConnections());
    std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
    QSignalSpy peerClosed(peer.get(), &QTcpSocket::disconnected);

    // Closing is a deliberate disconnect: the peer sees it, the open flag drops, the panel is kept
    // and no reconnect is scheduled, unlike the dropped connection in deviceLinkNeedsNoCollector.
    f.host().Close_TCPIP_Port();
    QTRY_COMPARE_WITH_TIMEOUT(peerClosed.count(), 1, 10000);
    QCOMPARE(f.port().tcpState, QAbstractSocket::UnconnectedState);
    // The flag says no port is open; the panel is left to the close
    // sequence, and nothing is tried again.
    QVERIFY(!f.port().portOpen);
    QCOMPARE(f.view.panels.value(3), QStringLiteral("TCP/IP: 127.0.0.1"));
    QVERIFY(!f.port().reconnectPending);
    // Nothing to disconnect: nothing happens.
    f.host().Close_TCPIP_Port();
}

// Closing while the attempt is still pending must cancel it: no tcpAttemptFinished, no timers, an
// empty queue and panel 3 never written.
void TestDeviceLink::closeTcpPortDuringAttemptStartsNothing() {
    Fixture f;
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    f.rec().HOST_ETHIp = QStringLiteral("127.0.0.1");
    f.rec().HOST_ETHPort = QString::number(server.serverPort());
    QSignalSpy finished(&f.host(), &DeviceLink::tcpAttemptFinished);
    f.open(0, 3);
    QVERIFY(f.port().tcpConnecting);
    f.host().Close_TCPIP_Port();
    QTest::qWait(300);
    QCOMPARE(finished.count(), 0);
    QVERIFY(!f.port().tcpConnecting);
    QVERIFY(!f.port().portOpen);
    QVERIFY(!f.anyLinkTimerActive());
    QVERIFY(f.queued().isEmpty());
    QVERIFY(!f.view.panels.contains(3));
}

// TCP/IP settings stored in SystemConfig must be loaded and connected when the start-up delay
// runs, and closeDown must disconnect again.
void TestDeviceLink::startUpOpensTheStoredTcpSettings() {
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QTemporaryDir dir;
    const QString folder = TestEnv::folder(dir);
    {
        FakeClock clock;
        RecordingStatusView view;
        RecordingMessages msgs;
        // A first collector creates the database; its scope ends before the file is edited, so the
        // update writes to a closed database.
        Collector first(folder, clock, view, msgs);
        first.openDatabase();
    }
    QString error;
    QVERIFY2(TestEnv::execSql(folder + QStringLiteral("data/tevrin.db"),
                              {QStringLiteral("UPDATE SystemConfig SET Comm_Device = 3, Host_Transport = 0, "
                                              "HOST_ETHIp = '127.0.0.1', HOST_ETHPort = '%1'")
                                   .arg(server.serverPort())},
                              &error),
             qPrintable(error));

    FakeClock clock;
    RecordingStatusView view;
    RecordingMessages msgs;
    Collector c(folder, clock, view, msgs);
    c.openDatabase();
    QVERIFY(c.hostConfigLoaded());
    QSignalSpy finished(&c.link(), &DeviceLink::tcpAttemptFinished);
    // The start-up slot is called directly; with the fake clock the delay timer itself would not
    // run it.
    c.Timer_Startup_DelayTimer();
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    QTRY_VERIFY(server.hasPendingConnections());
    QCOMPARE(view.panels.value(3), QStringLiteral("TCP/IP: 127.0.0.1"));
    QVERIFY(c.link().snapshot().portOpen);
    QVERIFY(c.link().tcpUnpackTxCueTimer().isActive());
    c.closeDown();
    QCOMPARE(c.link().snapshot().tcpState, QAbstractSocket::UnconnectedState);
}

// ---------------------------------------------------------------------------
// USB adapter's COM number

void TestDeviceLink::noteUsbComNumber_data() {
    // Rules the rows pin down: only upper-case COM counts, the first COM in the name decides, its
    // digits must run to ')' or to the end, and at least one digit is needed.
    QTest::addColumn<QString>("friendlyName");
    QTest::addColumn<int>("number");
    QTest::newRow("adapter on COM7") << "AT91 USB to Serial Converter (COM7)" << 7;
    QTest::newRow("two digits") << "AT91 USB to Serial Converter (COM12)" << 12;
    QTest::newRow("no closing bracket") << "AT91 USB to Serial Converter (COM3" << 3;
    QTest::newRow("no COM") << "AT91 USB to Serial Converter" << 0;
    QTest::newRow("lower case com") << "AT91 USB to Serial Converter (com7)" << 0;
    QTest::newRow("letters after COM") << "AT91 USB to Serial Converter (COMx)" << 0;
    QTest::newRow("nothing after COM") << "AT91 USB to Serial Converter (COM)" << 0;
    QTest::newRow("COM at the end") << "Port COM" << 0;
    QTest::newRow("digits then text") << "Adapter (COM4a)" << 0;
    // "COMPORT" holds the first COM, followed by a letter, so the later "(COM5)" is never reached
    // and the result is 0.
    QTest::newRow("first COM counts") << "COMPORT adapter (COM5)" << 0;
    QTest::newRow("empty") << "" << 0;
}

void TestDeviceLink::noteUsbComNumber() {
    QFETCH(QString, friendlyName);
    QFETCH(int, number);
    Fixture f;
    // An earlier number of 42 is noted first, so each row that gives 0 proves a failed parse
    // clears the old number rather than keeping it.
    f.host().Note_USB_ComNumber(QStringLiteral("AT91 USB to Serial Converter (COM42)")); // an earlier adapter
    QCOMPARE(f.port().usbComNumber, 42);
    f.host().Note_USB_ComNumber(friendlyName);
    QCOMPARE(f.port().usbComNumber, number);
}

// Clear_USB_ComNumber sets the number back to 0.
void TestDeviceLink::clearUsbComNumber() {
    Fixture f;
    f.host().Note_USB_ComNumber(QStringLiteral("AT91 USB to Serial Converter (COM9)"));
    QCOMPARE(f.port().usbComNumber, 9);
    f.host().Clear_USB_ComNumber();
    QCOMPARE(f.port().usbComNumber, 0);
}

QTEST_GUILESS_MAIN(TestDeviceLink)
#include "tst_hostport.moc"
