/*
 * Carries the ORVEL session to the buffer device over one transport at a time: a serial or USB
 * port, or a TCP/IP socket. Settings pick the transport; opening it calls startLink, which
 * restarts the session, switches on that transport's timers and queues the settings and status
 * requests. Timers drive the session's transmit, receive, status and record machines. pace() wakes
 * each switched-on timer whose machine has work, and rest() stops a timer at its own tick once its
 * machine is idle. Bytes from the port go through the session, which hands back record lines to
 * store, outgoing frames, panel text and audit lines through the callbacks set in the constructor.
 * A TCP link that fails or drops is tried again after a pause that doubles each time.
 */
#include "devicelink/devicelink.h"

#include "core/guarded.h"
#include "core/logging.h"
#include "core/operatormessages.h"
#include "core/statusview.h"
#include "storage/audit.h"
#include "storage/callrecordstore.h"
#include "storage/records.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <array>
#include <exception>
#include <stdexcept>
#include <utility>

namespace {

// Given as the source of every ReportError call in this file.
const QString kErrorSource = QStringLiteral("frmMain");

// Line-setting codes: the position of the item in the setup dialog's lists.
constexpr std::array<qint32, 9> kBaudRates = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};
// Data-bits code 0..3 gives 5..8 bits: code 3 is eight data bits.
constexpr std::array<QSerialPort::DataBits, 4> kDataBits = {QSerialPort::Data5, QSerialPort::Data6,
                                                            QSerialPort::Data7, QSerialPort::Data8};
// Parity code 0 is even, 1 odd, 2 none, 3 mark, 4 space.
constexpr std::array<QSerialPort::Parity, 5> kParities = {QSerialPort::EvenParity, QSerialPort::OddParity,
                                                          QSerialPort::NoParity, QSerialPort::MarkParity,
                                                          QSerialPort::SpaceParity};
// Only codes 0 and 2 change the stop bits; any other code leaves the port's stop bits as they are.
constexpr int kStopBitsOne = 0;
constexpr int kStopBitsTwo = 2;

// True when code indexes the table. Baud code 3 gives 9600; code 9 or -1 is outside, so
// applyLineSettings leaves the baud rate alone.
template <class Table> bool inTable(const Table& table, int code) {
    return code >= 0 && code < static_cast<int>(table.size());
}

// A setting the port would not take.
class SettingRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// canonicalFilePath is empty for a path that does not exist, so the given text is kept. Otherwise
// links are resolved, and two names of one device compare equal.
QString resolvedPath(const QString& path) {
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

} // namespace

// Both the serial and the TCP timer sets are built here, but they stay stopped until
// switchDeviceTimers switches one set on.
DeviceLink::DeviceLink(const DeviceLinkContext& context)
    : m_context(context), m_session(context.clock), m_portMap(context.settingsFile) {
    m_serialPort.setObjectName(QStringLiteral("ApdComPort1"));
    m_deviceSocket.setObjectName(QStringLiteral("IdTelnet1"));
    // Design settings of the serial port: 9600 baud, no port number yet.
    m_serialPort.setBaudRate(QSerialPort::Baud9600);

    m_connectTimeout.setObjectName(QStringLiteral("IdTelnet1_ConnectTimeout"));
    m_connectTimeout.setSingleShot(true);
    // Bounds one connection attempt. deviceSocketConnected stops it, and its timeout goes through
    // tcpAttemptFailed.
    m_connectTimeout.setInterval(DefaultConnectTimeout);

    connect(&m_deviceSocket, &QTcpSocket::connected, this, &DeviceLink::deviceSocketConnected);
    connect(&m_deviceSocket, &QTcpSocket::errorOccurred, this, &DeviceLink::deviceSocketError);
    connect(&m_deviceSocket, &QTcpSocket::disconnected, this, &DeviceLink::deviceSocketDisconnected);
    connect(&m_connectTimeout, &QTimer::timeout, this, &DeviceLink::deviceSocketConnectTimeout);
    connect(&m_serialPort, &QSerialPort::errorOccurred, this, &DeviceLink::serialPortError);
    // Both transports' readyRead go to one handler, which reads from port(): the transport chosen
    // last by switchDeviceTimers, or its override.
    connect(&m_serialPort, &QSerialPort::readyRead, this, &DeviceLink::portDataAvailable);
    connect(&m_deviceSocket, &QTcpSocket::readyRead, this, &DeviceLink::portDataAvailable);

    m_reconnect.setObjectName(QStringLiteral("Timer_HostPort_Reconnect"));
    m_reconnect.setSingleShot(true);
    connect(&m_reconnect, &QTimer::timeout, this, &DeviceLink::Timer_ReconnectTimer);

    OrvelSession::Outputs out;
    // Each complete record line the session cuts from the stream is stored at once.
    out.record = [this](const QByteArray& line) { storeDeviceRecord(line); };
    out.rawViewLine = [this](const QByteArray& line) { m_context.records.Add_RawView_Line(line); };
    // The session reports a device that stopped answering. Device_Silent remakes a TCP connection,
    // or restarts the link on an open serial port.
    out.deviceSilent = [this] { Device_Silent(); };
    // The session switches the status and record polls itself, through Set_Buff_PollTimers.
    out.switchPolls = [this](bool run) { Set_Buff_PollTimers(run); };
    out.clearBufferDropped = [this] {
        m_context.messages.warning(QStringLiteral(
            "The Clear Buffer command could not be sent to the buffer device and has been dropped.\r\n"
            "The records in the device are kept. Give the command again if it is still wanted."));
    };
    out.panel = [this](int index, const QString& text) { m_context.view.setPanel(index, text); };
    out.label = [this](const QString& name, const QString& text) { m_context.view.setLabel(name, text); };
    out.audit = [this](int id, const QString& text) { m_context.audit.WriteAudit(id, text); };
    m_session.setOutputs(std::move(out));

    // Each transport has its own transmit and receive timers, but they run the same handlers. The
    // status (500 ms) and record (85 ms) timers are shared by both transports.
    setupGuardedTimer(m_unpackTxCue, "Timer_Unpack_TxCue", 50, this, &DeviceLink::transmitTick);
    setupGuardedTimer(m_unpackRxBuffer, "Timer_Unpack_RxBuffer", 50, this, &DeviceLink::receiveTick);
    setupGuardedTimer(m_status, "Timer_Status", 500, this, &DeviceLink::Timer_StatusTimer);
    setupGuardedTimer(m_getRecords, "Timer_GetRecords", 85, this, &DeviceLink::Timer_GetRecordsTimer);
    setupGuardedTimer(m_tcpUnpackTxCue, "Timer_TCPUnpack_TxCue", 50, this, &DeviceLink::transmitTick);
    setupGuardedTimer(m_tcpUnpackRxBuffer, "Timer_TCPUnpack_RxBuffer", 50, this, &DeviceLink::receiveTick);
}

