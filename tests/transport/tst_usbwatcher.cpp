// The USB watcher: udev property sets of USB-serial adapters turned into the
// four texts of the arrival and removal events, and the events themselves.

#include "devicelink/portmap.h"
#include "devicelink/usbudev.h"
#include "devicelink/usbwatcher.h"

#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

using Props = UdevUsb::Properties;
// Registered so both types can be QTest data columns and be read back from QSignalSpy arguments
// with value<UsbDeviceStrings>().
Q_DECLARE_METATYPE(UdevUsb::Properties)
Q_DECLARE_METATYPE(UsbDeviceStrings)

namespace {

// Parses "KEY=value" lines as `udevadm monitor --property` prints them.
Props parse(const char* text) {
    // Splits on the first '=', trims the key and keeps the value as printed, so spaces and \x
    // escapes reach decode; empty lines, lines without '=' and lines starting with '=' (eq 0) are
    // dropped. Example: "DEVLINKS=/a /b" gives key DEVLINKS and value "/a /b".
    Props p;
    for (const QString& line : QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq > 0)
            p.insert(line.left(eq).trimmed(), line.mid(eq + 1));
    }
    return p;
}

// The buffer device's adapter on a newer udev (ID_USB_* as well as ID_*).
const char* const kAt91 = R"(ACTION=add
DEVPATH=/devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0/tty/ttyACM0
SUBSYSTEM=tty
DEVNAME=/dev/ttyACM0
SEQNUM=4321
MAJOR=166
MINOR=0
ID_BUS=usb
ID_VENDOR_ID=03eb
ID_MODEL_ID=6119
ID_VENDOR=ATMEL
ID_VENDOR_ENC=ATMEL
ID_VENDOR_FROM_DATABASE=Atmel Corp.
ID_MODEL=AT91USBSerial
ID_MODEL_ENC=AT91USBSerial
ID_REVISION=0110
ID_SERIAL=ATMEL_AT91USBSerial
ID_TYPE=generic
ID_USB_INTERFACES=:020201:0a0000:
ID_USB_INTERFACE_NUM=00
ID_USB_DRIVER=cdc_acm
ID_USB_VENDOR=ATMEL
ID_USB_VENDOR_ENC=ATMEL
ID_USB_VENDOR_ID=03eb
ID_USB_MODEL=AT91USBSerial
ID_USB_MODEL_ID=6119
ID_PATH=pci-0000:00:14.0-usb-0:3:1.0
ID_PATH_TAG=pci-0000_00_14_0-usb-0_3_1_0
DEVLINKS=/dev/serial/by-path/pci-0000:00:14.0-usb-0:3:1.0 /dev/serial/by-id/usb-ATMEL_AT91USBSerial-if00
TAGS=:systemd:
)";

// An FTDI adapter on an older udev (ID_* only).
const char* const kFtdi = R"(ACTION=add
DEVPATH=/devices/pci0000:00/0000:00:1d.0/usb2/2-1/2-1.4/2-1.4:1.0/ttyUSB0/tty/ttyUSB0
SUBSYSTEM=tty
DEVNAME=/dev/ttyUSB0
ID_BUS=usb
ID_VENDOR_ID=0403
ID_MODEL_ID=6001
ID_VENDOR=FTDI
ID_VENDOR_ENC=FTDI
ID_VENDOR_FROM_DATABASE=Future Technology Devices International, Ltd
ID_MODEL=FT232R_USB_UART
ID_MODEL_ENC=FT232R\x20USB\x20UART
ID_SERIAL=FTDI_FT232R_USB_UART_A6008isP
ID_SERIAL_SHORT=A6008isP
ID_USB_DRIVER=ftdi_sio
ID_PATH=pci-0000:00:1d.0-usb-0:1.4:1.0
DEVLINKS=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A6008isP-if00-port0 /dev/serial/by-path/pci-0000:00:1d.0-usb-0:1.4:1.0-port0
)";

