/*
 * Routes USB arrival and removal events for the buffer device's adapter to the collector's host
 * port. An arrival opens the USB host port when it is closed and USB_Port is nonzero; a removal
 * closes it when it is open. Either event records or clears the adapter's COM number, and any
 * other device returns before any work.
 */
#include "transport/usbhandlers.h"

#include "app/collector.h"
#include "app/guarded.h"
#include "app/logging.h"
#include "storage/callrecordstore.h"
#include "transport/hostport.h"
#include "transport/usbwatcher.h"

#include <exception>

namespace UsbHandlers {

namespace {
const QString kForm = QStringLiteral("frmMain");

// Matches by substring and case-sensitively, so a friendly name with text around the adapter name,
// such as a COM suffix, still counts.
bool isBufferAdapter(const QString& friendlyName) {
    return friendlyName.contains(QLatin1String(UsbAdapters::At91Name), Qt::CaseSensitive);
}
} // namespace

void USB_DeviceInserted(Collector& collector, const QString&, const QString&, const QString&,
                        const QString& friendlyName) {
    if (!isBufferAdapter(friendlyName))
        return;
    guarded(kForm, "USB_DeviceInserted", [&] {
        qCInfo(lcTransport) << "buffer device adapter arrived:" << friendlyName;
        PCHostRecord& host = collector.PCHost_Record;
        // Opens only when the port is closed and USB_Port is nonzero; otherwise only the COM
        // number below is noted.
        if (!host.Host_PortOpen && host.USB_Port != 0) {
            collector.hostPort().Open_Host_Port(host.Host_Transport, HostPort::DeviceUsb);
            // Pushed whether or not the port opened.
            collector.records().Add_RawView_Line(QByteArrayLiteral(" QXD DEVICE INSERTED - USB"));
        }
        collector.hostPort().Note_USB_ComNumber(friendlyName);
    });
}

void USB_DeviceRemoved(Collector& collector, const QString&, const QString&, const QString&,
                       const QString& friendlyName) {
    if (!isBufferAdapter(friendlyName))
        return;
    guarded(kForm, "USB_DeviceRemoved", [&] {
        qCInfo(lcTransport) << "buffer device adapter removed:" << friendlyName;
        const PCHostRecord& host = collector.PCHost_Record;
        // Mirrors the arrival test: only an open port with a nonzero USB_Port is closed, and the
        // COM number is cleared in either case.
        if (host.Host_PortOpen && host.USB_Port != 0) {
            collector.hostPort().Close_Serial_Port();
            collector.records().Add_RawView_Line(QByteArrayLiteral(" QXD DEVICE REMOVED - USB"));
        }
        collector.hostPort().Clear_USB_ComNumber();
    });
}

void Attach(Collector& collector, UsbWatcher& watcher) {
    watcher.setPortMap(collector.hostPort().portMap());
    // The collector is the context object, so these connections end when it is destroyed and the
    // captured reference is not used after that.
    QObject::connect(&watcher, &UsbWatcher::OnUsbArrival, &collector,
                     [&collector](const QString& mfg, const QString& location, const QString& desc,
                                  const QString& friendly) {
                         USB_DeviceInserted(collector, mfg, location, desc, friendly);
                     });
    QObject::connect(&watcher, &UsbWatcher::OnUsbRemoval, &collector,
                     [&collector](const QString& mfg, const QString& location, const QString& desc,
                                  const QString& friendly) {
                         USB_DeviceRemoved(collector, mfg, location, desc, friendly);
                     });
}

} // namespace UsbHandlers