// Timers and the reconnect stop first. The signals are cut so that the socket and port, destroyed
// after this body, deliver nothing to this object's slots.
DeviceLink::~DeviceLink() {
    stopTimers();
    m_connectTimeout.stop();
    m_reconnect.stop();
    disconnect(&m_deviceSocket, nullptr, this, nullptr);
    disconnect(&m_serialPort, nullptr, this, nullptr);
}

// A copy of the link's state for display. reconnectPending is true while a reconnect pause is
// counting down.
DeviceLinkSnapshot DeviceLink::snapshot() const {
    DeviceLinkSnapshot s;
    s.portOpen = m_portOpen;
    s.transport = m_transport;
    s.serialOpen = m_serialPort.isOpen();
    s.comNumber = m_comNumber;
    s.serialPortName = m_serialPort.portName();
    s.baudRate = m_serialPort.baudRate();
    s.dataBits = m_serialPort.dataBits();
    s.parity = m_serialPort.parity();
    s.stopBits = m_serialPort.stopBits();
    s.flowControl = m_serialPort.flowControl();
    s.tcpState = m_deviceSocket.state();
    s.address = m_tcpAddress;
    s.peerPort = m_deviceSocket.peerPort();
    s.tcpConnecting = m_tcpConnecting;
    s.reconnectPending = m_reconnect.isActive();
    s.usbComNumber = m_usbComNumber;
    return s;
}

namespace {

// Covers both the serial and the USB choices and their line settings. Any difference, including a
// switch between serial and USB, makes applySettings reopen the port.
bool sameSerialChoice(const PCHostRecord& a, const PCHostRecord& b) {
    return a.Comm_Device == b.Comm_Device && a.Host_Port == b.Host_Port && a.USB_Port == b.USB_Port &&
           a.Host_Baud == b.Host_Baud && a.Host_DataBits == b.Host_DataBits &&
           a.Host_Parity == b.Host_Parity && a.Host_StopBits == b.Host_StopBits &&
           a.Host_Flow == b.Host_Flow && a.USB_Baud == b.USB_Baud && a.USB_DataBits == b.USB_DataBits &&
           a.USB_Parity == b.USB_Parity && a.USB_StopBits == b.USB_StopBits && a.USB_Flow == b.USB_Flow;
}

// Addresses are compared trimmed, so spaces around the text alone do not end a working connection.
bool sameTcpChoice(const PCHostRecord& a, const PCHostRecord& b) {
    return a.Comm_Device == b.Comm_Device && a.HOST_ETH_Enabled == b.HOST_ETH_Enabled &&
           a.HOST_ETHIp.trimmed() == b.HOST_ETHIp.trimmed() &&
           a.HOST_ETHPort.trimmed() == b.HOST_ETHPort.trimmed();
}

} // namespace

// ---------------------------------------------------------------------------
// Settings

void DeviceLink::open() {
    // Opens whatever the current settings choose; applySettings is the path that compares against
    // the previous settings.
    Open_Host_Port(m_context.settings.Host_Transport, m_context.settings.Comm_Device);
}

// Keeps a port that the change does not touch, and otherwise closes and reopens. tcpUp is taken
// before anything is closed, and it counts an attempt still under way as up.
void DeviceLink::applySettings(const PCHostRecord& previous) {
    const PCHostRecord& record = m_context.settings;
    const bool tcpUp = m_tcpConnecting || m_deviceSocket.state() != QAbstractSocket::UnconnectedState;
    // Ends the TCP/IP port; the link falls silent unless a serial port carries it.
    auto closeTcp = [&]() {
        if (!tcpUp)
            return;
        Close_TCPIP_Port();
        if (!m_serialPort.isOpen()) {
            // With no serial port left, the TCP timer set is switched off. That set includes the
            // shared status and record polls.
            switchDeviceTimers(true, false);
            m_portOpen = false;
            Show_HostPort_Status(PortStatus::None);
        }
    };

    switch (record.Comm_Device) {
    case DeviceSerial:
    case DeviceUsb: {
        // Port number 0 means no port chosen, so the serial port closes and nothing opens.
        const int number = record.Comm_Device == DeviceSerial ? record.Host_Port : record.USB_Port;
        if (number == 0) {
            Close_Serial_Port();
            return;
        }
        if (m_serialPort.isOpen() && sameSerialChoice(previous, record))
            return; // already open as chosen
        closeTcp();
        Open_Host_Port(record.Host_Transport, record.Comm_Device);
        return;
    }
    case DeviceTcp:
        if (!record.HOST_ETH_Enabled) {
            closeTcp();
            return;
        }
        // Only a change of device, enabling, address or port remakes the connection; other
        // settings leave it alone.
        if (tcpUp && sameTcpChoice(previous, record))
            return; // connected, or connecting, where chosen
        // A new address or port takes effect at once: the connection in place is ended first.
        Close_TCPIP_Port();
        Close_Serial_Port();
        Open_Host_Port(record.Host_Transport, DeviceTcp);
        return;
    // Any other device code means no transport: both are closed.
    default:
        closeTcp();
        Close_Serial_Port();
        return;
    }
}