// A Prolific adapter: not one of the two.
const char* const kProlific = R"(ACTION=add
DEVPATH=/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/ttyUSB1/tty/ttyUSB1
SUBSYSTEM=tty
DEVNAME=/dev/ttyUSB1
ID_BUS=usb
ID_VENDOR_ID=067b
ID_MODEL_ID=2303
ID_VENDOR=Prolific_Technology_Inc.
ID_VENDOR_ENC=Prolific\x20Technology\x20Inc.
ID_USB_DRIVER=pl2303
ID_PATH=pci-0000:00:14.0-usb-0:1:1.0
)";

// The board's own UART: no USB device above it.
const char* const kBuiltIn = R"(ACTION=add
DEVPATH=/devices/platform/serial8250/tty/ttyS0
SUBSYSTEM=tty
DEVNAME=/dev/ttyS0
MAJOR=4
MINOR=64
)";

// A null value removes the key, which models udev not reporting it, whereas an empty non-null
// string would be stored as an empty value; p is taken by value, so calls nest without changing
// the original.
Props with(Props p, const QString& key, const QString& value) {
    if (value.isNull())
        p.remove(key);
    else
        p.insert(key, value);
    return p;
}

// The same device as an older udev reports it: no ID_USB_* copies.
Props withoutUsbPrefixedIds(Props p) {
    // keys() returns a list, so removing from p inside the loop is fine; ID_USB_DRIVER is kept
    // because the older-udev data in kFtdi still carries it.
    for (const QString& k : p.keys())
        if (k.startsWith(QLatin1String("ID_USB_")) && k != QLatin1String("ID_USB_DRIVER"))
            p.remove(k);
    return p;
}

// Arguments follow the struct's order: Mfg, LocationInformation, DeviceDesc, FriendlyName, which
// is also the order the watcher's signals carry them in.
UsbDeviceStrings strings(const char* mfg, const char* location, const char* desc, const char* friendly) {
    return {QString::fromUtf8(mfg), QString::fromUtf8(location), QString::fromUtf8(desc),
            QString::fromUtf8(friendly)};
}

// A test backend: the watcher's platform part, driven by hand.
class HandBackend final : public UsbDeviceBackend {
public:
    // Ignores the port map and always reports listening; tests emit its arrived and removed
    // signals by hand.
    void setPortMap(const PortMap&) override {}
    bool isListening() const override { return true; }
};

} // namespace

class TestUsbWatcher : public QObject {
    Q_OBJECT
private slots:
    void init();
    void deviceTextsFromUdevProperties_data();
    void deviceTextsFromUdevProperties();
    void decodesUdevEscapes();
    void hardwareIdIsUpperCased();
    void onlyTtysOnUsbRaiseEvents_data();
    void onlyTtysOnUsbRaiseEvents();
    void watcherRaisesArrivalAndRemovalWithTheFourTexts();
    void platformWatcherStartsWithoutADevice();

private:
    QTemporaryDir m_dir;
    // init gives each test function, and each data row, a new randomly named ini in m_dir, so one
    // row's Ports entries cannot leak into the next.
    QString m_ini;
};

void TestUsbWatcher::init() {
    m_ini = m_dir.filePath(QStringLiteral("tevrin-%1.ini").arg(QRandomGenerator::global()->generate()));
}

