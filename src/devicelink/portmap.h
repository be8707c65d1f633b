#pragma once

#include <QString>

// Turns the COM numbers the collector speaks of (1 to 100) into the
// platform's serial devices and back.
//
// On Windows a number is simply "COMn". Elsewhere a fixed default applies:
//   COM1-COM32   -> /dev/ttyS0-31
//   COM33-COM64  -> /dev/ttyUSB0-31
//   COM65-COM100 -> /dev/ttyACM0-35
// and the local settings file overrides it per number, in the group [Ports]:
//   [Ports]
//   COM5=/dev/serial/by-id/usb-Atmel_AT91_USB_to_Serial-if00
// The file is read at every look-up, so an edit takes effect at the next
// opening of a port.
class PortMap {
public:
    static constexpr int FirstNumber = 1;
    static constexpr int LastNumber = 100;

    explicit PortMap(QString settingsFile);

    // The device of a COM number; empty for a number outside 1 to 100.
    QString devicePath(int comNumber) const;
    // The COM number that names a device: an override that names it (directly
    // or through a symbolic link) wins, then the default ranges; 0 when no
    // number names it.
    int comNumber(const QString& devicePath) const;
    // Whether the settings file overrides this number.
    bool isOverridden(int comNumber) const;

    // The fixed default alone, without the settings file.
    static QString defaultDevicePath(int comNumber);
    static int defaultComNumber(const QString& devicePath);

    const QString& settingsFile() const { return m_settingsFile; }

private:
    QString overrideFor(int comNumber) const;

    QString m_settingsFile;
};