// ---------------------------------------------------------------------------
// Opening

void DeviceLink::Open_Host_Port(int transport, int commDevice) {
    // Only the ORVEL layer (0) is spoken; any other layer opens nothing.
    if (transport != 0)
        return;

    // Transports are exclusive: opening one first ends the other.
    switch (commDevice) {
    case DeviceSerial:
    case DeviceUsb:
        // One transport at a time.
        stopTcp();
        // A port that did not open leaves the panel at None; startLink is not reached and no timer
        // is switched on.
        if (!Open_Serial_Port()) {
            Show_HostPort_Status(PortStatus::None);
            return;
        }
        startLink(commDevice);
        return;
    case DeviceTcp:
        // One transport at a time.
        Close_Serial_Port();
        // Set before the early return, so an existing attempt that fails is still retried.
        m_tcpWanted = true;
        if (m_tcpConnecting || m_deviceSocket.state() == QAbstractSocket::ConnectedState) {
            // The connection (or the attempt) in place stays as it is.
            qCInfo(lcTransport) << "TCP/IP host port already"
                                << (m_tcpConnecting ? "connecting" : "connected") << "to" << m_tcpAddress
                                << "- left in place";
            return;
        }
        m_reconnect.stop();
        // A fresh open starts the backoff again from the first pause.
        m_nextPause = m_firstPause;
        // The state check above has passed, so false here can only mean the port text was refused.
        if (!Open_TCPIP_Port()) {
            // A port text that is no port: nothing to try again.
            m_tcpWanted = false;
            Show_HostPort_Status(PortStatus::TcpFailed);
        }
        // The rest follows when the connection is made (deviceSocketConnected).
        return;
    default:
        return;
    }
}

// Settings are applied in the order baud, data bits, stop bits, parity. The first refusal returns
// false, and the later settings are not applied. Codes baud 3, data 3, parity 2, stop 0 give 9600
// 8N1.
bool DeviceLink::applyLineSettings(int baud, int dataBits, int parity, int stopBits) {
    // A code outside its table leaves that setting as it is.
    if (inTable(kBaudRates, baud) && !m_serialPort.setBaudRate(kBaudRates[static_cast<size_t>(baud)]))
        return false;
    if (inTable(kDataBits, dataBits) && !m_serialPort.setDataBits(kDataBits[static_cast<size_t>(dataBits)]))
        return false;
    if (stopBits == kStopBitsOne && !m_serialPort.setStopBits(QSerialPort::OneStop))
        return false;
    if (stopBits == kStopBitsTwo && !m_serialPort.setStopBits(QSerialPort::TwoStop))
        return false;
    if (inTable(kParities, parity) && !m_serialPort.setParity(kParities[static_cast<size_t>(parity)]))
        return false;
    // Flow control is never set.
    return true;
}

// Returns true only when the port opened. A refused setting or a port number without a device
// shows an error message and returns before any flush.
bool DeviceLink::Open_Serial_Port() {
    const PCHostRecord& record = m_context.settings;
    bool opened = false;
    try {
        // A port that is open is closed first, without flushing.
        if (m_serialPort.isOpen())
            m_serialPort.close();

        // One of the two numbers names the port; with both or neither set the
        // port keeps the number and settings it had.
        int number = 0;
        int baud = -1, dataBits = -1, parity = -1, stopBits = -1;
        // Host_Port 3 with USB_Port 0 opens COM3 with the Host_* line settings. Both set, or
        // neither, skips this and falls back on m_comNumber from an earlier open.
        if (record.Host_Port != 0 && record.USB_Port == 0) {
            number = record.Host_Port;
            baud = record.Host_Baud;
            dataBits = record.Host_DataBits;
            parity = record.Host_Parity;
            stopBits = record.Host_StopBits;
        } else if (record.Host_Port == 0 && record.USB_Port != 0) {
            number = record.USB_Port;
            baud = record.USB_Baud;
            dataBits = record.USB_DataBits;
            parity = record.USB_Parity;
            stopBits = record.USB_StopBits;
        }
        if (number != 0) {
            // The port map turns a COM number into a device path. With no device, the throw below
            // is caught at the end of this method.
            const QString device = m_portMap.devicePath(number);
            if (device.isEmpty())
                throw SettingRefused("no device for COM" + std::to_string(number));
            m_serialPort.setPortName(device);
            // The number is kept before the settings are tried, so a later open without a number
            // uses it.
            m_comNumber = number;
            if (!applyLineSettings(baud, dataBits, parity, stopBits))
                throw SettingRefused(m_serialPort.errorString().toStdString());
        }

        // Still no number: nothing to open.
        if (m_comNumber != 0) {
            // On success: a beep, the panel, and linkUp, which audits a restored link only after
            // an outage was reported.
            if (m_serialPort.open(QIODevice::ReadWrite)) {
                opened = true;
                emit beep();
                m_portOpen = true;
                Show_HostPort_Status(PortStatus::SerialOpen, m_comNumber);
                qCInfo(lcTransport) << "host port COM" << m_comNumber << "open on" << m_serialPort.portName();
                linkUp(QStringLiteral("COM%1").arg(m_comNumber));
                emit connectionChanged(true);
            } else {
                ReportError(kErrorSource, m_serialPort.errorString(),
                            QStringLiteral("Exception occured: ApdComPort1.Open()"));
                m_context.view.setPanel(Panel::HostPort, QStringLiteral("HostPort: ???"));
            }
        }
    } catch (const std::exception& e) {
        qCWarning(lcTransport) << "serial setting refused:" << e.what();
        m_context.messages.error(QStringLiteral(
            "Error assigning com port number.\r\nIf this problem continues, please contact your "
            "software adminstarator."));
        return false;
    }

    // Flushed after a failed opening too.
    if (m_comNumber != 0)
        flushSerial();
    // A refused open returns false even though the port number was taken.
    return opened;
}