void TestUsbWatcher::deviceTextsFromUdevProperties_data() {
    QTest::addColumn<Props>("props");
    QTest::addColumn<QString>("devNode");
    QTest::addColumn<QStringList>("overrides"); // "COMn=path"
    QTest::addColumn<UsbDeviceStrings>("expected");

    const Props at91 = parse(kAt91);
    const Props ftdi = parse(kFtdi);
    const char* at91Path = "pci-0000:00:14.0-usb-0:3:1.0";

    // With no Ports entries, ttyACM0 becomes COM65 and ttyUSB0 COM33; DeviceDesc is the adapter's
    // table name, not ID_MODEL (AT91USBSerial gives "AT91 USB to Serial Converter",
    // FT232R_USB_UART gives "USB Serial Port").
    QTest::newRow("AT91 on ttyACM0 is COM65")
        << at91 << QStringLiteral("/dev/ttyACM0") << QStringList{}
        << strings("ATMEL", at91Path, "AT91 USB to Serial Converter", "AT91 USB to Serial Converter (COM65)");
    QTest::newRow("FTDI on ttyUSB0 is COM33")
        << ftdi << QStringLiteral("/dev/ttyUSB0") << QStringList{}
        << strings("FTDI", "pci-0000:00:1d.0-usb-0:1.4:1.0", "USB Serial Port", "USB Serial Port (COM33)");
    // A null devNode makes deviceStrings take the node from DEVNAME, giving the same COM65.
    QTest::newRow("device node from DEVNAME")
        << at91 << QString() << QStringList{}
        << strings("ATMEL", at91Path, "AT91 USB to Serial Converter", "AT91 USB to Serial Converter (COM65)");
    // A Ports entry naming one of the DEVLINKS paths wins over the default number: COM5 instead of
    // COM65.
    QTest::newRow("by-id link mapped in the settings file")
        << at91 << QStringLiteral("/dev/ttyACM0")
        << QStringList{QStringLiteral("COM5=/dev/serial/by-id/usb-ATMEL_AT91USBSerial-if00")}
        << strings("ATMEL", at91Path, "AT91 USB to Serial Converter", "AT91 USB to Serial Converter (COM5)");
    QTest::newRow("device node mapped in the settings file")
        << ftdi << QStringLiteral("/dev/ttyUSB0") << QStringList{QStringLiteral("COM9=/dev/ttyUSB0")}
        << strings("FTDI", "pci-0000:00:1d.0-usb-0:1.4:1.0", "USB Serial Port", "USB Serial Port (COM9)");
    // Once COM65 is mapped to another node, ttyACM0 has no number at all and the name loses its "
    // (COMn)" suffix instead of moving to another number.
    QTest::newRow("default number moved elsewhere names nothing")
        << at91 << QStringLiteral("/dev/ttyACM0") << QStringList{QStringLiteral("COM65=/dev/ttyS5")}
        << strings("ATMEL", at91Path, "AT91 USB to Serial Converter", "AT91 USB to Serial Converter");
    // A node the default numbering gives no number to, with DEVLINKS removed so no Ports entry can
    // match, gets no suffix.
    QTest::newRow("node outside the map: no COM suffix")
        << with(at91, QStringLiteral("DEVLINKS"), QString()) << QStringLiteral("/dev/ttyACM40")
        << QStringList{}
        << strings("ATMEL", at91Path, "AT91 USB to Serial Converter", "AT91 USB to Serial Converter");
    // Without the ID_USB_* copies the ID_* keys alone give the same four texts.
    QTest::newRow("older udev: only ID_ keys")
        << withoutUsbPrefixedIds(at91) << QStringLiteral("/dev/ttyACM0") << QStringList{}
        << strings("ATMEL", at91Path, "AT91 USB to Serial Converter", "AT91 USB to Serial Converter (COM65)");
    // With ID_VENDOR_ENC, ID_USB_VENDOR_ENC and ID_USB_VENDOR gone but ID_VENDOR still "ATMEL",
    // the result is the database text, so ID_VENDOR_FROM_DATABASE is taken before plain ID_VENDOR.
    QTest::newRow("manufacturer from the vendor database when the device gives none")
        << with(with(with(at91, QStringLiteral("ID_VENDOR_ENC"), QString()),
                     QStringLiteral("ID_USB_VENDOR_ENC"), QString()),
                QStringLiteral("ID_USB_VENDOR"), QString())
        << QStringLiteral("/dev/ttyACM0") << QStringList{}
        << strings("Atmel Corp.", at91Path, "AT91 USB to Serial Converter",
                   "AT91 USB to Serial Converter (COM65)");
    // The \x escapes in ID_VENDOR_ENC are decoded into bytes, and the expected value is built from
    // the same bytes read as UTF-8.
    QTest::newRow("escaped manufacturer string")
        << with(with(ftdi, QStringLiteral("ID_VENDOR_ENC"), QStringLiteral("Future\\x20Tech\\x20\\xc3\\xa9")),
                QStringLiteral("ID_USB_VENDOR_ENC"), QString())
        << QStringLiteral("/dev/ttyUSB0") << QStringList{}
        << strings("Future Tech \xc3\xa9", "pci-0000:00:1d.0-usb-0:1.4:1.0", "USB Serial Port",
                   "USB Serial Port (COM33)");
    // An unrecognised adapter gives four empty texts rather than no result.
    QTest::newRow("other identifier: four empty texts")
        << parse(kProlific) << QStringLiteral("/dev/ttyUSB1") << QStringList{} << UsbDeviceStrings{};
    // The vendor id alone is not enough: a different product id also gives four empty texts.
    QTest::newRow("AT91 vendor with another product: four empty texts")
        << with(with(at91, QStringLiteral("ID_MODEL_ID"), QStringLiteral("6124")),
                QStringLiteral("ID_USB_MODEL_ID"), QStringLiteral("6124"))
        << QStringLiteral("/dev/ttyACM0") << QStringList{} << UsbDeviceStrings{};
    QTest::newRow("no ids at all: four empty texts")
        << parse(kBuiltIn) << QStringLiteral("/dev/ttyS0") << QStringList{} << UsbDeviceStrings{};
}

