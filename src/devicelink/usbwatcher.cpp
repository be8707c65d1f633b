/*
 * Forwards the platform backend's reports of USB-serial adapters as the watcher's four-string
 * arrival and removal signals, and names the drivers of the recognised hardware ids. On Linux the
 * default constructor builds a udev backend. Elsewhere there is none, and then the watcher logs
 * that once, never signals, reports that it is not listening and ignores port maps.
 */
#include "devicelink/usbwatcher.h"

#include "core/logging.h"

#if defined(Q_OS_LINUX)
#include "devicelink/usbudev.h"
#endif

QString UsbAdapters::driverName(const QString& hardwareId) {
    // Upper-casing first lets "vid_0403&pid_6001" match the FTDI id.
    const QString id = hardwareId.toUpper();
    if (id == QLatin1String(At91Id))
        return QString::fromLatin1(At91Name);
    if (id == QLatin1String(FtdiId))
        return QString::fromLatin1(FtdiName);
    return {};
}

namespace {
std::unique_ptr<UsbDeviceBackend> platformBackend() {
#if defined(Q_OS_LINUX)
    return std::make_unique<UdevUsbBackend>(PortMap(QString()));
#else
    // A backend on device-interface notifications goes here.
    return {};
#endif
}
} // namespace

UsbWatcher::UsbWatcher(QObject* parent) : UsbWatcher(platformBackend(), parent) {}

UsbWatcher::UsbWatcher(std::unique_ptr<UsbDeviceBackend> backend, QObject* parent)
    : QObject(parent), m_backend(std::move(backend)) {
    if (!m_backend) {
        qCInfo(lcTransport) << "no USB device watcher on this platform";
        return;
    }
    // The watcher owns the backend through m_backend, so these connections end when the watcher
    // does.
    connect(m_backend.get(), &UsbDeviceBackend::arrived, this, &UsbWatcher::deviceArrived);
    connect(m_backend.get(), &UsbDeviceBackend::removed, this, &UsbWatcher::deviceRemoved);
}

UsbWatcher::~UsbWatcher() = default;

void UsbWatcher::setPortMap(const PortMap& map) {
    if (m_backend)
        m_backend->setPortMap(map);
}

bool UsbWatcher::isListening() const {
    return m_backend && m_backend->isListening();
}

void UsbWatcher::deviceArrived(const UsbDeviceStrings& d) {
    emit OnUsbArrival(d.Mfg, d.LocationInformation, d.DeviceDesc, d.FriendlyName);
}

void UsbWatcher::deviceRemoved(const UsbDeviceStrings& d) {
    emit OnUsbRemoval(d.Mfg, d.LocationInformation, d.DeviceDesc, d.FriendlyName);
}
