/*
 * Turns udev tty events into arrival and removal signals for known USB-serial adapters. The
 * backend listens on a udev netlink monitor filtered to the tty subsystem and wakes through a
 * socket notifier. Each device's properties are copied, completed from its parent USB device and
 * passed to handleEvent. The UdevUsb functions work only on that property map: they test for USB,
 * build the hardware id, look up the driver name and resolve the COM number through the port map.
 */
#include "transport/usbudev.h"

#include "core/logging.h"
#include "storage/audit.h"

#include <QSocketNotifier>
#include <exception>
#include <libudev.h>

namespace UdevUsb {

namespace {
// Newer udev sets ID_USB_*, older only ID_*; the first one present wins.
QString first(const Properties& p, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        const QString v = p.value(QString::fromLatin1(key)).trimmed();
        if (!v.isEmpty())
            return v;
    }
    return {};
}
} // namespace

// Expands \xNN escapes byte by byte before reading the result as UTF-8, so a character split over
// several escapes comes back whole; "A\x20B" becomes "A B". A backslash not followed by x and two
// hex digits is copied as it is.
QString decode(const QString& encoded) {
    QByteArray out;
    const QByteArray in = encoded.toUtf8();
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] == '\\' && i + 3 < in.size() && in[i + 1] == 'x') {
            bool ok = false;
            const int byte = in.mid(i + 2, 2).toInt(&ok, 16);
            if (ok) {
                out.append(static_cast<char>(byte));
                i += 3;
                continue;
            }
        }
        out.append(in[i]);
    }
    return QString::fromUtf8(out);
}

bool isUsbSerial(const Properties& p) {
    // Any one sign is enough: ID_BUS of usb, a USB vendor id or, failing both, a device path
    // containing /usb.
    if (first(p, {"ID_BUS"}) == QLatin1String("usb") || !first(p, {"ID_USB_VENDOR_ID"}).isEmpty())
        return true;
    return p.value(QStringLiteral("DEVPATH")).contains(QLatin1String("/usb"));
}

QString hardwareId(const Properties& p) {
    const QString vid = first(p, {"ID_USB_VENDOR_ID", "ID_VENDOR_ID"});
    const QString pid = first(p, {"ID_USB_MODEL_ID", "ID_MODEL_ID"});
    // Empty unless both ids are known; vendor abcd and product 12ef give VID_ABCD&PID_12EF.
    if (vid.isEmpty() || pid.isEmpty())
        return {};
    return (QStringLiteral("VID_") + vid + QStringLiteral("&PID_") + pid).toUpper();
}

int comNumber(const Properties& p, const QString& devNode, const PortMap& map) {
    // Every symlink udev made is tried before the device node, so a map keyed by a link still
    // resolves; the first nonzero number wins, and 0 means no path is in the map.
    QStringList candidates = p.value(QStringLiteral("DEVLINKS")).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    candidates << (devNode.isEmpty() ? p.value(QStringLiteral("DEVNAME")) : devNode);
    for (const QString& path : candidates) {
        if (const int n = map.comNumber(path))
            return n;
    }
    return 0;
}

UsbDeviceStrings deviceStrings(const Properties& p, const QString& devNode, const PortMap& map) {
    const QString driver = UsbAdapters::driverName(hardwareId(p));
    if (driver.isEmpty())
        return {};
    UsbDeviceStrings s;
    s.Mfg = decode(first(p, {"ID_USB_VENDOR_ENC", "ID_VENDOR_ENC"}));
    if (s.Mfg.isEmpty())
        s.Mfg = first(p, {"ID_VENDOR_FROM_DATABASE", "ID_USB_VENDOR", "ID_VENDOR"});
    s.LocationInformation = first(p, {"ID_PATH"});
    s.DeviceDesc = driver;
    s.FriendlyName = driver;
    // With COM number 5 the friendly name becomes the driver name followed by " (COM5)".
    if (const int n = comNumber(p, devNode, map))
        s.FriendlyName += QStringLiteral(" (COM%1)").arg(n);
    return s;
}

} // namespace UdevUsb

