#pragma once

#include "transport/portmap.h"

#include <QObject>
#include <QSerialPort>
#include <QTcpSocket>
#include <QTimer>
#include <chrono>
#include <functional>

class AuditTrail;
class OperatorMessages;
class StatusView;
struct PCHostRecord;

// What the host port works with, and nothing more.
struct HostPortContext {
    StatusView& view;
    OperatorMessages& messages;
    AuditTrail& audit;
    // The owner's host settings record: the port reads its numbers and line
    // settings and keeps Host_PortOpen up to date.
    PCHostRecord& settings;
    // The tevrin.ini that maps COM numbers to devices.
    QString settingsFile;
    // Starts the device link afresh: empties its command queue and resets
    // its machines.
    std::function<void()> restartLink;
    // Queues the requests a new link opens with: the device's settings,
    // then its status.
    std::function<void()> queueOpeningRequests;
    // Switches the device link's timers for the serial (tcp false) or TCP/IP
    // (tcp true) transport: switching on a running timer leaves it running.
    // The device link owns them; the owner wires this to it.
    std::function<void(bool tcp, bool on)> switchDeviceTimers;
};

// The host port to the buffer device: a serial COM port, the COM port of the
// device's USB-to-serial adapter, or a TCP/IP connection to the device.
//
// Opening a port starts the ORVEL link: the command queue is emptied, the
// link's machines are reset, the transport's timers start and the settings
// and status requests are queued. A TCP connection is made without blocking
// the event loop; the link starts when the connection is up.
class HostPort : public QObject {
    Q_OBJECT
public:
    // Kinds of Show_HostPort_Status.
    enum StatusKind { StatusNone = 0, StatusSerialOpen = 1, StatusTcpFailed = 2, StatusTcpConnected = 3 };

    // Comm_Device codes.
    static constexpr int DeviceNone = 0;
    static constexpr int DeviceSerial = 1;
    static constexpr int DeviceUsb = 2;
    static constexpr int DeviceTcp = 3;

    // How long a TCP connection attempt may take before it counts as failed.
    static constexpr std::chrono::milliseconds DefaultConnectTimeout{15000};
    // While TCP/IP is the chosen host port, a lost or refused connection is
    // tried again after a pause that doubles from the first to the longest.
    static constexpr std::chrono::milliseconds FirstReconnectPause{2000};
    static constexpr std::chrono::milliseconds LongestReconnectPause{60000};

    // Audit entries of the buffer device link going down and coming back.
    static constexpr int AuditLinkDown = 730;
    static constexpr int AuditLinkUp = 731;

    explicit HostPort(HostPortContext context);
    ~HostPort() override;

    // Opens the transport that the device code names (1 or 2 serial/USB,
    // 3 TCP/IP) when the protocol layer is 0. A TCP attempt finishes later:
    // tcpAttemptFinished() tells when.
    void Open_Host_Port(int transport, int commDevice);
    // Applies the COM number and line settings that the record names to
    // serialPort and opens it; true when it opened.
    bool Open_Serial_Port(PCHostRecord& record);
    // Starts connecting deviceSocket to HOST_ETHIp:HOST_ETHPort; true when the
    // attempt is under way. An attempt while the client is connected or
    // connecting leaves that connection alone and returns false.
    bool Open_TCPIP_Port(PCHostRecord& record);
    void Close_Serial_Port();
    // Disconnects the client (and drops an attempt in progress); always false.
    bool Close_TCPIP_Port();

    void Show_HostPort_Status(int kind, int number = 0, const QString& address = {});
    // The device link's timers of the serial transport (Timer_Unpack_TxCue,
    // Timer_Unpack_RxBuffer, Timer_Status, Timer_GetRecords).
    void Set_Serial_LinkTimers(bool on) { m_ctx.switchDeviceTimers(false, on); }
    // The device link's timers of the TCP/IP transport (Timer_TCPUnpack_RxBuffer,
    // Timer_TCPUnpack_TxCue, Timer_GetRecords, Timer_Status).
    void Set_TCPIP_LinkTimers(bool on) { m_ctx.switchDeviceTimers(true, on); }

    // Whether a COM port can be opened now. name: "Com3:" or "\\.\Com12" (as
    // the port lists build them), a bare COM number, or a device path. A port
    // that this collector holds open is not available.
    bool ComPort_Available(const QString& name);
    // The name the port lists probe for a COM number: "Com" + n + ":" below
    // 10, "\\.\Com" + n from 10 on.
    static QString ComPortProbeName(int comNumber);

    // The USB watcher's adapter: the number in "...(COMn)"; 0 when the name
    // has no "COM" or no number follows it.
    void Note_USB_ComNumber(const QString& friendlyName);
    void Clear_USB_ComNumber();
    int USB_ComNumber = 0;

    // The COM number last applied to serialPort (0: none yet).
    int apdComNumber() const { return m_apdComNumber; }
    const PortMap& portMap() const { return m_portMap; }
    // A TCP attempt is under way.
    bool tcpConnecting() const { return m_tcpConnecting; }
    void setConnectTimeout(std::chrono::milliseconds timeout) { m_connectTimeout.setInterval(timeout); }
    void setReconnectPauses(std::chrono::milliseconds first, std::chrono::milliseconds longest) {
        m_firstPause = first;
        m_longestPause = longest;
    }
    // A reconnection is scheduled (TCP/IP chosen, not connected).
    bool reconnectPending() const { return m_reconnect.isActive(); }
    // The link answered nothing through all the sends of a command: a TCP
    // connection is dropped and made again; a serial link starts again.
    void Device_Silent();

    // The serial (or USB-serial) port and the TCP client to the buffer device.
    // The link's producers read from them and its drains write to them.
    QSerialPort serialPort;
    QTcpSocket deviceSocket;

signals:
    // A port opened: the operator hears the default beep.
    void beep();
    // A TCP attempt has ended, connected or not.
    void tcpAttemptFinished(bool connected);
    // The link to the buffer device came up (a serial port opened, a TCP
    // connection made) or went down, at the moment it happened.
    void connectionChanged(bool connected);

private:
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
    // What follows every successful opening.
    void startLink(int commDevice);
    bool applyLineSettings(int baud, int dataBits, int parity, int stopBits);
    void flushSerial();

    HostPortContext m_ctx;
    PortMap m_portMap;
    int m_apdComNumber = 0;
    bool m_tcpConnecting = false;
    QString m_tcpAddress;
    QTimer m_connectTimeout;
    QTimer m_reconnect;
    std::chrono::milliseconds m_firstPause = FirstReconnectPause;
    std::chrono::milliseconds m_longestPause = LongestReconnectPause;
    std::chrono::milliseconds m_nextPause = FirstReconnectPause;
    // TCP/IP is the chosen host port: it is kept connected.
    bool m_tcpWanted = false;
    bool m_tcpUp = false;
    // The link is down and that has been said once (log line, audit).
    bool m_linkDownReported = false;
};
