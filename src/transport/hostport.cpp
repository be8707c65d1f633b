/*
 * Drives the host port to the buffer device. It opens either the serial/USB-serial port or a
 * non-blocking TCP connection, closing the other first, and starts the device link through the
 * context's callbacks once the transport is up. The serial path applies the record's COM number
 * and line settings and opens at once; the TCP path starts an attempt whose outcome arrives later
 * through socket signals or a single-shot connect timeout. While TCP/IP stays wanted, failures and
 * drops schedule reconnections with a doubling pause. Link loss and return are logged and audited
 * once per outage, and the shared record's Host_PortOpen follows the port's state.
 */
#include "transport/hostport.h"

#include "core/logging.h"
#include "core/operatormessages.h"
#include "core/statusview.h"
#include "storage/audit.h"
#include "storage/records.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <array>
#include <exception>
#include <stdexcept>

namespace {

// Form name passed to ReportError for every error raised in this file.
const QString kForm = QStringLiteral("frmMain");

// Line-setting codes: the position of the item in the setup dialog's lists.
constexpr std::array<qint32, 9> kBaudRates = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};
// Data-bit code 3 selects Data8, and parity code 2 selects NoParity; baud code 3 gives 9600 and
// code 7 gives 115200.
constexpr std::array<QSerialPort::DataBits, 4> kDataBits = {QSerialPort::Data5, QSerialPort::Data6,
                                                            QSerialPort::Data7, QSerialPort::Data8};
constexpr std::array<QSerialPort::Parity, 5> kParities = {QSerialPort::EvenParity, QSerialPort::OddParity,
                                                          QSerialPort::NoParity, QSerialPort::MarkParity,
                                                          QSerialPort::SpaceParity};
// Only stop-bit codes 0 and 2 change the port; any other code, such as 1, leaves the stop bits as
// they were.
constexpr int kStopBitsOne = 0;
constexpr int kStopBitsTwo = 2;

// Valid codes run from 0 to size minus 1, so baud code 9 or -1 falls outside kBaudRates and that
// setting is skipped.
template <class Table> bool inTable(const Table& table, int code) {
    return code >= 0 && code < static_cast<int>(table.size());
}

// A setting the port would not take.
class SettingRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Canonical paths follow symbolic links, so two names for one device compare equal; a path that
// cannot be resolved yields an empty canonical path and is returned unchanged.
QString resolvedPath(const QString& path) {
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

} // namespace

// m_portMap reads m_ctx.settingsFile rather than context.settingsFile because the parameter has
// already been moved from; this works only because m_ctx is declared before m_portMap and so is
// initialised first.
HostPort::HostPort(HostPortContext context) : m_ctx(std::move(context)), m_portMap(m_ctx.settingsFile) {
    serialPort.setObjectName(QStringLiteral("ApdComPort1"));
    deviceSocket.setObjectName(QStringLiteral("IdTelnet1"));
    // Design settings of the serial port: 9600 baud, no port number yet.
    serialPort.setBaudRate(QSerialPort::Baud9600);

    // Started by Open_TCPIP_Port and stopped when the attempt connects, fails or is dropped; its
    // expiry counts as a failed attempt.
    m_connectTimeout.setObjectName(QStringLiteral("IdTelnet1_ConnectTimeout"));
    m_connectTimeout.setSingleShot(true);
    m_connectTimeout.setInterval(DefaultConnectTimeout);

    connect(&deviceSocket, &QTcpSocket::connected, this, &HostPort::deviceSocketConnected);
    connect(&deviceSocket, &QTcpSocket::errorOccurred, this, &HostPort::deviceSocketError);
    connect(&deviceSocket, &QTcpSocket::disconnected, this, &HostPort::deviceSocketDisconnected);
    connect(&m_connectTimeout, &QTimer::timeout, this, &HostPort::deviceSocketConnectTimeout);
    connect(&serialPort, &QSerialPort::errorOccurred, this, &HostPort::serialPortError);

    // Started only by scheduleReconnect, with the current pause as its interval.
    m_reconnect.setObjectName(QStringLiteral("Timer_HostPort_Reconnect"));
    m_reconnect.setSingleShot(true);
    connect(&m_reconnect, &QTimer::timeout, this, &HostPort::Timer_ReconnectTimer);
}

