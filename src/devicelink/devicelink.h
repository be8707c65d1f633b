#pragma once

#include "devicelink/orvelport.h"
#include "devicelink/orvelsession.h"
#include "devicelink/portmap.h"

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QSet>
#include <QTcpSocket>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>

class AuditTrail;
class CallRecordStore;
class Clock;
class OperatorMessages;
class StatusView;
struct CloudSettings;
struct PCHostRecord;

// The two kinds of port the device link can work with.
enum class OrvelTransport { Serial, Tcp };

// What the buffer device link works with, and nothing more.
struct DeviceLinkContext {
    CallRecordStore& records;
    const Clock& clock;
    StatusView& view;
    OperatorMessages& messages;
    AuditTrail& audit;
    // The host settings in force: which port, its numbers and line settings.
    const PCHostRecord& settings;
    // Tevrin_Cloud says whether records are fetched at all.
    const CloudSettings& cloud;
    // The tevrin.ini that maps COM numbers to devices.
    QString settingsFile;
    // A record was taken from the device (the status monitor's count).
    std::function<void()> recordTaken;
};

// What the device link's port is doing, as a value.
struct DeviceLinkSnapshot {
    // A port is open for the link: a serial port opened or a TCP connection
    // made, and not closed since (a serial port that failed to open again
    // leaves it as it was).
    bool portOpen = false;
    // The transport the link works with.
    OrvelTransport transport = OrvelTransport::Serial;
    // Serial: the port is open, its COM number (the last applied; 0: none
    // yet), its device and line settings.
    bool serialOpen = false;
    int comNumber = 0;
    QString serialPortName;
    qint32 baudRate = 0;
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;
    QSerialPort::FlowControl flowControl = QSerialPort::NoFlowControl;
    // TCP/IP: the connection's state, the address tried, the peer's port, an
    // attempt under way, a reconnection scheduled.
    QAbstractSocket::SocketState tcpState = QAbstractSocket::UnconnectedState;
    QString address;
    quint16 peerPort = 0;
    bool tcpConnecting = false;
    bool reconnectPending = false;
    // The COM number of the buffer device's USB adapter (0: none present).
    int usbComNumber = 0;
};

// The link to the buffer device: its port (a serial COM port, the COM port of
// the device's USB-to-serial adapter, or a TCP/IP connection), the ORVEL
// session fed bytes and time, and the timers that pace it.
//
// Opening a port starts the session: the command queue is emptied, the
// machines are reset, the transport's timers start and the settings and
// status requests are queued. A TCP connection is made without blocking the
// event loop; the session starts when the connection is up.
//
// Everything runs on the thread of the collector. Each timer handler does one
// tick, so tests drive the machines tick by tick.
class DeviceLink : public QObject {
    Q_OBJECT
public:
    // Comm_Device codes.
    static constexpr int DeviceNone = 0;
    static constexpr int DeviceSerial = 1;
    static constexpr int DeviceUsb = 2;
    static constexpr int DeviceTcp = 3;

    // How long a TCP connection attempt may take before it counts as failed.
    static constexpr std::chrono::milliseconds DefaultConnectTimeout{15000};
    // While TCP/IP is the chosen port, a lost or refused connection is tried
    // again after a pause that doubles from the first to the longest.
    static constexpr std::chrono::milliseconds FirstReconnectPause{2000};
    static constexpr std::chrono::milliseconds LongestReconnectPause{60000};

    // Audit entries of the buffer device link going down and coming back.
    static constexpr int AuditLinkDown = 730;
    static constexpr int AuditLinkUp = 731;

    // Unpack passes over the ring after a read, at most this many per read
    // event.
    static constexpr int MaxPassesPerRead = 8;

    explicit DeviceLink(const DeviceLinkContext& context);
    ~DeviceLink() override;

    OrvelSession& session() { return m_session; }
    const OrvelSession& session() const { return m_session; }
    DeviceLinkSnapshot snapshot() const;

    // ---- Settings ----------------------------------------------------------
    // Opens the port that the settings in force name (start-up).
    void open();
    // Puts the settings in force to work, given those in force before: the
    // port is opened, reopened or closed as Comm_Device says. A port that is
    // open with the settings it already had is left as it is.
    void applySettings(const PCHostRecord& previous);

    // Opens the transport that the device code names (1 or 2 serial/USB,
    // 3 TCP/IP) when the protocol layer is 0. A TCP attempt finishes later:
    // tcpAttemptFinished() tells when.
    void Open_Host_Port(int transport, int commDevice);
    void Close_Serial_Port();
    // Disconnects the client (and drops an attempt in progress).
    void Close_TCPIP_Port();

