#pragma once

#include "storage/records.h"
#include "transport/pbxsession.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <chrono>
#include <functional>

class AuditTrail;
class CallRecordStore;
class Clock;
class StatusView;

// What the PABX link works with, and nothing more.
struct PbxLinkContext {
    CallRecordStore& records;
    const Clock& clock;
    StatusView& view;
    AuditTrail& audit;
    // The owner's settings record, read whenever the link starts.
    const PBXHostSettingsRecord& settings;
    // A record was taken from the PABX (the status monitor's count).
    std::function<void()> recordTaken;
};

// The direct TCP link to the PABX: a stream of call-record lines.
//
// Client mode calls the PABX; listening mode waits for the PABX to call and
// takes one connection at a time from the one address allowed. The protocol
// (telnet filter, login, line cutter, watchdog, pause before the next call)
// is PbxSession's; this adapter owns the socket, the listener and the timers
// and hands each block read to the session as soon as it arrives, so the
// lines it completes are committed at once, several to a transaction. While
// the record store takes no more, nothing is read: the system's receive
// buffer of every connection is small from its handshake on, so TCP holds
// the PABX back within a small window. Every deliberate close (the stop, a
// settings change, the link switched off) first drains the connection: the
// link ends its own side of the stream, reads until the PABX closes its side
// (or a short time is up) and hands every line on before it closes. What is
// sent to the PABX (telnet and login answers) is watched too: an exchange
// that does not take it is dropped, and nothing piles up here.
class PbxLink : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds ConnectTimeout{60000};
    static constexpr std::chrono::milliseconds FirstReconnectPause = PbxSession::FirstReconnectPause;
    static constexpr std::chrono::milliseconds MaxReconnectPause = PbxSession::MaxReconnectPause;
    // How much the socket buffers before TCP holds the sender back, while
    // lines are taken and while they are not.
    static constexpr qint64 SocketReadBuffer = 256 * 1024;
    static constexpr qint64 HeldReadBuffer = 4096;
    // The system's receive buffer of every connection, set before its
    // handshake (on the client socket, and on the listening socket for the
    // connections it takes): the most the PABX can send ahead of what the
    // link has read is this window and its own send buffer.
    static constexpr int KernelReceiveBuffer = 16 * 1024;
    // A deliberate close while running waits at most this long for the PABX
    // to finish what it was sending, each wait for more at most DrainPoll.
    static constexpr std::chrono::milliseconds DrainLimit{1000};
    static constexpr std::chrono::milliseconds DrainPoll{5};
    // A PABX that neither sends nor closes its side for this long after the
    // link ended its own has nothing more on the way.
    static constexpr std::chrono::milliseconds DrainQuiet{250};
    // Bytes handed to the session (and committed) at a time.
    static constexpr qint64 ReadChunk = 32 * 1024;

    explicit PbxLink(const PbxLinkContext& context);
    ~PbxLink() override;

    // Starts or stops the link as PBX_Communicate says (the settings' apply
    // calls it too). A connection already up stays.
    void Restart_PBX_Link();
    // Ends the connection (with everything it brought handed on) and starts
    // again with the current settings.
    void restartWithNewSettings();
    // Client mode: starts a connection attempt (on) or ends the connection
    // (off). The attempt runs on the event loop, never blocks, and gives up
    // after ConnectTimeout. An attempt while connected or connecting leaves
    // the existing connection in place. Listening mode: off ends the
    // connection from the PABX, on makes sure the port is listened on.
    void Set_PBX_Connection(bool on);

    // Timer events: both tick the session (login, watchdog) and take what
    // waits once the record store takes more again.
    void Timer_PBX_TCPIPUnpack_RxBufferTimer();
    void Timer_VT50_TCPIP_KeepAliveTimer();
    // Starts (true) the receive timer and, unless it runs already, the
    // watchdog timer, which tick the link; stops (false) both. While lines
    // are received and taken, the receive timer rests: the socket's arrivals
    // drive the reading, and a single shot at the silence limit (when one is
    // set) wakes the watchdog.
    void switchTimers(bool run);
    // The receive timer (Timer_PBX_TCPIPUnpack_RxBuffer, 200 ms) and the
    // watchdog timer (Timer_VT50_TCPIP_KeepAlive, 5 s), created stopped.
    const QTimer& rxBufferTimer() const { return m_rxBufferTimer; }
    // Whether the timers are switched on (the receive timer may rest).
    bool timersSwitchedOn() const { return m_timersOn; }
    const QTimer& keepAliveTimer() const { return m_keepAliveTimer; }
    // The stop asks nothing more of the PABX: the watchdog stops first, the
    // receive timer once everything has come in.
    void stopKeepAlive() { m_keepAliveTimer.stop(); }
    void stopReceiveTimer() {
        m_timersOn = false;
        m_rxBufferTimer.stop();
        m_silenceTimer.stop();
    }

    // The stop: drains the connection (within limit, each wait for more at
    // most poll), hands everything on, and closes; nothing reconnects.
    void drainForStop(std::chrono::milliseconds limit = std::chrono::milliseconds(1000),
                      std::chrono::milliseconds poll = std::chrono::milliseconds(5));

    // ---- What the link is doing ---------------------------------------------
    PbxLinkState state() const { return m_state; }
    // The operator's text for the state.
    QString stateText() const { return m_stateText; }
    bool isConnected() const;
    // When the current connection was made (invalid when there is none).
    QDateTime connectedSince() const { return m_connectedSince; }
    // Records taken since the program started.
    qint64 recordsTaken() const { return m_recordsTaken; }
    // Lines taken since the current (or last) connection was made.
    int sessionCount() const { return m_session.sessionCount(); }
    // The pause before the next connect attempt.
    std::chrono::milliseconds reconnectPause() const { return m_session.reconnectPause(); }
    // True while reading waits for the record store.
    bool heldBack() const { return m_readingPaused; }
    // Why the last login failed; empty once a login succeeded.
    QString loginFailure() const { return m_session.loginFailure(); }
    const PbxSession& session() const { return m_session; }
    bool isListening() const { return m_listener.isListening(); }
    // Client mode: the socket's state and the port it is connected to.
    QAbstractSocket::SocketState clientState() const { return m_client.state(); }
    quint16 clientPeerPort() const { return m_client.peerPort(); }
    // The system's descriptor of the current connection (-1: none).
    qintptr connectionDescriptor() const {
        if (m_listenMode)
            return m_accepted ? m_accepted->socketDescriptor() : -1;
        return m_client.socketDescriptor();
    }
    // Tests shorten the login's time-out; it applies from the next start.
    void setLoginTimeout(std::chrono::milliseconds timeout) { m_loginTimeout = timeout; }