void TestUsbWatcher::deviceTextsFromUdevProperties() {
    QFETCH(Props, props);
    QFETCH(QString, devNode);
    QFETCH(QStringList, overrides);
    QFETCH(UsbDeviceStrings, expected);
    {
        QSettings s(m_ini, QSettings::IniFormat);
        s.beginGroup(QStringLiteral("Ports"));
        // The key is the text before the first '=' and the value everything after it; the
        // QSettings is destroyed at the end of the block, writing the file before PortMap reads
        // it.
        for (const QString& o : overrides)
            s.setValue(o.section(QLatin1Char('='), 0, 0), o.section(QLatin1Char('='), 1));
    }
    const UsbDeviceStrings got = UdevUsb::deviceStrings(props, devNode, PortMap(m_ini));
    QCOMPARE(got.Mfg, expected.Mfg);
    QCOMPARE(got.LocationInformation, expected.LocationInformation);
    QCOMPARE(got.DeviceDesc, expected.DeviceDesc);
    QCOMPARE(got.FriendlyName, expected.FriendlyName);
}

void TestUsbWatcher::decodesUdevEscapes() {
    QCOMPARE(UdevUsb::decode(QStringLiteral("FT232R\\x20USB\\x20UART")), QStringLiteral("FT232R USB UART"));
    QCOMPARE(UdevUsb::decode(QStringLiteral("plain")), QStringLiteral("plain"));
    // Only \x followed by two hex digits is decoded; a bad escape (\xZZ) and a cut-off one (\x2)
    // stay as written.
    QCOMPARE(UdevUsb::decode(QStringLiteral("bad\\xZZ and tail\\x2")),
             QStringLiteral("bad\\xZZ and tail\\x2"));
}

void TestUsbWatcher::hardwareIdIsUpperCased() {
    // Built from the vendor and model ids in upper case; a device with no ids gives an empty
    // string.
    QCOMPARE(UdevUsb::hardwareId(parse(kAt91)), QStringLiteral("VID_03EB&PID_6119"));
    QCOMPARE(UdevUsb::hardwareId(parse(kFtdi)), QStringLiteral("VID_0403&PID_6001"));
    QCOMPARE(UdevUsb::hardwareId(parse(kBuiltIn)), QString());
    // driverName finds the adapter from a lower-case id too.
    QCOMPARE(UsbAdapters::driverName(QStringLiteral("vid_03eb&pid_6119")),
             QStringLiteral("AT91 USB to Serial Converter"));
}

