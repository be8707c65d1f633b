#pragma once

#include <QString>

class Collector;
class UsbWatcher;

// What the collector does when a USB-serial adapter arrives or leaves: the
// buffer device's adapter ("AT91 USB to Serial Converter") opens the USB host
// port on arrival and closes it on removal, and its COM number is kept for
// the port lists. Any other device is ignored.
namespace UsbHandlers {
void USB_DeviceInserted(Collector& collector, const QString& mfg, const QString& locationInformation,
                        const QString& deviceDesc, const QString& friendlyName);
void USB_DeviceRemoved(Collector& collector, const QString& mfg, const QString& locationInformation,
                       const QString& deviceDesc, const QString& friendlyName);

// Binds the watcher's events to the handlers above and hands it the
// collector's COM port map.
void Attach(Collector& collector, UsbWatcher& watcher);
} // namespace UsbHandlers
