#pragma once

#include "app/bytering.h"
#include "storage/records.h"
#include "transport/pbxframing.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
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
    // Starts (true) the owner's unpack timer and, unless it runs already, its
    // watchdog timer; stops (false) both.
    std::function<void(bool run)> switchTimers;
    // A record was taken from the PABX (the status monitor's count).
    std::function<void()> recordTaken;
};

// What the PABX link is doing, as the operator sees it.
enum class PbxLinkState {
    Off = 0,
    Connecting = 1,
    LoggingIn = 2,
    Connected = 3,
    WaitingToReconnect = 4,
    Listening = 5,
    BadSettings = 6,
};

// The direct TCP link to the PABX: a stream of call-record lines.
//
// Client mode calls the PABX; listening mode waits for the PABX to call and
// takes one connection at a time from the one address allowed. Bytes received
// go through the telnet filter (and, in client mode, the optional login
// dialogue) into the receive ring; every 200 ms the ring is cut into lines by
// the chosen line ending and each line goes to the record capture and the raw
// view. The ring only takes what fits, and nothing is read from the socket
// while captured rows wait for the database: the rest waits in the socket and
// TCP holds the sender back.
class PbxLink : public QObject {
    Q_OBJECT
public:
    static constexpr int RxBufferSize = 32000;
    static constexpr int WatchdogTickSeconds = 5;
    static constexpr int ReconnectTicks = 12;
    static constexpr std::chrono::milliseconds ConnectTimeout{60000};
    // After the PABX closes the connection or a connect attempt fails, the
    // next attempt follows after a pause that doubles up to its cap.
    static constexpr std::chrono::milliseconds FirstReconnectPause{1000};
    static constexpr std::chrono::milliseconds MaxReconnectPause{60000};
    // The login dialogue must be through within this time.
    static constexpr std::chrono::milliseconds LoginTimeout{20000};
    // What the login keeps of the text received while it waits for a prompt.
    static constexpr qsizetype LoginBufferLimit = 4096;
    // One unpack pass empties the ring at least once; while more waits in the
    // socket it goes on refilling and cutting for up to this long.
    static constexpr std::chrono::milliseconds UnpackBudget{100};
    // How much the socket buffers ahead of the ring before TCP holds the
    // sender back.
    static constexpr qint64 SocketReadBuffer = 256 * 1024;
    // Lines stored with one commit; the record store is asked after each
    // batch whether it takes more, so at most this many lines wait in memory
    // while the database refuses them.
    static constexpr int LinesPerBatch = 500;

    explicit PbxLink(const PbxLinkContext& context);
    ~PbxLink() override;

    // Starts or stops the link as PBX_Communicate says (the watchdog and the
    // settings' apply call it too). A connection already up stays.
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
    // Status panel 4 and the audit trail.
    void Show_PBX_LinkState(bool online);

    // The connection's events.
    void IdTelnet_PBX_TCPIPConnected();
    void IdTelnet_PBX_TCPIPDisconnected();
    // Stores data bytes in the ring, as many as fit; returns how many it took.
    qsizetype IdTelnet_PBX_TCPIPDataAvailable(QByteArrayView block);

    // Timer events.
    void Timer_PBX_TCPIPUnpack_RxBufferTimer();
    void Timer_VT50_TCPIP_KeepAliveTimer();

    // The stop: everything already received (socket, ring, the line under
    // assembly) is handed to the record store now, the connection ends with
    // its audit entries, and nothing reconnects.
    void drainForStop();

    // Bytes waiting in the ring, and the room left.
    int PBX_RxCount() const { return PBX_RxBuffer.used(); }
    int PBX_RxFree() const { return PBX_RxBuffer.freeSpace(); }
    // The line under assembly.
    QByteArray PBX_RxLine() const { return m_cutter.pending(); }
    const PbxLineCutter& cutter() const { return m_cutter; }