// The input side is cleared first. If that fails, the output side is not tried, and a single error
// is reported.
void DeviceLink::flushSerial() {
    const QString operation = QStringLiteral("Exception occured: ApdComPort1.Flush... In & Out Buffer");
    if (!m_serialPort.isOpen()) {
        // Nothing to flush on a port that did not open; say so as a failed flush.
        ReportError(kErrorSource, QStringLiteral("Device is not open"), operation);
        return;
    }
    if (!m_serialPort.clear(QSerialPort::Input) || !m_serialPort.clear(QSerialPort::Output))
        ReportError(kErrorSource, m_serialPort.errorString(), operation);
}

// Starts a non-blocking attempt and returns true. It returns false both while an attempt or a
// connection is in place and for an unusable port; callers check the state first, so they read
// false as the latter.
bool DeviceLink::Open_TCPIP_Port() {
    const PCHostRecord& record = m_context.settings;
    if (m_tcpConnecting || m_deviceSocket.state() == QAbstractSocket::ConnectedState)
        return false;

    // A port text that is not a usable port number stops here.
    bool ok = false;
    const QString portText = record.HOST_ETHPort.trimmed();
    const int port = portText.toInt(&ok);
    // " 8080 " is taken as 8080; "0", "70000" or "abc" are refused.
    if (!ok || port < 1 || port > 65535) {
        qCWarning(lcTransport) << "unusable TCP/IP port text" << record.HOST_ETHPort;
        m_context.messages.error(QStringLiteral(
            "Error assigning TCP/IP port data.\r\nIf this problem continues, please contact your "
            "software adminstarator."));
        return false;
    }
    // A socket still closing or looking up a host is dropped, so connectToHost starts from
    // Unconnected.
    if (m_deviceSocket.state() != QAbstractSocket::UnconnectedState)
        m_deviceSocket.abort();

    // Connects without holding up the event loop.
    m_tcpAddress = record.HOST_ETHIp.trimmed();
    m_tcpConnecting = true;
    qCInfo(lcTransport) << "connecting the host port to" << m_tcpAddress << port;
    // The timeout starts before connectToHost, so an attempt that fails at once is still bounded.
    m_connectTimeout.start();
    m_deviceSocket.connectToHost(m_tcpAddress, static_cast<quint16>(port));
    return true;
}

void DeviceLink::deviceSocketConnected() {
    // A connected signal after Close_TCPIP_Port dropped the attempt is ignored.
    if (!m_tcpConnecting)
        return;
    m_tcpConnecting = false;
    m_connectTimeout.stop();

    emit beep();
    m_tcpUp = true;
    // A connection made resets the backoff, so the next outage starts from the first pause.
    m_nextPause = m_firstPause;
    m_portOpen = true;
    Show_HostPort_Status(PortStatus::TcpConnected, 0, m_tcpAddress);
    qCInfo(lcTransport) << "host port connected to" << m_tcpAddress;
    linkUp(QStringLiteral("TCP/IP ") + m_tcpAddress);
    emit connectionChanged(true);
    startLink(DeviceTcp);
    emit tcpAttemptFinished(true);
}

// Reached from a socket error or the connect timeout while connecting. Clearing m_tcpConnecting
// first makes any later error or timeout for the same attempt a no-op. abort leaves the socket
// Unconnected for the retry.
void DeviceLink::tcpAttemptFailed(const QString& message) {
    m_tcpConnecting = false;
    m_connectTimeout.stop();
    m_deviceSocket.abort();
    // A failed attempt is said once per outage, then tried again quietly.
    if (!m_linkDownReported)
        ReportError(kErrorSource, message, QStringLiteral("Exception occured: IdTCPClient1.Connect()"));
    else
        qCDebug(lcTransport) << "reconnection to" << m_tcpAddress << "failed:" << message;
    // Reporting is checked before linkDown sets m_linkDownReported, so the first failure of an
    // outage is reported and later ones are only logged at debug level.
    Show_HostPort_Status(PortStatus::TcpFailed);
    linkDown(QStringLiteral("TCP/IP ") + m_tcpAddress);
    scheduleReconnect();
    emit tcpAttemptFinished(false);
}

// Pauses double up to m_longestPause: with a first pause P they run P, 2P, 4P and so on. A pause
// already counting down is kept, so a failure together with a disconnect neither schedules twice
// nor doubles twice.
void DeviceLink::scheduleReconnect() {
    if (!m_tcpWanted || m_reconnect.isActive())
        return;
    m_reconnect.start(m_nextPause);
    m_nextPause = std::min(m_nextPause * 2, m_longestPause);
}

