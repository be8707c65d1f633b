// The collector's side of the setup dialogs and the command line: saved
// settings are put to work here, never in a window.

#include "app/collector.h"
#include "core/logging.h"
#include "devicelink/lansettings.h"
#include "devicelink/orvellink.h"
#include "transport/hostport.h"
#include "transport/pbxlink.h"
#include "transport/tcpprobe.h"

namespace {

bool sameSerialChoice(const PCHostRecord& a, const PCHostRecord& b) {
    return a.Comm_Device == b.Comm_Device && a.Host_Port == b.Host_Port && a.USB_Port == b.USB_Port &&
           a.Host_Baud == b.Host_Baud && a.Host_DataBits == b.Host_DataBits &&
           a.Host_Parity == b.Host_Parity && a.Host_StopBits == b.Host_StopBits &&
           a.Host_Flow == b.Host_Flow && a.USB_Baud == b.USB_Baud && a.USB_DataBits == b.USB_DataBits &&
           a.USB_Parity == b.USB_Parity && a.USB_StopBits == b.USB_StopBits && a.USB_Flow == b.USB_Flow;
}

bool sameTcpChoice(const PCHostRecord& a, const PCHostRecord& b) {
    return a.Comm_Device == b.Comm_Device && a.HOST_ETH_Enabled == b.HOST_ETH_Enabled &&
           a.HOST_ETHIp.trimmed() == b.HOST_ETHIp.trimmed() &&
           a.HOST_ETHPort.trimmed() == b.HOST_ETHPort.trimmed();
}

} // namespace

void Collector::applyHostSettings(const PCHostRecord& record) {
    const PCHostRecord previous = PCHost_Record;
    PCHost_Record = record;
    PCHost_Record.Host_PortOpen = previous.Host_PortOpen;

    HostPort& host = hostPort();
    const bool tcpUp = host.tcpConnecting() || host.deviceSocket.state() != QAbstractSocket::UnconnectedState;
    // Ends the TCP/IP host port; the link falls silent unless a serial port carries it.
    auto closeTcp = [&]() {
        if (!tcpUp)
            return;
        host.Close_TCPIP_Port();
        if (!host.serialPort.isOpen()) {
            host.Set_TCPIP_LinkTimers(false);
            PCHost_Record.Host_PortOpen = false;
            host.Show_HostPort_Status(HostPort::StatusNone);
        }
    };

    switch (record.Comm_Device) {
    case HostPort::DeviceSerial:
    case HostPort::DeviceUsb: {
        const int number = record.Comm_Device == HostPort::DeviceSerial ? record.Host_Port : record.USB_Port;
        if (number == 0) {
            host.Close_Serial_Port();
            return;
        }
        if (host.serialPort.isOpen() && sameSerialChoice(previous, record))
            return; // already open as chosen
        closeTcp();
        host.Open_Host_Port(record.Host_Transport, record.Comm_Device);
        return;
    }
    case HostPort::DeviceTcp:
        if (!record.HOST_ETH_Enabled) {
            closeTcp();
            return;
        }
        if (tcpUp && sameTcpChoice(previous, record))
            return; // connected, or connecting, where chosen
        // A new address or port takes effect at once: the connection in place is ended first.
        host.Close_TCPIP_Port();
        host.Close_Serial_Port();
        host.Open_Host_Port(record.Host_Transport, HostPort::DeviceTcp);
        return;
    default:
        closeTcp();
        host.Close_Serial_Port();
        return;
    }
}

void Collector::applyEthernetSettings(const EthernetRecord& record) {
    Ethernet_Record = record;
    OrvelLink& orvel = link();
    const QString& model = orvel.session().model();
    const QList<QByteArray> commands = lanParameterCommands(model, record);
    for (const QByteArray& command : commands)
        orvel.Queue_Orvel_Command(command);
    if (commands.isEmpty()) {
        qCInfo(lcDeviceLink).noquote() << "LAN settings stored; none sent to a device of model"
                                       << (model.isEmpty() ? QStringLiteral("(unknown)") : model);
    }
    orvel.Queue_Orvel_Command(OrvelSession::Build_Orvel_Settings_Request());
}

void Collector::pingDevice(const QString& address, quint16 port) {
    if (!m_probe) {
        m_probe = new TcpProbe(this);
        connect(m_probe, &TcpProbe::finished, this, &Collector::devicePingFinished);
    }
    m_probe->start(address, port);
}

void Collector::applyPbxSettings(const PBXHostSettingsRecord& settings) {
    PBXHostSettingsRecord sameLink = settings;
    sameLink.PBX_Communicate = PBXHost_Settings_Record.PBX_Communicate;
    sameLink.PBX_SilenceLimit = PBXHost_Settings_Record.PBX_SilenceLimit;
    const bool linkChanged = !(sameLink == PBXHost_Settings_Record);
    PBXHost_Settings_Record = settings;
    if (linkChanged)
        m_pbx->restartWithNewSettings();
    else
        m_pbx->Restart_PBX_Link();
}