    void setConnectTimeout(std::chrono::milliseconds timeout) { m_connectTimeout.setInterval(timeout); }
    void setReconnectPauses(std::chrono::milliseconds first, std::chrono::milliseconds longest) {
        m_firstPause = first;
        m_longestPause = longest;
    }

    // ---- Stop --------------------------------------------------------------
    // The polls and both transmit timers stop, so that nothing new is asked
    // of the device; the unpack timers go on for the answer still to come
    // until stopReceiveTimers().
    void stopAsking();
    // No record is asked for any more, not even the next one of a round that
    // runs, so the device hands out nothing that could not be kept.
    void stopFetching() { m_fetchStopped = true; }
    void stopReceiveTimers();
    void stopTimers();
    // Whatever the device has sent is unpacked and stored: bytes still in the
    // system's buffers are read into the port, the port into the ring, and
    // the ring into frames, until all are empty or the limit is reached (poll:
    // how long a read waits for more bytes before the port counts as empty).
    void drainForStop(std::chrono::milliseconds limit, std::chrono::milliseconds poll);
    // Closes whichever port is open.
    void close();

    // ---- Port probing and the USB adapter's number -------------------------
    // Whether a COM port can be opened now. name: "Com3:" or "\\.\Com12" (as
    // the port lists build them), a bare COM number, or a device path. A port
    // that this collector holds open is not available.
    bool ComPort_Available(const QString& name) const;
    // The name the port lists probe for a COM number: "Com" + n + ":" below
    // 10, "\\.\Com" + n from 10 on.
    static QString ComPortProbeName(int comNumber);
    // The USB watcher's adapter: the number in "...(COMn)"; 0 when the name
    // has no "COM" or no number follows it.
    void Note_USB_ComNumber(const QString& friendlyName);
    void Clear_USB_ComNumber();
    const PortMap& portMap() const { return m_portMap; }
    // The serial port's descriptor while it is open (-1 otherwise).
    qintptr serialDescriptor() const { return m_serialPort.isOpen() ? m_serialPort.handle() : -1; }

    // ---- Ports seen by the session -----------------------------------------
    // The link reads from and writes to its serial port or TCP client,
    // whichever is in use, through these. A test may put its own port in
    // place (nullptr goes back to the link's own).
    void setSerialPort(OrvelPort* port);
    void setTcpPort(OrvelPort* port);
    // Which of the two the link works with; switching a transport's timers
    // on chooses it.
    void useTransport(OrvelTransport transport) { m_transport = transport; }

    // ---- Receive -----------------------------------------------------------
    // The producer (readyRead of the serial port or of the TCP client): moves
    // the bytes waiting in the port into the session's ring, as many as fit,
    // and unpacks them at once, so a record is stored as soon as its bytes
    // are in; what does not fit stays in the port for the next pass. While a
    // fetch round runs, the next request goes out from here too.
    void portDataAvailable();
    // The unpack pass (Timer_Unpack_RxBuffer or Timer_TCPUnpack_RxBuffer,
    // 50 ms): bytes left in the port, and the pass that notices a frame cut
    // short.
    void receiveTick();

    // ---- Commands ----------------------------------------------------------
    bool Queue_Orvel_Command(const QByteArray& frame);
    bool Queue_Clear_Buffer();
    // A link (re)started on a port that has just opened (see the session's).
    void Restart_Orvel_Link();
    // Starts or stops the status poll and the record fetch timers.
    void Set_Buff_PollTimers(bool enabled);
    // Switches the timers of the serial (tcp false) or TCP/IP transport:
    // transmit, unpack, status poll and record fetch, each in the order the
    // logs show. Like an Enabled switch, switching on a running timer leaves
    // it running. Switching on chooses the transport.
    void switchDeviceTimers(bool tcp, bool on);

    // ---- Timers ------------------------------------------------------------
    // All created stopped: transmit and unpack of each transport (50 ms),
    // status poll (500 ms) and record fetch (85 ms). Both transports' timers
    // of a kind run the same handler.
    //
    // A timer switched on runs while its machine has work. The transmit,
    // unpack and record fetch timers rest while their machine is at rest (see
    // the session's transmitAtRest() and the others) and start again, with
    // their own interval, as soon as there is work: a command queued, bytes
    // arrived, a status reply announcing records. The status poll never
    // rests, so an idle link wakes for its polls and their answers only.
    bool isSwitchedOn(const QTimer& timer) const { return m_switchedOn.contains(&timer); }
    const QTimer& unpackTxCueTimer() const { return m_unpackTxCue; }
    const QTimer& unpackRxBufferTimer() const { return m_unpackRxBuffer; }
    const QTimer& statusTimer() const { return m_status; }
    const QTimer& getRecordsTimer() const { return m_getRecords; }
    const QTimer& tcpUnpackTxCueTimer() const { return m_tcpUnpackTxCue; }
    const QTimer& tcpUnpackRxBufferTimer() const { return m_tcpUnpackRxBuffer; }

