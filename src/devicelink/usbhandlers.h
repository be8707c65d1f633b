#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

class DeviceLink;
class QObject;
class UsbWatcher;
struct PCHostRecord;

// What the USB handlers work with, and nothing more.
struct UsbHandlerContext {
    // The owner's host settings: which USB COM number is chosen.
    const PCHostRecord& settings;
    // The device link: whether a port is open, and the port to open or close.
    DeviceLink& link;
    // Puts a line into the raw view.
    std::function<void(const QByteArray& line)> rawViewLine;
};

// What the collector does when a USB-serial adapter arrives or leaves: the
// buffer device's adapter ("AT91 USB to Serial Converter") opens the USB host
// port on arrival and closes it on removal, and its COM number is kept for
// the port lists. Any other device is ignored.
namespace UsbHandlers {
void USB_DeviceInserted(const UsbHandlerContext& context, const QString& mfg,
                        const QString& locationInformation, const QString& deviceDesc,
                        const QString& friendlyName);
void USB_DeviceRemoved(const UsbHandlerContext& context, const QString& mfg,
                       const QString& locationInformation, const QString& deviceDesc,
                       const QString& friendlyName);

// Binds the watcher's events to the handlers above (for as long as receiver
// lives) and hands the watcher the device link's COM port map.
void Attach(UsbHandlerContext context, UsbWatcher& watcher, QObject* receiver);
} // namespace UsbHandlers