    // ---- What the link is doing ---------------------------------------------
    PbxLinkState state() const { return m_state; }
    // The operator's text for the state.
    QString stateText() const { return m_stateText; }
    // When the current connection was made (invalid when there is none).
    QDateTime connectedSince() const { return m_connectedSince; }
    // When the last record was taken (invalid before the first).
    QDateTime lastRecordTime() const { return m_lastRecordTime; }
    // Records taken since the program started.
    qint64 recordsTaken() const { return m_recordsTaken; }
    // The pause before the next connect attempt.
    std::chrono::milliseconds reconnectPause() const;
    // True while reading waits for the record store.
    bool heldBack() const { return m_readingPaused; }
    // Tests shorten the login's time-out.
    void setLoginTimeout(std::chrono::milliseconds timeout) { m_loginTimer.setInterval(timeout); }

    // The TCP client to the PABX endpoint (client mode).
    QTcpSocket IdTelnet_PBX_TCPIP;
    // The port listened on (listening mode).
    QTcpServer PBX_Listener;

    // Link state.
    ByteRing<RxBufferSize - 1> PBX_RxBuffer;
    bool PBX_UnpackBusy = false;
    int PBX_IdleCountdown = 0;
    bool PBX_ReconnectWait = false;
    // Lines captured since the last connection was made.
    int PBX_SessionCount = 0;

signals:
    void stateChanged(PbxLinkState state);

private:
    struct LoginStep {
        QByteArray waitFor;
        QByteArray send;
    };

    QTcpSocket* activeSocket();
    const PBXHostSettingsRecord& settings() const;
    int freshIdleCountdown() const;
    void setState(PbxLinkState state, const QString& text);
    void showWaiting(const QString& why);

    void onReadyRead();
    void onClientStateChanged(QAbstractSocket::SocketState state);
    void onConnectTimeout();
    void onNewConnection();
    void onAcceptedDisconnected();
    void onLoginTimeout();
    void onReconnectTimer();
    void scheduleReconnect(const QString& why);
    void startListening();
    void stopListening();
    void closeAccepted();
    void beginSession();
    // Hands on everything the session brought, stores a partial line as a
    // record of its own, and writes the disconnection's audit entries.
    void endSession();
    // Moves received bytes towards the ring: first what was held back, then
    // what the socket holds, as far as the ring has room.
    void pullReceived();
    // Takes everything left in the socket (after a disconnection), so that a
    // later connection cannot discard it.
    void holdSocketRemainder();
    // Data bytes after the telnet filter: to the login while it runs, else
    // to the ring (what does not fit is held back).
    void takeData(QByteArray data);
    void feedLogin(const QByteArray& data);
    // Cuts the ring into lines until it is empty or the batch is full.
    void unpackRing();
    // Ends a full batch; false when the record store takes no more.
    bool nextBatch(bool force);
    // Refills the ring and cuts it until nothing is left or, withinBudget,
    // until UnpackBudget has passed (the ring is always emptied once). Does
    // nothing while the record store takes no more, unless forced.
    void unpackReceived(bool withinBudget, bool force);
    void handOn(const PbxLine& line);
    bool storeAcceptsMore();
    void onRowsWritten();

    PbxLinkContext m_context;
    PbxTelnetFilter m_telnet;
    PbxLineCutter m_cutter;
    QTimer m_connectTimer;
    QTimer m_reconnectTimer;
    QTimer m_loginTimer;
    QPointer<QTcpSocket> m_accepted;
    // Data bytes received but not yet in the ring.
    QByteArray m_heldBack;
    qsizetype m_heldBackPos = 0;
    // The endpoint of the current (or last) connection, for its audit entries.
    QString m_sessionAddress;
    QString m_sessionPort;
    bool m_inSession = false;
    bool m_listenMode = false;
    bool m_stopped = false;
    bool m_readingPaused = false;
    bool m_overlongRun = false;
    int m_batchLines = 0;
    int m_reconnectStep = 0;
    // Login dialogue of the current connection.
    QList<LoginStep> m_loginSteps;
    int m_loginStep = 0;
    QByteArray m_loginBuffer;
    QList<QByteArray> m_ignore;

    PbxLinkState m_state = PbxLinkState::Off;
    QString m_stateText;
    QDateTime m_connectedSince;
    QDateTime m_lastRecordTime;
    qint64 m_recordsTaken = 0;
};