void DeviceLink::Timer_ReconnectTimer() {
    // The link may have been closed on purpose, or connected, while the pause ran.
    if (!m_tcpWanted || m_tcpConnecting || m_deviceSocket.state() == QAbstractSocket::ConnectedState)
        return;
    // Open only fails here on the port text, which no retry can mend, so TCP stops being wanted.
    if (!Open_TCPIP_Port()) {
        m_tcpWanted = false;
        Show_HostPort_Status(PortStatus::TcpFailed);
    }
}

// linkDown and linkUp share m_linkDownReported. Each outage writes one down audit, and the
// matching restored audit comes only after it.
void DeviceLink::linkDown(const QString& what) {
    if (m_linkDownReported)
        return;
    m_linkDownReported = true;
    qCWarning(lcTransport).noquote() << "buffer device link down:" << what;
    m_context.audit.WriteAudit(AuditLinkDown, QStringLiteral("Buffer Device Link Down: ") + what);
}

void DeviceLink::linkUp(const QString& what) {
    if (!m_linkDownReported)
        return;
    m_linkDownReported = false;
    qCInfo(lcTransport).noquote() << "buffer device link back:" << what;
    m_context.audit.WriteAudit(AuditLinkUp, QStringLiteral("Buffer Device Link Restored: ") + what);
}

// m_tcpWanted is cleared before the close, so a disconnected signal during it switches the timers
// off without scheduling a reconnect. wasUp is taken before the close for the same reason.
void DeviceLink::stopTcp() {
    m_tcpWanted = false;
    m_reconnect.stop();
    const bool wasUp = m_tcpUp;
    Close_TCPIP_Port();
    if (wasUp) {
        m_tcpUp = false;
        m_portOpen = false;
        switchDeviceTimers(true, false);
        qCInfo(lcTransport) << "TCP/IP host port closed";
        emit connectionChanged(false);
    }
}

// The session reported the device silent.
void DeviceLink::Device_Silent() {
    if (m_tcpUp) {
        // The connection may be half dead (a device that restarted while no
        // packet reached us): make it again.
        qCWarning(lcTransport) << "buffer device silent on TCP/IP: connection made again";
        // abort may deliver disconnected at once and clear m_tcpUp; the check below then keeps the
        // teardown from running twice. m_tcpWanted stays set, so the teardown schedules a
        // reconnect.
        m_deviceSocket.abort();
        if (m_tcpUp)
            deviceSocketDisconnected();
        return;
    }
    if (m_serialPort.isOpen()) {
        qCWarning(lcTransport) << "buffer device silent on COM" << m_comNumber << ": link started again";
        // The same choice as Open_Serial_Port: USB only when its number alone is set. The port
        // stays open and only the session and timers restart.
        const int device =
            m_context.settings.USB_Port != 0 && m_context.settings.Host_Port == 0 ? DeviceUsb : DeviceSerial;
        startLink(device);
    }
}

// An error during an attempt fails that attempt. Otherwise it is only logged; a lost connection is
// handled through the disconnected signal.
void DeviceLink::deviceSocketError(QAbstractSocket::SocketError error) {
    if (m_tcpConnecting) {
        tcpAttemptFailed(m_deviceSocket.errorString());
        return;
    }
    // A read that waited in vain (the stop's last reads) says nothing about
    // the link: its silence is watched elsewhere.
    if (error == QAbstractSocket::SocketTimeoutError)
        return;
    qCWarning(lcTransport) << "host port TCP error" << error << m_deviceSocket.errorString();
}

void DeviceLink::deviceSocketConnectTimeout() {
    if (m_tcpConnecting)
        tcpAttemptFailed(QStringLiteral("Connect timed out."));
}

// Runs once per connection: m_tcpUp guards against the signal coming after stopTcp or
// Device_Silent already tore it down.
void DeviceLink::deviceSocketDisconnected() {
    if (!m_tcpUp)
        return;
    m_tcpUp = false;
    emit connectionChanged(false);
    // The link stops with the connection; it starts clean on the next one.
    m_portOpen = false;
    // Switching off the TCP set also stops the shared status and record polls until the next
    // startLink.
    switchDeviceTimers(true, false);
    // A close on purpose ends here; only a wanted link shows the failure and retries.
    if (!m_tcpWanted)
        return;
    Show_HostPort_Status(PortStatus::TcpFailed);
    linkDown(QStringLiteral("TCP/IP ") + m_tcpAddress + QStringLiteral(" connection closed"));
    scheduleReconnect();
}

// Other errors are left to the reads and writes; only errors that mean the device is gone close
// the port.
void DeviceLink::serialPortError(QSerialPort::SerialPortError error) {
    // A device that went away (a pulled adapter) shows here. The port is
    // closed once the error has been delivered, so that the USB watcher can
    // open it again when the adapter comes back.
    if (error != QSerialPort::ResourceError && error != QSerialPort::DeviceNotFoundError &&
        error != QSerialPort::PermissionError)
        return;
    if (!m_serialPort.isOpen())
        return;
    qCWarning(lcTransport) << "host port COM" << m_comNumber << "failed:" << m_serialPort.errorString();
    // Deferred with a zero-delay timer, so the close runs after this error signal has returned,
    // not inside it.
    QTimer::singleShot(0, this, &DeviceLink::serialFailed);
}

void DeviceLink::serialFailed() {
    // Checked again: the port may have been closed between the error and this call.
    if (!m_serialPort.isOpen())
        return;
    const int number = m_comNumber;
    Close_Serial_Port();
    // Close_Serial_Port leaves these alone when the port is already gone.
    m_portOpen = false;
    switchDeviceTimers(false, false);
    Show_HostPort_Status(PortStatus::None);
    linkDown(QStringLiteral("COM%1 failed").arg(number));
}