// Both timers are stopped and the socket's signals are cut before the members are torn down, so no
// timeout or socket signal raised during destruction reaches this object's handlers.
HostPort::~HostPort() {
    m_connectTimeout.stop();
    m_reconnect.stop();
    disconnect(&deviceSocket, nullptr, this, nullptr);
}

// ---------------------------------------------------------------------------
// Opening

void HostPort::Open_Host_Port(int transport, int commDevice) {
    // Only the ORVEL layer (0) is spoken; any other layer opens nothing.
    if (transport != 0)
        return;

    // A reference to the owner's record, so the Host_PortOpen flag set while opening is visible to
    // the owner.
    PCHostRecord& record = m_ctx.settings;
    switch (commDevice) {
    case DeviceSerial:
    case DeviceUsb:
        // One transport at a time.
        stopTcp();
        // A failed opening shows "None" on the status panel and starts no link.
        if (!Open_Serial_Port(record)) {
            Show_HostPort_Status(StatusNone);
            return;
        }
        startLink(commDevice);
        return;
    case DeviceTcp:
        // One transport at a time.
        Close_Serial_Port();
        // Set before the check below, so a connection already in place is also kept up by
        // reconnection if it drops later.
        m_tcpWanted = true;
        if (m_tcpConnecting || deviceSocket.state() == QAbstractSocket::ConnectedState) {
            // The connection (or the attempt) in place stays as it is.
            qCInfo(lcTransport) << "TCP/IP host port already"
                                << (m_tcpConnecting ? "connecting" : "connected") << "to" << m_tcpAddress
                                << "- left in place";
            return;
        }
        // A fresh open cancels any pending retry and resets the pause, so the next outage starts
        // again from the first pause.
        m_reconnect.stop();
        m_nextPause = m_firstPause;
        // Here false can only mean unusable port text, because the connected and connecting cases
        // returned above.
        if (!Open_TCPIP_Port(record)) {
            // A port text that is no port: nothing to try again.
            m_tcpWanted = false;
            Show_HostPort_Status(StatusTcpFailed);
        }
        // The rest follows when the connection is made (deviceSocketConnected).
        return;
    default:
        return;
    }
}

// Settings are applied in the order baud, data bits, stop bits, parity, and the first setter that
// fails returns false with the rest left untouched. For example, codes (3, 3, 0, 2) give 9600,
// Data8, OneStop and NoParity.
bool HostPort::applyLineSettings(int baud, int dataBits, int parity, int stopBits) {
    // A code outside its table leaves that setting as it is.
    if (inTable(kBaudRates, baud) && !serialPort.setBaudRate(kBaudRates[static_cast<size_t>(baud)]))
        return false;
    if (inTable(kDataBits, dataBits) && !serialPort.setDataBits(kDataBits[static_cast<size_t>(dataBits)]))
        return false;
    if (stopBits == kStopBitsOne && !serialPort.setStopBits(QSerialPort::OneStop))
        return false;
    if (stopBits == kStopBitsTwo && !serialPort.setStopBits(QSerialPort::TwoStop))
        return false;
    if (inTable(kParities, parity) && !serialPort.setParity(kParities[static_cast<size_t>(parity)]))
        return false;
    // Flow control is never set.
    return true;
}