UdevUsbBackend::UdevUsbBackend(PortMap map, QObject* parent)
    : UsbDeviceBackend(parent), m_map(std::move(map)) {
    m_udev = udev_new();
    if (!m_udev) {
        qCWarning(lcTransport) << "udev is not available: USB adapters are not watched";
        return;
    }
    m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
    // On any failure here the monitor is released and left null while m_udev is kept, and no
    // notifier exists, so onMonitorReadable never runs.
    if (m_monitor && udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "tty", nullptr) >= 0 &&
        udev_monitor_enable_receiving(m_monitor) >= 0) {
        m_notifier = std::make_unique<QSocketNotifier>(udev_monitor_get_fd(m_monitor), QSocketNotifier::Read);
        connect(m_notifier.get(), &QSocketNotifier::activated, this, &UdevUsbBackend::onMonitorReadable);
        qCDebug(lcTransport) << "watching udev for USB serial adapters";
        return;
    }
    qCWarning(lcTransport) << "cannot listen to udev: USB adapters are not watched";
    if (m_monitor)
        udev_monitor_unref(m_monitor);
    m_monitor = nullptr;
}

UdevUsbBackend::~UdevUsbBackend() {
    // The notifier goes first, so it no longer watches the descriptor when the monitor is
    // released.
    m_notifier.reset();
    if (m_monitor)
        udev_monitor_unref(m_monitor);
    if (m_udev)
        udev_unref(m_udev);
}

UdevUsb::Properties UdevUsbBackend::propertiesOf(udev_device* device) {
    UdevUsb::Properties props;
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_device_get_properties_list_entry(device)) {
        const char* value = udev_list_entry_get_value(entry);
        props.insert(QString::fromUtf8(udev_list_entry_get_name(entry)),
                     value ? QString::fromUtf8(value) : QString());
    }
    // Ids the rules left out are taken from the USB device itself, while it
    // is still there.
    if (udev_device* usb = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device")) {
        const auto fill = [&](const char* key, const char* attribute) {
            const QString k = QString::fromLatin1(key);
            if (!props.value(k).isEmpty())
                return;
            if (const char* v = udev_device_get_sysattr_value(usb, attribute))
                props.insert(k, QString::fromUtf8(v).trimmed());
        };
        fill("ID_VENDOR_ID", "idVendor");
        fill("ID_MODEL_ID", "idProduct");
        fill("ID_VENDOR", "manufacturer");
        if (props.value(QStringLiteral("ID_BUS")).isEmpty())
            props.insert(QStringLiteral("ID_BUS"), QStringLiteral("usb"));
    }
    return props;
}

void UdevUsbBackend::onMonitorReadable() {
    try {
        // Loops until the monitor returns null, so every event queued behind one notifier wake-up
        // is handled; the properties are copied before the device is released because its parent
        // goes with it.
        while (udev_device* device = udev_monitor_receive_device(m_monitor)) {
            const char* action = udev_device_get_action(device);
            const char* node = udev_device_get_devnode(device);
            const UdevUsb::Properties props = propertiesOf(device);
            udev_device_unref(device);
            handleEvent(QString::fromLatin1(action ? action : ""), props,
                        QString::fromUtf8(node ? node : ""));
        }
    } catch (const std::exception& e) {
        // An exception ends the drain for this wake-up and is reported instead of leaving the Qt
        // slot.
        ReportError(QStringLiteral("frmMain"), QString::fromLocal8Bit(e.what()),
                    QStringLiteral("USB device watcher"));
    }
}

void UdevUsbBackend::handleEvent(const QString& action, const UdevUsb::Properties& properties,
                                 const QString& devNode) {
    const bool add = action == QLatin1String("add");
    // Actions other than add and remove, such as change, are dropped, as are devices that do not
    // look like USB.
    if ((!add && action != QLatin1String("remove")) || !UdevUsb::isUsbSerial(properties))
        return;
    const UsbDeviceStrings strings = UdevUsb::deviceStrings(properties, devNode, m_map);
    qCInfo(lcTransport) << "USB serial device" << (add ? "arrived:" : "removed:")
                        << UdevUsb::hardwareId(properties) << devNode << strings.FriendlyName;
    if (add)
        emit arrived(strings);
    else
        emit removed(strings);
}