// The session is restarted before anything is queued, so the two requests go into the fresh
// session and not behind frames of the old link.
void DeviceLink::startLink(int commDevice) {
    Restart_Orvel_Link();
    if (commDevice == DeviceTcp)
        switchDeviceTimers(true, true);
    else
        switchDeviceTimers(false, true);
    // The requests a new link opens with: the device's settings, then its status.
    Queue_Orvel_Command(OrvelSession::Build_Orvel_Settings_Request());
    Queue_Orvel_Command(OrvelSession::Build_Orvel_Status_Request());
}

// ---------------------------------------------------------------------------
// Closing

void DeviceLink::drainForStop(std::chrono::milliseconds limit, std::chrono::milliseconds poll) {
    QDeadlineTimer deadline(limit);
    while (!deadline.hasExpired()) {
        bool more = false;
        if (m_deviceSocket.state() == QAbstractSocket::ConnectedState)
            more |= m_deviceSocket.waitForReadyRead(static_cast<int>(poll.count()));
        if (m_serialPort.isOpen())
            more |= m_serialPort.waitForReadyRead(static_cast<int>(poll.count()));
        receiveTick();
        more |= m_deviceSocket.bytesAvailable() > 0 ||
                (m_serialPort.isOpen() && m_serialPort.bytesAvailable() > 0) ||
                m_session.snapshot().receivedBytes > 0;
        if (!more)
            break;
    }
}

// Both transports close. The serial port goes first.
void DeviceLink::close() {
    Close_Serial_Port();
    Close_TCPIP_Port();
}

// Does nothing without a number or an open port. m_comNumber is kept, so a later open with both or
// neither port number reopens the same COM port.
void DeviceLink::Close_Serial_Port() {
    if (m_comNumber == 0 || !m_serialPort.isOpen())
        return;
    // Errors while flushing and closing are of no consequence here.
    m_serialPort.clear(QSerialPort::Input);
    m_serialPort.clear(QSerialPort::Output);
    m_serialPort.close();
    emit connectionChanged(false);
    try {
        m_portOpen = false;
        Show_HostPort_Status(PortStatus::None);
        switchDeviceTimers(false, false);
        qCInfo(lcTransport) << "host port COM" << m_comNumber << "closed";
    } catch (const std::exception& e) {
        qCWarning(lcTransport) << "closing the host port:" << e.what();
        m_context.messages.error(QStringLiteral("Error closing com port!"));
    }
}

// Does not touch m_tcpUp or the timers: callers and the disconnected handler do that.
void DeviceLink::Close_TCPIP_Port() {
    // Closed on purpose: not made again.
    m_tcpWanted = false;
    m_reconnect.stop();
    try {
        if (m_tcpConnecting) {
            // An attempt still under way is dropped: nothing follows it.
            m_tcpConnecting = false;
            m_connectTimeout.stop();
            m_deviceSocket.abort();
        } else if (m_deviceSocket.state() == QAbstractSocket::ConnectedState) {
            // disconnectFromHost may wait for pending writes; a socket that is not Unconnected at
            // once is aborted so that the close is immediate.
            m_deviceSocket.disconnectFromHost();
            if (m_deviceSocket.state() != QAbstractSocket::UnconnectedState)
                m_deviceSocket.abort();
        }
    } catch (const std::exception& e) {
        ReportError(kErrorSource, QString::fromLocal8Bit(e.what()),
                    QStringLiteral("Exception occured: IdTCPClient1.Disconnect()"));
    }
}

// ---------------------------------------------------------------------------
// Status panel and timers

void DeviceLink::Show_HostPort_Status(PortStatus status, int number, const QString& address) {
    QString text;
    switch (status) {
    case PortStatus::None:
        text = QStringLiteral("None");
        break;
    case PortStatus::SerialOpen:
        text = QStringLiteral("HostPort == ") + QString::number(number);
        break;
    case PortStatus::TcpFailed:
        text = QStringLiteral("TCP/IP: ???");
        break;
    case PortStatus::TcpConnected:
        text = QStringLiteral("TCP/IP: ") + address;
        break;
    }
    m_context.view.setPanel(Panel::HostPort, text);
}

// ---------------------------------------------------------------------------
// Port probing and the USB adapter's number

QString DeviceLink::ComPortProbeName(int comNumber) {
    if (comNumber < 10)
        return QStringLiteral("Com%1:").arg(comNumber);
    return QStringLiteral("\\\\.\\Com%1").arg(comNumber);
}

// The name may be a probe name, a bare number such as "7" (both turned into device paths by the
// port map), or a device path. The port counts as available only if a probe port opens and closes
// on it.
bool DeviceLink::ComPort_Available(const QString& name) const {
    try {
        static const QRegularExpression probeName(QStringLiteral("^(?:\\\\\\\\\\.\\\\)?com(\\d{1,3}):?$"),
                                                  QRegularExpression::CaseInsensitiveOption);
        static const QRegularExpression bareNumber(QStringLiteral("^\\d{1,3}$"));
        QString device;
        const QString trimmed = name.trimmed();
        if (const auto m = probeName.match(trimmed); m.hasMatch())
            device = m_portMap.devicePath(m.captured(1).toInt());
        else if (bareNumber.match(trimmed).hasMatch())
            device = m_portMap.devicePath(trimmed.toInt());
        else
            device = trimmed;
        if (device.isEmpty())
            return false;

        // Our own port is in use, whoever else could open it too.
        if (m_serialPort.isOpen() && resolvedPath(m_serialPort.portName()) == resolvedPath(device))
            return false;

        QSerialPort probe;
        probe.setPortName(device);
        if (!probe.open(QIODevice::ReadWrite))
            return false;
        probe.close();
        return true;
    } catch (const std::exception& e) {
        ReportError(kErrorSource, QString::fromLocal8Bit(e.what()),
                    QStringLiteral("ComPort Available Enumerate Failed"));
        return false;
    }
}