bool HostPort::Open_Serial_Port(PCHostRecord& record) {
    bool opened = false;
    try {
        // A port that is open is closed first, without flushing.
        if (serialPort.isOpen())
            serialPort.close();

        // One of the two numbers names the port; with both or neither set the
        // port keeps the number and settings it had.
        int number = 0;
        int baud = -1, dataBits = -1, parity = -1, stopBits = -1;
        // Host_Port 4 with USB_Port 0 selects COM4 with the Host_ line settings. Host_Port 4 with
        // USB_Port 7 leaves number at 0, so the port reopens under the earlier m_apdComNumber and
        // keeps its old settings.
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
            // An empty path means the port map knows no device for this number; the throw lands in
            // the catch, which shows the operator message and returns false without flushing.
            const QString device = m_portMap.devicePath(number);
            if (device.isEmpty())
                throw SettingRefused("no device for COM" + std::to_string(number));
            serialPort.setPortName(device);
            // Recorded before the line settings are applied, so a refused setting still leaves the
            // new number and port name in place.
            m_apdComNumber = number;
            if (!applyLineSettings(baud, dataBits, parity, stopBits))
                throw SettingRefused(serialPort.errorString().toStdString());
        }

        // Still no number: nothing to open.
        if (m_apdComNumber != 0) {
            // On success the port beeps, marks the record open, shows the number, audits a
            // restored link only if an outage was reported, and announces the connection.
            if (serialPort.open(QIODevice::ReadWrite)) {
                opened = true;
                emit beep();
                record.Host_PortOpen = true;
                Show_HostPort_Status(StatusSerialOpen, m_apdComNumber);
                qCInfo(lcTransport) << "host port COM" << m_apdComNumber << "open on"
                                    << serialPort.portName();
                linkUp(QStringLiteral("COM%1").arg(m_apdComNumber));
                emit connectionChanged(true);
            } else {
                ReportError(kForm, serialPort.errorString(),
                            QStringLiteral("Exception occured: ApdComPort1.Open()"));
                m_ctx.view.setPanel(Panel::HostPort, QStringLiteral("HostPort: ???"));
            }
        }
    } catch (const std::exception& e) {
        // Reached for a missing device path or a refused line setting; the port is left closed.
        qCWarning(lcTransport) << "serial setting refused:" << e.what();
        m_ctx.messages.error(QStringLiteral(
            "Error assigning com port number.\r\nIf this problem continues, please contact your "
            "software adminstarator."));
        return false;
    }

    // Flushed after a failed opening too.
    if (m_apdComNumber != 0)
        flushSerial();
    return opened;
}

void HostPort::flushSerial() {
    const QString operation = QStringLiteral("Exception occured: ApdComPort1.Flush... In & Out Buffer");
    if (!serialPort.isOpen()) {
        // Nothing to flush on a port that did not open; say so as a failed flush.
        ReportError(kForm, QStringLiteral("Device is not open"), operation);
        return;
    }
    // The output buffer is cleared only if clearing the input succeeded, and either failure is
    // reported under the same operation text.
    if (!serialPort.clear(QSerialPort::Input) || !serialPort.clear(QSerialPort::Output))
        ReportError(kForm, serialPort.errorString(), operation);
}

bool HostPort::Open_TCPIP_Port(PCHostRecord& record) {
    if (m_tcpConnecting || deviceSocket.state() == QAbstractSocket::ConnectedState)
        return false;

    // A port text that is not a usable port number stops here.
    bool ok = false;
    // For example, " 10001 " trims to 10001 and passes, while "0", "70000" and "abc" are all
    // refused.
    const QString portText = record.HOST_ETHPort.trimmed();
    const int port = portText.toInt(&ok);
    if (!ok || port < 1 || port > 65535) {
        qCWarning(lcTransport) << "unusable TCP/IP port text" << record.HOST_ETHPort;
        m_ctx.messages.error(QStringLiteral(
            "Error assigning TCP/IP port data.\r\nIf this problem continues, please contact your "
            "software adminstarator."));
        return false;
    }
    // A socket still resolving or closing is aborted, so connectToHost starts from the unconnected
    // state.
    if (deviceSocket.state() != QAbstractSocket::UnconnectedState)
        deviceSocket.abort();

    // Connects without holding up the event loop.
    m_tcpAddress = record.HOST_ETHIp.trimmed();
    // Set before connectToHost, so any error signalled for this attempt is treated by
    // deviceSocketError as a failed attempt rather than a dropped link.
    m_tcpConnecting = true;
    qCInfo(lcTransport) << "connecting the host port to" << m_tcpAddress << port;
    m_connectTimeout.start();
    deviceSocket.connectToHost(m_tcpAddress, static_cast<quint16>(port));
    return true;
}

// A connected signal without a recorded attempt, such as one dropped by Close_TCPIP_Port, is
// ignored.
void HostPort::deviceSocketConnected() {
    if (!m_tcpConnecting)
        return;
    m_tcpConnecting = false;
    m_connectTimeout.stop();

    emit beep();
    m_tcpUp = true;
    // The pause is reset so a later outage starts again from the first pause.
    m_nextPause = m_firstPause;
    m_ctx.settings.Host_PortOpen = true;
    Show_HostPort_Status(StatusTcpConnected, 0, m_tcpAddress);
    qCInfo(lcTransport) << "host port connected to" << m_tcpAddress;
    linkUp(QStringLiteral("TCP/IP ") + m_tcpAddress);
    emit connectionChanged(true);
    // The link starts only after the status, the audit and connectionChanged are done, and
    // tcpAttemptFinished comes last.
    startLink(DeviceTcp);
    emit tcpAttemptFinished(true);
}

