#pragma once

#include "devicelink/portmap.h"

#include <QObject>
#include <QString>
#include <memory>

// What the watcher tells about a USB device: the four texts of the arrival
// and removal events. All four are empty for a device that is not one of the
// recognised adapters.
struct UsbDeviceStrings {
    QString Mfg;
    QString LocationInformation;
    QString DeviceDesc;
    QString FriendlyName;

    bool operator==(const UsbDeviceStrings&) const = default;
};

// The hardware identifiers of the recognised USB-serial adapters, as
// "VID_vvvv&PID_pppp" in upper case, and the names their drivers give them.
namespace UsbAdapters {
inline constexpr char At91Id[] = "VID_03EB&PID_6119";
inline constexpr char FtdiId[] = "VID_0403&PID_6001";
inline constexpr char At91Name[] = "AT91 USB to Serial Converter";
inline constexpr char FtdiName[] = "USB Serial Port";
// The driver's name for a recognised identifier; empty for any other.
QString driverName(const QString& hardwareId);
} // namespace UsbAdapters

// The platform's part of the watcher: it notices USB-serial devices arriving
// and leaving and reports them, on the thread of the event loop, with the four
// texts already made. One backend per platform; the watcher does not care
// which.
class UsbDeviceBackend : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~UsbDeviceBackend() override = default;

    // The COM port map used to name the adapter's COM number.
    virtual void setPortMap(const PortMap& map) = 0;
    // Whether the backend is listening (false when the platform refused).
    virtual bool isListening() const = 0;

signals:
    void arrived(const UsbDeviceStrings& device);
    void removed(const UsbDeviceStrings& device);
};

// Watches for the buffer device's USB-serial adapter arriving and leaving.
// Lives from the creation of the main window to its closing.
class UsbWatcher : public QObject {
    Q_OBJECT
public:
    // With this platform's backend (udev on Linux; none elsewhere yet).
    explicit UsbWatcher(QObject* parent = nullptr);
    // With a given backend (tests, other platforms).
    explicit UsbWatcher(std::unique_ptr<UsbDeviceBackend> backend, QObject* parent = nullptr);
    ~UsbWatcher() override;

    // The COM port map for the " (COMn)" of the friendly names; until set,
    // the fixed default map applies.
    void setPortMap(const PortMap& map);
    bool isListening() const;
    UsbDeviceBackend* backend() const { return m_backend.get(); }

signals:
    void OnUsbArrival(const QString& mfg, const QString& locationInformation, const QString& deviceDesc,
                      const QString& friendlyName);
    void OnUsbRemoval(const QString& mfg, const QString& locationInformation, const QString& deviceDesc,
                      const QString& friendlyName);

private:
    void deviceArrived(const UsbDeviceStrings& device);
    void deviceRemoved(const UsbDeviceStrings& device);

    std::unique_ptr<UsbDeviceBackend> m_backend;
};
