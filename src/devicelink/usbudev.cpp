/*
 * Turns udev property sets for serial devices into the strings the USB watcher reports:
 * manufacturer, location, description and a friendly name carrying the COM number from the port
 * map. UdevUsbBackend starts listening to SerialDeviceEvents once, in its constructor. Each time
 * events are waiting it handles every one of them, keeps only "add" and "remove" events for USB
 * serial devices, and emits arrived() or removed() with the strings built for them. A device whose
 * vendor and product ids are unknown to the adapter table yields empty strings. An exception
 * thrown while handling events goes to the error log instead of leaving the slot.
 */
#include "devicelink/usbudev.h"

#include "core/logging.h"

#include <exception>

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

// udev escapes bytes in its *_ENC values as \xNN, so "A\x20B" becomes "A B". Decoding works on
// bytes and converts from UTF-8 only at the end, so a multibyte character escaped byte by byte
// comes back whole.
QString decode(const QString& encoded) {
    QByteArray out;
    const QByteArray in = encoded.toUtf8();
    for (qsizetype i = 0; i < in.size(); ++i) {
        // i + 3 < size ensures both hex digits exist; an escape cut short at the end is copied as
        // it stands.
        if (in[i] == '\\' && i + 3 < in.size() && in[i + 1] == 'x') {
            bool ok = false;
            // Two characters that are not hex, as in "\xZZ", fail here and the backslash is copied
            // literally.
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
    // Any one sign is enough: ID_BUS equal to "usb", a USB vendor id, or a DEVPATH that passes
    // through a USB node.
    if (first(p, {"ID_BUS"}) == QLatin1String("usb") || !first(p, {"ID_USB_VENDOR_ID"}).isEmpty())
        return true;
    return p.value(QStringLiteral("DEVPATH")).contains(QLatin1String("/usb"));
}

QString hardwareId(const Properties& p) {
    const QString vid = first(p, {"ID_USB_VENDOR_ID", "ID_VENDOR_ID"});
    const QString pid = first(p, {"ID_USB_MODEL_ID", "ID_MODEL_ID"});
    if (vid.isEmpty() || pid.isEmpty())
        return {};
    // Ids "abcd" and "12ef" give "VID_ABCD&PID_12EF"; a missing id gives an empty text.
    return (QStringLiteral("VID_") + vid + QStringLiteral("&PID_") + pid).toUpper();
}

int comNumber(const Properties& p, const QString& devNode, const PortMap& map) {
    // The space-separated symbolic links are tried before the kernel node, so an override naming a
    // by-id path wins.
    QStringList candidates = p.value(QStringLiteral("DEVLINKS")).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // The event's node is preferred; DEVNAME serves when the event gave none.
    candidates << (devNode.isEmpty() ? p.value(QStringLiteral("DEVNAME")) : devNode);
    for (const QString& path : candidates) {
        if (const int n = map.comNumber(path))
            return n;
    }
    return 0;
}

UsbDeviceStrings deviceStrings(const Properties& p, const QString& devNode, const PortMap& map) {
    const QString driver = UsbAdapters::driverName(hardwareId(p));
    // An adapter the table does not know gives all-empty strings, which handleEvent() still emits.
    if (driver.isEmpty())
        return {};
    UsbDeviceStrings s;
    s.Mfg = decode(first(p, {"ID_USB_VENDOR_ENC", "ID_VENDOR_ENC"}));
    // When no encoded vendor name exists, the plain names are tried in order.
    if (s.Mfg.isEmpty())
        s.Mfg = first(p, {"ID_VENDOR_FROM_DATABASE", "ID_USB_VENDOR", "ID_VENDOR"});
    s.LocationInformation = first(p, {"ID_PATH"});
    s.DeviceDesc = driver;
    s.FriendlyName = driver;
    // A device mapped to COM34 gets " (COM34)" after the driver name; with no number nothing is
    // appended.
    if (const int n = comNumber(p, devNode, map))
        s.FriendlyName += QStringLiteral(" (COM%1)").arg(n);
    return s;
}

} // namespace UdevUsb

UdevUsbBackend::UdevUsbBackend(PortMap map, QObject* parent)
    : UsbDeviceBackend(parent), m_map(std::move(map)) {
    // On either failure nothing is connected, so this backend never emits anything.
    switch (m_devices.start()) {
    case SerialDeviceEvents::Start::Listening:
        connect(&m_devices, &SerialDeviceEvents::eventsWaiting, this, &UdevUsbBackend::onEventsWaiting);
        qCDebug(lcTransport) << "watching udev for USB serial adapters";
        return;
    case SerialDeviceEvents::Start::NoDeviceManager:
        qCWarning(lcTransport) << "udev is not available: USB adapters are not watched";
        return;
    case SerialDeviceEvents::Start::CannotListen:
        qCWarning(lcTransport) << "cannot listen to udev: USB adapters are not watched";
        return;
    }
}

void UdevUsbBackend::onEventsWaiting() {
    try {
        // next() gives nothing once the queue is drained, so one notification handles every
        // waiting event.
        while (const std::optional<SerialDeviceEvents::Event> event = m_devices.next())
            handleEvent(event->action, event->properties, event->devNode);
    } catch (const std::exception& e) {
        ReportError(QStringLiteral("frmMain"), QString::fromLocal8Bit(e.what()),
                    QStringLiteral("USB device watcher"));
    }
}

void UdevUsbBackend::handleEvent(const QString& action, const UdevUsb::Properties& properties,
                                 const QString& devNode) {
    const bool add = action == QLatin1String("add");
    // Other actions, such as "change", are ignored, as are devices not on USB.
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
