/*
 * Listens to udev for tty devices through libudev and hands over each event as its action,
 * properties and device node. start opens the udev context and a netlink monitor filtered to the
 * tty subsystem. It then watches the monitor's socket with a QSocketNotifier, whose activation
 * raises eventsWaiting, and each call to next then receives one device. Monitor owns both libudev
 * references and drops them when destroyed. The destructor stops the notifier before that, so the
 * notifier never watches a released socket.
 */
#include "platform/usbdevices.h"

#include <QSocketNotifier>
#include <libudev.h>

struct SerialDeviceEvents::Monitor {
    udev* context = nullptr;
    udev_monitor* monitor = nullptr;

    ~Monitor() {
        if (monitor)
            udev_monitor_unref(monitor);
        if (context)
            udev_unref(context);
    }
};

namespace {
SerialDeviceEvents::Properties propertiesOf(udev_device* device) {
    SerialDeviceEvents::Properties props;
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_device_get_properties_list_entry(device)) {
        const char* value = udev_list_entry_get_value(entry);
        props.insert(QString::fromUtf8(udev_list_entry_get_name(entry)),
                     value ? QString::fromUtf8(value) : QString());
    }
    // Ids the rules left out are taken from the USB device itself, while it
    // is still there.
    if (udev_device* usb = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device")) {
        // Keeps any non-empty value udev's rules gave; otherwise copies the trimmed sysfs
        // attribute, for example idVendor into ID_VENDOR_ID.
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
        // Any tty with a USB parent is marked usb when the rules left ID_BUS empty.
        if (props.value(QStringLiteral("ID_BUS")).isEmpty())
            props.insert(QStringLiteral("ID_BUS"), QStringLiteral("usb"));
    }
    return props;
}
} // namespace

SerialDeviceEvents::SerialDeviceEvents(QObject* parent)
    : QObject(parent), m_monitor(std::make_unique<Monitor>()) {}

SerialDeviceEvents::~SerialDeviceEvents() {
    m_notifier.reset();
    m_monitor.reset();
}

SerialDeviceEvents::Start SerialDeviceEvents::start() {
    m_monitor->context = udev_new();
    // Without a context, nothing else is tried.
    if (!m_monitor->context)
        return Start::NoDeviceManager;
    udev_monitor* monitor = udev_monitor_new_from_netlink(m_monitor->context, "udev");
    // All three steps must succeed. On any failure only the monitor is dropped, and isListening
    // stays false.
    if (monitor && udev_monitor_filter_add_match_subsystem_devtype(monitor, "tty", nullptr) >= 0 &&
        udev_monitor_enable_receiving(monitor) >= 0) {
        m_monitor->monitor = monitor;
        m_notifier = std::make_unique<QSocketNotifier>(udev_monitor_get_fd(monitor), QSocketNotifier::Read);
        connect(m_notifier.get(), &QSocketNotifier::activated, this, &SerialDeviceEvents::eventsWaiting);
        return Start::Listening;
    }
    if (monitor)
        udev_monitor_unref(monitor);
    return Start::CannotListen;
}

bool SerialDeviceEvents::isListening() const {
    return m_monitor->monitor != nullptr;
}

std::optional<SerialDeviceEvents::Event> SerialDeviceEvents::next() {
    if (!m_monitor->monitor)
        return std::nullopt;
    udev_device* device = udev_monitor_receive_device(m_monitor->monitor);
    if (!device)
        return std::nullopt;
    const char* action = udev_device_get_action(device);
    const char* node = udev_device_get_devnode(device);
    // A missing action or node becomes an empty string.
    Event event{QString::fromLatin1(action ? action : ""), {}, QString::fromUtf8(node ? node : "")};
    // Read before the device reference is dropped below.
    event.properties = propertiesOf(device);
    udev_device_unref(device);
    return event;
}