// "USB Serial Port (COM7)" gives "7)", cut at the parenthesis to "7", so 7. Text without "COM"
// gives 0 silently; "COMx" gives 0 with a warning. Nine digits at most cannot overflow an int.
void DeviceLink::Note_USB_ComNumber(const QString& friendlyName) {
    const qsizetype at = friendlyName.indexOf(QLatin1String("COM"), 0, Qt::CaseSensitive);
    if (at < 0) {
        m_usbComNumber = 0;
        return;
    }
    QString digits = friendlyName.mid(at + 3);
    const qsizetype end = digits.indexOf(QLatin1Char(')'));
    if (end >= 0)
        digits.truncate(end);
    // Only a plain decimal number counts; anything else keeps no number.
    static const QRegularExpression decimal(QStringLiteral("^\\d{1,9}$"));
    m_usbComNumber = decimal.match(digits).hasMatch() ? digits.toInt() : 0;
    if (m_usbComNumber == 0 && !digits.isEmpty())
        qCWarning(lcTransport) << "no COM number in the adapter's name" << friendlyName;
}

void DeviceLink::Clear_USB_ComNumber() {
    m_usbComNumber = 0;
}

// ---- Ports ------------------------------------------------------------------

void DeviceLink::setSerialPort(OrvelPort* port) {
    m_serialOverride = port;
}
void DeviceLink::setTcpPort(OrvelPort* port) {
    m_tcpOverride = port;
}
// m_transport is set by useTransport when switchDeviceTimers switches a set on.
OrvelPort* DeviceLink::port() {
    if (m_transport == OrvelTransport::Tcp)
        return m_tcpOverride ? m_tcpOverride : &m_tcpSide;
    return m_serialOverride ? m_serialOverride : &m_serialSide;
}

// ---- Receive ----------------------------------------------------------------

qint64 DeviceLink::takeFromPort(OrvelPort* from) {
    if (!from)
        return 0;
    // Only what fits: the rest waits in the port's own buffer for the next pass.
    const qint64 want = std::min<qint64>(from->bytesAvailable(), m_session.receiveRoom());
    if (want <= 0)
        return 0;
    QByteArray bytes(want, Qt::Uninitialized);
    const qint64 got = from->read(bytes.data(), want);
    if (got < 0) {
        ReportError(kErrorSource, from->errorString(),
                    m_transport == OrvelTransport::Tcp ? QStringLiteral("IdTelnet1DataAvailable Exception ?")
                                                       : QStringLiteral("TriggerAvail Exception ?"));
        return 0;
    }
    bytes.truncate(got);
    m_session.feed(bytes);
    return got;
}

// tick is true only from the unpack timer. Reads are capped at MaxPassesPerRead, so a flood cannot
// hold the event loop. The session may then ask for more records, and a frame it builds is sent at
// once.
void DeviceLink::receive(bool tick) {
    OrvelPort* from = port();
    CallRecordStore& records = m_context.records;
    // The records cut from these bytes are committed together, before this
    // returns: a record is on disk as soon as its last byte has come in.
    records.beginCaptureBatch();
    qint64 got = takeFromPort(from);
    // A pass without new bytes counts towards giving up a frame cut short,
    // so only the unpack tick makes one.
    if (got > 0 || tick)
        m_session.unpackTick();
    // More than the ring holds came at once: the rest in further passes.
    for (int round = 1; got > 0 && round < MaxPassesPerRead && from && from->bytesAvailable() > 0; ++round) {
        got = takeFromPort(from);
        if (got > 0)
            m_session.unpackTick();
    }
    records.endCaptureBatch();
    // Records are asked for only while the store accepts more; the cloud flag is passed to the
    // session with it.
    if (!m_fetchStopped && m_session.fetchOnward(records.acceptsMore(), m_context.cloud.Tevrin_Cloud))
        sendOutgoing();
    pace();
}

// Not a tick: a readyRead that finds no room or bytes does not age a frame cut short.
void DeviceLink::portDataAvailable() {
    receive(false);
}

void DeviceLink::receiveTick() {
    // Bytes that did not fit when they arrived come in now.
    receive(true);
    OrvelPort* from = port();
    // Both receive timers rest only when the session is idle and the port holds nothing; bytes
    // left unread keep them ticking.
    const bool atRest = m_session.receiveAtRest() && !(from && from->bytesAvailable() > 0);
    rest(m_unpackRxBuffer, atRest);
    rest(m_tcpUnpackRxBuffer, atRest);
}

// ---- Commands ---------------------------------------------------------------

bool DeviceLink::Queue_Orvel_Command(const QByteArray& frame) {
    const bool queued = m_session.Queue_Orvel_Command(frame);
    pace();
    return queued;
}

bool DeviceLink::Queue_Clear_Buffer() {
    const bool queued = m_session.Queue_Clear_Buffer();
    pace();
    return queued;
}

void DeviceLink::Restart_Orvel_Link() {
    m_session.Restart_Orvel_Link();
    // A new link may warn once more about a full output buffer.
    m_outBufferFullShown = false;
    pace();
}