// The shared path for a socket error during an attempt and for the connect timeout.
void HostPort::tcpAttemptFailed(const QString& message) {
    m_tcpConnecting = false;
    m_connectTimeout.stop();
    deviceSocket.abort();
    // A failed attempt is said once per outage, then tried again quietly.
    if (!m_linkDownReported)
        ReportError(kForm, message, QStringLiteral("Exception occured: IdTCPClient1.Connect()"));
    else
        qCDebug(lcTransport) << "reconnection to" << m_tcpAddress << "failed:" << message;
    Show_HostPort_Status(StatusTcpFailed);
    // Called after the report above, so the first failure of an outage is both reported and
    // audited, while later failures only log at debug level.
    linkDown(QStringLiteral("TCP/IP ") + m_tcpAddress);
    // Schedules nothing once TCP/IP is no longer wanted.
    scheduleReconnect();
    emit tcpAttemptFinished(false);
}

// With pauses of 2000 and 60000 ms, retries wait 2000, 4000, 8000, 16000, 32000, then 60000 ms
// from then on. A timer that is already running is not restarted, so two failures close together
// double the pause only once.
void HostPort::scheduleReconnect() {
    if (!m_tcpWanted || m_reconnect.isActive())
        return;
    m_reconnect.start(m_nextPause);
    m_nextPause = std::min(m_nextPause * 2, m_longestPause);
}

// Returns if TCP/IP was deselected, an attempt started, or a connection came up while the timer
// ran.
void HostPort::Timer_ReconnectTimer() {
    if (!m_tcpWanted || m_tcpConnecting || deviceSocket.state() == QAbstractSocket::ConnectedState)
        return;
    // After the checks above, false can only mean unusable port text, so retrying stops.
    if (!Open_TCPIP_Port(m_ctx.settings)) {
        m_tcpWanted = false;
        Show_HostPort_Status(StatusTcpFailed);
    }
}

// Together with linkUp, m_linkDownReported makes each outage yield exactly one down entry (audit
// 730) and one restored entry (audit 731).
void HostPort::linkDown(const QString& what) {
    if (m_linkDownReported)
        return;
    m_linkDownReported = true;
    qCWarning(lcTransport).noquote() << "buffer device link down:" << what;
    m_ctx.audit.WriteAudit(AuditLinkDown, QStringLiteral("Buffer Device Link Down: ") + what);
}

void HostPort::linkUp(const QString& what) {
    if (!m_linkDownReported)
        return;
    m_linkDownReported = false;
    qCInfo(lcTransport).noquote() << "buffer device link back:" << what;
    m_ctx.audit.WriteAudit(AuditLinkUp, QStringLiteral("Buffer Device Link Restored: ") + what);
}

void HostPort::stopTcp() {
    // Cleared first, so the disconnected signal raised while closing schedules no reconnection.
    m_tcpWanted = false;
    m_reconnect.stop();
    // Captured before closing, since closing may run deviceSocketDisconnected, which clears
    // m_tcpUp.
    const bool wasUp = m_tcpUp;
    Close_TCPIP_Port();
    if (wasUp) {
        m_tcpUp = false;
        m_ctx.settings.Host_PortOpen = false;
        Set_TCPIP_LinkTimers(false);
        qCInfo(lcTransport) << "TCP/IP host port closed";
        emit connectionChanged(false);
    }
}

void HostPort::Device_Silent() {
    if (m_tcpUp) {
        // The connection may be half dead (a device that restarted while no
        // packet reached us): make it again.
        qCWarning(lcTransport) << "buffer device silent on TCP/IP: connection made again";
        deviceSocket.abort();
        // The abort can emit disconnected and already run deviceSocketDisconnected; the re-check
        // keeps it from running twice.
        if (m_tcpUp)
            deviceSocketDisconnected();
        return;
    }
    if (serialPort.isOpen()) {
        qCWarning(lcTransport) << "buffer device silent on COM" << m_apdComNumber << ": link started again";
        // USB only when just USB_Port is set; either code makes startLink switch on the serial
        // timers.
        const int device =
            m_ctx.settings.USB_Port != 0 && m_ctx.settings.Host_Port == 0 ? DeviceUsb : DeviceSerial;
        startLink(device);
    }
}

