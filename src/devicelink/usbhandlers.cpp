/*
 * Reacts to USB adapters arriving and leaving, but only to those whose friendly name contains the
 * buffer adapter's name; every other device returns at once. On arrival the host port is opened
 * over USB when no port is open and a USB COM number is configured. On removal an open port is
 * closed under the same setting. Either way the link's remembered USB COM number is then updated.
 * Each handler's body runs inside guarded() under the main window's error source. Attach()
 * connects the watcher's signals to these handlers.
 */
#include "devicelink/usbhandlers.h"

#include "devicelink/devicelink.h"

#include "core/guarded.h"
#include "core/logging.h"
#include "devicelink/usbwatcher.h"
#include "storage/records.h"

#include <exception>

namespace UsbHandlers {

namespace {
const QString kErrorSource = QStringLiteral("frmMain");

bool isBufferAdapter(const QString& friendlyName) {
    // The comparison is case-sensitive: a name differing only in letter case is ignored.
    return friendlyName.contains(QLatin1String(UsbAdapters::At91Name), Qt::CaseSensitive);
}
} // namespace

void USB_DeviceInserted(const UsbHandlerContext& context, const QString&, const QString&, const QString&,
                        const QString& friendlyName) {
    if (!isBufferAdapter(friendlyName))
        return;
    guarded(kErrorSource, "USB_DeviceInserted", [&] {
        qCInfo(lcTransport) << "buffer device adapter arrived:" << friendlyName;
        const PCHostRecord& host = context.settings;
        // With USB_Port at 0 no port is opened, though the adapter's COM number is still noted
        // below.
        if (!context.link.snapshot().portOpen && host.USB_Port != 0) {
            context.link.Open_Host_Port(host.Host_Transport, DeviceLink::DeviceUsb);
            // Pushed whether or not the port opened.
            context.rawViewLine(QByteArrayLiteral(" QXD DEVICE INSERTED - USB"));
        }
        // Noted even when a port was already open.
        context.link.Note_USB_ComNumber(friendlyName);
    });
}

void USB_DeviceRemoved(const UsbHandlerContext& context, const QString&, const QString&, const QString&,
                       const QString& friendlyName) {
    if (!isBufferAdapter(friendlyName))
        return;
    guarded(kErrorSource, "USB_DeviceRemoved", [&] {
        qCInfo(lcTransport) << "buffer device adapter removed:" << friendlyName;
        const PCHostRecord& host = context.settings;
        if (context.link.snapshot().portOpen && host.USB_Port != 0) {
            context.link.Close_Serial_Port();
            context.rawViewLine(QByteArrayLiteral(" QXD DEVICE REMOVED - USB"));
        }
        // Cleared whether or not a port was closed.
        context.link.Clear_USB_ComNumber();
    });
}

void Attach(UsbHandlerContext context, UsbWatcher& watcher, QObject* receiver) {
    // The watcher gets the link's own map, so the COM numbers it puts in friendly names come from
    // the same settings.
    watcher.setPortMap(context.link.portMap());
    QObject::connect(
        &watcher, &UsbWatcher::OnUsbArrival, receiver,
        [context](const QString& mfg, const QString& location, const QString& desc, const QString& friendly) {
            USB_DeviceInserted(context, mfg, location, desc, friendly);
        });
    QObject::connect(
        &watcher, &UsbWatcher::OnUsbRemoval, receiver,
        [context](const QString& mfg, const QString& location, const QString& desc, const QString& friendly) {
            USB_DeviceRemoved(context, mfg, location, desc, friendly);
        });
}

} // namespace UsbHandlers