// Membership in m_switchedOn, not the timer's running state, decides whether pace may start the
// timer.
void DeviceLink::Set_Buff_PollTimers(bool enabled) {
    for (QTimer* t : {&m_status, &m_getRecords}) {
        if (enabled)
            switchOn(*t);
        else
            switchOff(*t);
    }
    pace();
}

// ---- Timers at rest -----------------------------------------------------------

void DeviceLink::switchOn(QTimer& timer) {
    m_switchedOn.insert(&timer);
    if (!timer.isActive())
        timer.start();
}

void DeviceLink::switchOff(QTimer& timer) {
    m_switchedOn.remove(&timer);
    timer.stop();
}

void DeviceLink::rest(QTimer& timer, bool atRest) {
    if (atRest && timer.isActive())
        timer.stop();
}

// m_status is not in this list and is never rested, so it ticks the whole time it is switched on.
// A set switched off is skipped even when its machine has work.
void DeviceLink::pace() {
    // Wakes every timer switched on whose machine has work; a timer rests
    // only at its own tick (see rest()), so one switched on ticks at least
    // once.
    OrvelPort* from = port();
    const bool transmitWork = !m_session.transmitAtRest();
    const bool receiveWork = !m_session.receiveAtRest() || (from && from->bytesAvailable() > 0);
    const bool recordsWork = !m_session.recordsAtRest(m_context.cloud.Tevrin_Cloud);
    for (const auto& [timer, work] :
         {std::pair{&m_unpackTxCue, transmitWork}, std::pair{&m_tcpUnpackTxCue, transmitWork},
          std::pair{&m_unpackRxBuffer, receiveWork}, std::pair{&m_tcpUnpackRxBuffer, receiveWork},
          std::pair{&m_getRecords, recordsWork}})
        if (work && isSwitchedOn(*timer) && !timer->isActive())
            timer->start();
}

// Switching a set on also chooses the transport port() reads and writes. The two sets share
// m_status and m_getRecords, so switching either set off stops the polls.
void DeviceLink::switchDeviceTimers(bool tcp, bool on) {
    if (on)
        useTransport(tcp ? OrvelTransport::Tcp : OrvelTransport::Serial);
    const auto timers =
        tcp ? std::array<QTimer*, 4>{&m_tcpUnpackRxBuffer, &m_tcpUnpackTxCue, &m_getRecords, &m_status}
            : std::array<QTimer*, 4>{&m_unpackTxCue, &m_unpackRxBuffer, &m_status, &m_getRecords};
    for (QTimer* timer : timers) {
        if (!on)
            switchOff(*timer);
        else
            switchOn(*timer);
    }
}

// Stops everything that sends or polls. The receive timers keep running, so bytes still arriving
// are unpacked, as drainForStop needs.
void DeviceLink::stopAsking() {
    for (QTimer* t : {&m_status, &m_getRecords, &m_unpackTxCue, &m_tcpUnpackTxCue})
        switchOff(*t);
}

void DeviceLink::stopReceiveTimers() {
    switchOff(m_unpackRxBuffer);
    switchOff(m_tcpUnpackRxBuffer);
}

void DeviceLink::stopTimers() {
    stopAsking();
    stopReceiveTimers();
}

// ---- Transmit ---------------------------------------------------------------

void DeviceLink::transmitTick() {
    // True when the session has frames ready for the port.
    if (m_session.transmitTick())
        sendOutgoing();
    pace();
    rest(m_unpackTxCue, m_session.transmitAtRest());
    rest(m_tcpUnpackTxCue, m_session.transmitAtRest());
}

// Sends at most the port's write room; the rest stays in the session for the next tick. Nothing is
// taken while the port is closed.
void DeviceLink::sendOutgoing() {
    OrvelPort* to = port();
    if (!to || !to->isOpen())
        return;
    const bool serial = m_transport == OrvelTransport::Serial;
    const QByteArray chunk = m_session.takeOutgoing(to->writeRoom());
    if (!chunk.isEmpty() && !to->write(chunk))
        ReportError(kErrorSource, to->errorString(),
                    serial ? QStringLiteral("Send_TxBuffer_ComPort()")
                           : QStringLiteral("Send_TxBuffer_TCP()"));
    if (m_session.hasOutgoing()) {
        // No room left in the port: the rest goes out with the next drain.
        if (!m_outBufferFullShown && serial)
            m_context.messages.error(QStringLiteral("Error... No Space in ApdComPort1.OutBuffer Size."));
        m_outBufferFullShown = true;
    } else {
        m_outBufferFullShown = false;
    }
}

void DeviceLink::Timer_StatusTimer() {
    m_session.statusTick();
    pace();
}

// Rests once the session's record machine is idle; pace wakes it when there is work again.
void DeviceLink::Timer_GetRecordsTimer() {
    // While the platform is disabled nothing is fetched: the records stay in
    // the device until it is enabled again.
    m_session.recordTick(m_context.records.acceptsMore(), m_context.cloud.Tevrin_Cloud);
    pace();
    rest(m_getRecords, m_session.recordsAtRest(m_context.cloud.Tevrin_Cloud));
}

// ---- Records ----------------------------------------------------------------

void DeviceLink::storeDeviceRecord(const QByteArray& line) {
    if (m_context.recordTaken)
        m_context.recordTaken();
    CallRecordStore& records = m_context.records;
    if (m_context.cloud.Tevrin_Cloud) {
        records.Save_Record_CloudData(line);
        return;
    }
    // The fetch asks for nothing while the platform is disabled, so this is
    // a record that was on its way when the platform was switched off. The
    // device has let go of it: keep it.
    qCWarning(lcDeviceLink) << "record arrived while the platform is disabled; stored so that it is not lost";
    records.Save_Record_CloudData(line);
}
