#pragma once

#include "devicelink/orvelport.h"
#include "devicelink/orvelsession.h"

#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <functional>
#include <memory>

class AuditTrail;
class CallRecordStore;
class Clock;
class OperatorMessages;
class QSerialPort;
class QTcpSocket;
class StatusView;
struct CloudSettings;

// The two kinds of host port the device link can work with.
enum class OrvelTransport { Serial, Tcp };

// What the buffer device link works with, and nothing more.
struct OrvelLinkContext {
    QSerialPort& serial; // the host port's serialPort
    QTcpSocket& tcp;     // the host port's deviceSocket
    CallRecordStore& records;
    const Clock& clock;
    StatusView& view;
    OperatorMessages& messages;
    AuditTrail& audit;
    // Tevrin_Cloud says whether records are fetched at all.
    const CloudSettings& cloud;
    // A record was taken from the device (the status monitor's count).
    std::function<void()> recordTaken;
};

// The ORVEL link to the buffer device: the Qt side of an OrvelSession. It
// moves bytes between the host port's serial port or TCP client and the
// session, turns each timer's timeout into the session's tick, and writes the
// records the session hands over through the call-record store.
//
// Everything runs on the thread of the collector. Each timer handler does one
// tick, so tests drive the machines tick by tick.
class OrvelLink : public QObject {
    Q_OBJECT
public:
    explicit OrvelLink(const OrvelLinkContext& context);
    ~OrvelLink() override;

    OrvelSession& session() { return m_session; }
    const OrvelSession& session() const { return m_session; }

    // ---- Ports -------------------------------------------------------------
    // The link reads from and writes to the host port's serialPort or
    // deviceSocket, whichever is open, through these. A test may put its own
    // port in place (nullptr goes back to the host port's).
    void setSerialPort(OrvelPort* port);
    void setTcpPort(OrvelPort* port);
    // Which of the two the link works with; switching a transport's timers
    // on chooses it.
    void useTransport(OrvelTransport transport) { m_transport = transport; }

    // ---- Receive -----------------------------------------------------------
    // Unpack passes over the ring after a read, at most this many per read
    // event.
    static constexpr int MaxPassesPerRead = 8;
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
    // The stop: no record is asked for any more, not even the next one of a
    // round that runs, so the device hands out nothing that could not be kept.
    void stopFetching() { m_fetchStopped = true; }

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
    // The stop: the polls and both transmit timers stop, so that nothing new
    // is asked of the device; the unpack timers go on for the answer still
    // to come until stopReceiveTimers().
    void stopAsking();
    void stopReceiveTimers();
    void stopTimers();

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
    // A command went unanswered through all its sends.
    void deviceSilent();

private:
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
    OrvelPort* port() const;

    OrvelLinkContext m_context;
    OrvelSession m_session;
    std::unique_ptr<SerialOrvelPort> m_hostSerial;
    std::unique_ptr<TcpOrvelPort> m_hostTcp;
    OrvelPort* m_serialOverride = nullptr;
    OrvelPort* m_tcpOverride = nullptr;
    OrvelTransport m_transport = OrvelTransport::Serial;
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