// During an attempt, any error ends that attempt, including a timeout.
void HostPort::deviceSocketError(QAbstractSocket::SocketError error) {
    if (m_tcpConnecting) {
        tcpAttemptFailed(deviceSocket.errorString());
        return;
    }
    // A read that waited in vain (the stop's last reads) says nothing about
    // the link: its silence is watched elsewhere.
    if (error == QAbstractSocket::SocketTimeoutError)
        return;
    qCWarning(lcTransport) << "host port TCP error" << error << deviceSocket.errorString();
}

void HostPort::deviceSocketConnectTimeout() {
    if (m_tcpConnecting)
        tcpAttemptFailed(QStringLiteral("Connect timed out."));
}

// Ignored unless a connection was up. After a deliberate close (not wanted), it stops once the
// link timers are off, with no status change or retry.
void HostPort::deviceSocketDisconnected() {
    if (!m_tcpUp)
        return;
    m_tcpUp = false;
    emit connectionChanged(false);
    // The link stops with the connection; it starts clean on the next one.
    m_ctx.settings.Host_PortOpen = false;
    Set_TCPIP_LinkTimers(false);
    if (!m_tcpWanted)
        return;
    Show_HostPort_Status(StatusTcpFailed);
    linkDown(QStringLiteral("TCP/IP ") + m_tcpAddress + QStringLiteral(" connection closed"));
    scheduleReconnect();
}

void HostPort::serialPortError(QSerialPort::SerialPortError error) {
    // A device that went away (a pulled adapter) shows here. The port is
    // closed once the error has been delivered, so that the USB watcher can
    // open it again when the adapter comes back.
    if (error != QSerialPort::ResourceError && error != QSerialPort::DeviceNotFoundError &&
        error != QSerialPort::PermissionError)
        return;
    // Errors on a port that is not open, such as a failed opening, are ignored.
    if (!serialPort.isOpen())
        return;
    qCWarning(lcTransport) << "host port COM" << m_apdComNumber << "failed:" << serialPort.errorString();
    QTimer::singleShot(0, this, &HostPort::serialFailed);
}

void HostPort::serialFailed() {
    // Checked again because the port may have closed between the error and this deferred call.
    if (!serialPort.isOpen())
        return;
    const int number = m_apdComNumber;
    Close_Serial_Port();
    // Close_Serial_Port leaves these alone when the port is already gone.
    m_ctx.settings.Host_PortOpen = false;
    Set_Serial_LinkTimers(false);
    Show_HostPort_Status(StatusNone);
    linkDown(QStringLiteral("COM%1 failed").arg(number));
}

// The link is restarted first, so the opening requests queued last are the first entries in the
// emptied command queue.
void HostPort::startLink(int commDevice) {
    m_ctx.restartLink();
    if (commDevice == DeviceTcp)
        Set_TCPIP_LinkTimers(true);
    else
        Set_Serial_LinkTimers(true);
    m_ctx.queueOpeningRequests();
}

// ---------------------------------------------------------------------------
// Closing

void HostPort::Close_Serial_Port() {
    // A port that never had a number or is not open returns at once, without emitting
    // connectionChanged.
    if (m_apdComNumber == 0 || !serialPort.isOpen())
        return;
    // Errors while flushing and closing are of no consequence here.
    serialPort.clear(QSerialPort::Input);
    serialPort.clear(QSerialPort::Output);
    serialPort.close();
    // Emitted before the record, status panel and timers are updated.
    emit connectionChanged(false);
    try {
        m_ctx.settings.Host_PortOpen = false;
        Show_HostPort_Status(StatusNone);
        Set_Serial_LinkTimers(false);
        qCInfo(lcTransport) << "host port COM" << m_apdComNumber << "closed";
    } catch (const std::exception& e) {
        qCWarning(lcTransport) << "closing the host port:" << e.what();
        m_ctx.messages.error(QStringLiteral("Error closing com port!"));
    }
}