void TestUsbWatcher::onlyTtysOnUsbRaiseEvents_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<Props>("props");
    QTest::addColumn<int>("arrivals");
    QTest::addColumn<int>("removals");
    QTest::addColumn<QString>("friendlyName");

    QTest::newRow("AT91 added") << "add" << parse(kAt91) << 1 << 0 << "AT91 USB to Serial Converter (COM65)";
    QTest::newRow("AT91 removed") << "remove" << parse(kAt91) << 0 << 1
                                  << "AT91 USB to Serial Converter (COM65)";
    QTest::newRow("FTDI added") << "add" << parse(kFtdi) << 1 << 0 << "USB Serial Port (COM33)";
    // Other USB adapters still raise events, only with empty texts; the handlers are left to
    // ignore them.
    QTest::newRow("other USB adapter added: empty texts") << "add" << parse(kProlific) << 1 << 0 << "";
    QTest::newRow("other USB adapter removed: empty texts") << "remove" << parse(kProlific) << 0 << 1 << "";
    // With ID_BUS and ID_USB_VENDOR_ID removed the removal still fires with the full name, since
    // DEVPATH still leads through a USB device and the other id keys remain.
    QTest::newRow("removal event without ids but under a USB device")
        << "remove"
        << with(with(parse(kAt91), QStringLiteral("ID_BUS"), QString()), QStringLiteral("ID_USB_VENDOR_ID"),
                QString())
        << 0 << 1 << "AT91 USB to Serial Converter (COM65)";
    // A tty with no USB device above it raises nothing, and neither does any action other than add
    // or remove.
    QTest::newRow("built-in UART: nothing") << "add" << parse(kBuiltIn) << 0 << 0 << "";
    QTest::newRow("change event: nothing") << "change" << parse(kAt91) << 0 << 0 << "";
    QTest::newRow("bind event: nothing") << "bind" << parse(kAt91) << 0 << 0 << "";
}

void TestUsbWatcher::onlyTtysOnUsbRaiseEvents() {
    QFETCH(QString, action);
    QFETCH(Props, props);
    QFETCH(int, arrivals);
    QFETCH(int, removals);
    QFETCH(QString, friendlyName);
    UdevUsbBackend backend{PortMap(m_ini)};
    QSignalSpy arrived(&backend, &UsbDeviceBackend::arrived);
    QSignalSpy removed(&backend, &UsbDeviceBackend::removed);
    backend.handleEvent(action, props, props.value(QStringLiteral("DEVNAME")));
    QCOMPARE(arrived.size(), arrivals);
    QCOMPARE(removed.size(), removals);
    // Picks the spy that should have fired; for rows expecting no event, removed is empty too, so
    // the name check is skipped.
    QSignalSpy& raised = arrivals ? arrived : removed;
    if (!raised.isEmpty())
        QCOMPARE(raised.first().first().value<UsbDeviceStrings>().FriendlyName, friendlyName);
}

void TestUsbWatcher::watcherRaisesArrivalAndRemovalWithTheFourTexts() {
    // The raw pointer is kept before ownership moves into the watcher, so the test can still emit
    // the backend's signals.
    auto owned = std::make_unique<HandBackend>();
    HandBackend* backend = owned.get();
    UsbWatcher watcher(std::move(owned));
    // HandBackend always reports listening, and the watcher reports listening as well.
    QVERIFY(watcher.isListening());
    QSignalSpy arrival(&watcher, &UsbWatcher::OnUsbArrival);
    QSignalSpy removal(&watcher, &UsbWatcher::OnUsbRemoval);

    const UsbDeviceStrings at91 =
        strings("ATMEL", "pci-0000:00:14.0-usb-0:3:1.0", "AT91 USB to Serial Converter",
                "AT91 USB to Serial Converter (COM65)");
    // The backend's one-struct signals come out of the watcher as four strings; an empty struct
    // still raises a removal, with four null strings.
    emit backend->arrived(at91);
    emit backend->removed(UsbDeviceStrings{});
    QCOMPARE(arrival.size(), 1);
    QCOMPARE(arrival.first(),
             (QList<QVariant>{at91.Mfg, at91.LocationInformation, at91.DeviceDesc, at91.FriendlyName}));
    QCOMPARE(removal.size(), 1);
    QCOMPARE(removal.first(), (QList<QVariant>{QString(), QString(), QString(), QString()}));
}

// The default constructor builds the platform backend itself, so backend() is not null even when
// the system does not let it listen.
void TestUsbWatcher::platformWatcherStartsWithoutADevice() {
    // The platform's own watcher comes up (and goes) quietly with no adapter
    // present, whether or not the system lets it listen.
    UsbWatcher watcher;
    QVERIFY(watcher.backend() != nullptr);
    QSignalSpy arrival(&watcher, &UsbWatcher::OnUsbArrival);
    // Lets any queued startup work run before checking that no arrival was raised.
    QCoreApplication::processEvents();
    QCOMPARE(arrival.size(), 0);
}

QTEST_GUILESS_MAIN(TestUsbWatcher)
#include "tst_usbwatcher.moc"
