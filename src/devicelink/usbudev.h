#pragma once

#include "devicelink/portmap.h"
#include "devicelink/usbwatcher.h"
#include "platform/usbdevices.h"

#include <QHash>
#include <QString>

// Turning what udev knows of a serial device into the watcher's four texts.
// Pure functions: the tests feed them property sets recorded from real
// adapters.
namespace UdevUsb {
using Properties = SerialDeviceEvents::Properties;

// Undoes udev's \xNN escapes (as in ID_MODEL_ENC).
QString decode(const QString& encoded);
// Whether the tty device sits on a USB device.
bool isUsbSerial(const Properties& properties);
// "VID_vvvv&PID_pppp" in upper case; empty when the properties name no USB ids.
QString hardwareId(const Properties& properties);
// The COM number that names the device: its /dev/serial links first (a by-id
// path may be mapped in the settings file), then the device node; 0 when none.
int comNumber(const Properties& properties, const QString& devNode, const PortMap& map);
// The four texts of a recognised adapter, all empty for anything else:
//   Mfg                  the USB manufacturer string (else the vendor database's name)
//   LocationInformation  the device's place on the buses (ID_PATH)
//   DeviceDesc           the driver's name for the adapter
//   FriendlyName         DeviceDesc + " (COMn)" by the port map (without the
//                        suffix when no COM number names the device)
// devNode may be empty: DEVNAME is used then.
UsbDeviceStrings deviceStrings(const Properties& properties, const QString& devNode, const PortMap& map);
} // namespace UdevUsb

// The backend: listens on the event loop to the system's device manager for
// tty devices arriving and leaving and reports those on a USB device.
class UdevUsbBackend final : public UsbDeviceBackend {
    Q_OBJECT
public:
    explicit UdevUsbBackend(PortMap map, QObject* parent = nullptr);

    void setPortMap(const PortMap& map) override { m_map = map; }
    bool isListening() const override { return m_devices.isListening(); }

    // One event as udev reports it: "add" raises arrived, "remove" raises
    // removed; other actions and ttys not on USB raise nothing.
    void handleEvent(const QString& action, const UdevUsb::Properties& properties, const QString& devNode);

private:
    void onEventsWaiting();

    PortMap m_map;
    SerialDeviceEvents m_devices;
};