bool HostPort::Close_TCPIP_Port() {
    // Closed on purpose: not made again.
    m_tcpWanted = false;
    m_reconnect.stop();
    try {
        if (m_tcpConnecting) {
            // An attempt still under way is dropped: nothing follows it.
            m_tcpConnecting = false;
            m_connectTimeout.stop();
            deviceSocket.abort();
        } else if (deviceSocket.state() == QAbstractSocket::ConnectedState) {
            // A socket still closing after disconnectFromHost, for example with writes pending, is
            // aborted so that closing ends here.
            deviceSocket.disconnectFromHost();
            if (deviceSocket.state() != QAbstractSocket::UnconnectedState)
                deviceSocket.abort();
        }
    } catch (const std::exception& e) {
        ReportError(kForm, QString::fromLocal8Bit(e.what()),
                    QStringLiteral("Exception occured: IdTCPClient1.Disconnect()"));
    }
    return false;
}

// ---------------------------------------------------------------------------
// Status panel and timers

void HostPort::Show_HostPort_Status(int kind, int number, const QString& address) {
    // For example, StatusSerialOpen with number 4 shows "HostPort == 4"; an unknown kind leaves
    // the panel unchanged.
    QString text;
    switch (kind) {
    case StatusNone:
        text = QStringLiteral("None");
        break;
    case StatusSerialOpen:
        text = QStringLiteral("HostPort == ") + QString::number(number);
        break;
    case StatusTcpFailed:
        text = QStringLiteral("TCP/IP: ???");
        break;
    case StatusTcpConnected:
        text = QStringLiteral("TCP/IP: ") + address;
        break;
    default:
        return;
    }
    m_ctx.view.setPanel(Panel::HostPort, text);
}

// ---------------------------------------------------------------------------
// Port probing and the USB adapter's number

QString HostPort::ComPortProbeName(int comNumber) {
    if (comNumber < 10)
        return QStringLiteral("Com%1:").arg(comNumber);
    return QStringLiteral("\\\\.\\Com%1").arg(comNumber);
}

bool HostPort::ComPort_Available(const QString& name) {
    try {
        // Matches "Com3:", "COM3" or "\\.\Com12" regardless of case, with one to three digits, and
        // maps the captured number through the port map; "7" maps COM7, and any other text such as
        // "/dev/ttyS0" is used as a path.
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
        if (serialPort.isOpen() && resolvedPath(serialPort.portName()) == resolvedPath(device))
            return false;

        // The probe is opened and closed at once; a port that is busy, missing or denied counts as
        // unavailable.
        QSerialPort probe;
        probe.setPortName(device);
        if (!probe.open(QIODevice::ReadWrite))
            return false;
        probe.close();
        return true;
    } catch (const std::exception& e) {
        ReportError(kForm, QString::fromLocal8Bit(e.what()),
                    QStringLiteral("ComPort Available Enumerate Failed"));
        return false;
    }
}

void HostPort::Note_USB_ComNumber(const QString& friendlyName) {
    // Only the first, case-sensitive "COM" is examined: "USB Serial Port (COM5)" leaves "5)",
    // which is cut at ")" to give 5, while "com5" gives 0.
    const qsizetype at = friendlyName.indexOf(QLatin1String("COM"), 0, Qt::CaseSensitive);
    if (at < 0) {
        USB_ComNumber = 0;
        return;
    }
    QString digits = friendlyName.mid(at + 3);
    const qsizetype close = digits.indexOf(QLatin1Char(')'));
    if (close >= 0)
        digits.truncate(close);
    // Only a plain decimal number counts; anything else keeps no number.
    static const QRegularExpression decimal(QStringLiteral("^\\d{1,9}$"));
    USB_ComNumber = decimal.match(digits).hasMatch() ? digits.toInt() : 0;
    // The warning appears only when text followed "COM" but was not a number, such as "(COMx)"; a
    // name ending in "COM" gives 0 silently.
    if (USB_ComNumber == 0 && !digits.isEmpty())
        qCWarning(lcTransport) << "no COM number in the adapter's name" << friendlyName;
}

void HostPort::Clear_USB_ComNumber() {
    USB_ComNumber = 0;
}