    // ---- Transmit ----------------------------------------------------------
    // The transmit tick (Timer_Unpack_TxCue or Timer_TCPUnpack_TxCue, 50 ms),
    // draining to the open port.
    void transmitTick();
    // Puts what waits in the transmit buffer to the open port, as much as
    // it has room for.
    void sendOutgoing();
    // Status poll (500 ms) and record fetch (85 ms).
    void Timer_StatusTimer();
    void Timer_GetRecordsTimer();

signals:
    // A port opened: the operator hears the default beep.
    void beep();
    // A TCP attempt has ended, connected or not.
    void tcpAttemptFinished(bool connected);
    // The link to the buffer device came up (a serial port opened, a TCP
    // connection made) or went down, at the moment it happened.
    void connectionChanged(bool connected);

private:
    // What the HostPort panel shows.
    enum class PortStatus { None, SerialOpen, TcpFailed, TcpConnected };

    // ---- Port --------------------------------------------------------------
    bool Open_Serial_Port();
    bool Open_TCPIP_Port();
    void Show_HostPort_Status(PortStatus status, int number = 0, const QString& address = {});
    void deviceSocketConnected();
    void deviceSocketError(QAbstractSocket::SocketError error);
    void deviceSocketConnectTimeout();
    void deviceSocketDisconnected();
    void serialPortError(QSerialPort::SerialPortError error);
    void tcpAttemptFailed(const QString& message);
    void scheduleReconnect();
    void Timer_ReconnectTimer();
    // Stops TCP/IP as the chosen transport: no reconnection, client closed,
    // its link timers off.
    void stopTcp();
    void serialFailed();
    void linkDown(const QString& what);
    void linkUp(const QString& what);
    // The link answered nothing through all the sends of a command: a TCP
    // connection is dropped and made again; a serial link starts again.
    void Device_Silent();
    // What follows every successful opening.
    void startLink(int commDevice);
    bool applyLineSettings(int baud, int dataBits, int parity, int stopBits);
    void flushSerial();

    // ---- Session -----------------------------------------------------------
    void switchOn(QTimer& timer);
    void switchOff(QTimer& timer);
    // Starts each timer switched on whose machine has work.
    void pace();
    // At a timer's own tick: stops it when its machine is at rest.
    static void rest(QTimer& timer, bool atRest);
    qint64 takeFromPort(OrvelPort* port);
    void receive(bool tick);
    void storeDeviceRecord(const QByteArray& line);
    // The port of the transport in use.
    OrvelPort* port();

    DeviceLinkContext m_context;
    OrvelSession m_session;
    PortMap m_portMap;

    QSerialPort m_serialPort;
    QTcpSocket m_deviceSocket;
    SerialOrvelPort m_serialSide{m_serialPort};
    TcpOrvelPort m_tcpSide{m_deviceSocket};
    OrvelPort* m_serialOverride = nullptr;
    OrvelPort* m_tcpOverride = nullptr;
    OrvelTransport m_transport = OrvelTransport::Serial;

    bool m_portOpen = false;
    int m_comNumber = 0;
    int m_usbComNumber = 0;
    bool m_tcpConnecting = false;
    QString m_tcpAddress;
    QTimer m_connectTimeout;
    QTimer m_reconnect;
    std::chrono::milliseconds m_firstPause = FirstReconnectPause;
    std::chrono::milliseconds m_longestPause = LongestReconnectPause;
    std::chrono::milliseconds m_nextPause = FirstReconnectPause;
    // TCP/IP is the chosen port: it is kept connected.
    bool m_tcpWanted = false;
    bool m_tcpUp = false;
    // The link is down and that has been said once (log line, audit).
    bool m_linkDownReported = false;

    bool m_outBufferFullShown = false;
    bool m_fetchStopped = false;
    QTimer m_unpackTxCue;
    QTimer m_unpackRxBuffer;
    QTimer m_status;
    QTimer m_getRecords;
    QTimer m_tcpUnpackTxCue;
    QTimer m_tcpUnpackRxBuffer;
    QSet<const QTimer*> m_switchedOn;
};