signals:
    void stateChanged(PbxLinkState state);

private:
    using Ms = std::chrono::milliseconds;

    Ms now() const { return Ms(m_monotonic.elapsed()); }
    QTcpSocket* activeSocket();
    const PBXHostSettingsRecord& settings() const { return m_context.settings; }
    void setState(PbxLinkState state, const QString& text);
    void wireSession();

    void onReadyRead();
    void onBytesWritten();
    // Tells the session how much of what was sent still waits to leave.
    void reportOutput();
    void onClientStateChanged(QAbstractSocket::SocketState state);
    void onConnectTimeout();
    void onNewConnection();
    void onAcceptedDisconnected();
    void onReconnectTimer();
    void startListening();
    void stopListening();
    void closeAccepted();
    // Ends the link's side of the stream and reads, handing every line on,
    // until the PABX closes its side, or nothing came for DrainQuiet, or
    // limit is up. The connection stays to be closed by the caller (unless
    // the PABX closed it). Once per connection.
    void drainConnection(std::chrono::milliseconds limit, std::chrono::milliseconds poll);
    void connectionMade();
    // The connection has ended: the session hands on what it brought.
    void connectionEnded();
    // Reads and hands on what the socket holds, chunk by chunk, while the
    // record store takes more (or, forced, regardless).
    void readAvailable(bool force);
    void feed(const QByteArray& raw);
    // Shows the last lines of a block in the raw view, and when the last
    // record came.
    void showBlock();
    void holdBack(bool held);
    void closeRequested();
    void tick();
    // Lets the receive timer rest while nothing needs its ticks.
    void pace();

    PbxLinkContext m_context;
    PbxSession m_session;
    QElapsedTimer m_monotonic;
    // The TCP client to the PABX endpoint (client mode).
    QTcpSocket m_client;
    // The port listened on (listening mode), and the connection it took.
    QTcpServer m_listener;
    QPointer<QTcpSocket> m_accepted;
    QTimer m_connectTimer;
    QTimer m_reconnectTimer;
    QTimer m_rxBufferTimer;
    QTimer m_keepAliveTimer;
    QTimer m_silenceTimer;
    bool m_timersOn = false;
    QString m_sessionAddress;
    QString m_sessionPort;
    bool m_inSession = false;
    bool m_listenMode = false;
    bool m_stopped = false;
    bool m_readingPaused = false;
    bool m_reading = false;
    bool m_closePending = false;
    // The link has ended its side of the stream: nothing more is sent.
    bool m_sendingClosed = false;
    std::chrono::milliseconds m_loginTimeout = PbxSession::LoginTimeout;
    // Of the block being handed on: its last lines.
    QList<QByteArray> m_rawView;

    PbxLinkState m_state = PbxLinkState::Off;
    QString m_stateText;
    QDateTime m_connectedSince;
    qint64 m_recordsTaken = 0;
};
