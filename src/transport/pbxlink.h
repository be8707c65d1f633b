#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>
#include <QTcpSocket>
#include <QTimer>
#include <array>
#include <chrono>

class Collector;

// Telnet negotiation on the PABX stream. The PABX endpoint may be a telnet
// server: every option it offers or asks for is declined (DONT for WILL, WONT
// for DO), sub-negotiations and commands are dropped, and a doubled 0xFF is
// one data byte. Only data bytes leave the filter; a sequence split over two
// blocks is carried over to the next one.
class PbxTelnetFilter {
public:
    static constexpr unsigned char IAC = 255;
    static constexpr unsigned char DONT = 254;
    static constexpr unsigned char DO = 253;
    static constexpr unsigned char WONT = 252;
    static constexpr unsigned char WILL = 251;
    static constexpr unsigned char SB = 250;
    static constexpr unsigned char SE = 240;

    // Returns the data bytes of block; answers to send back are appended to reply.
    QByteArray feed(QByteArrayView block, QByteArray& reply);
    // Forgets a sequence left open (a new connection starts clean).
    void reset() { m_state = State::Data; }

private:
    enum class State { Data, Command, Option, SubNegotiation, SubNegotiationIac };
    State m_state = State::Data;
    unsigned char m_verb = 0;
};

// The direct TCP link to the PABX: a stream of call-record lines.
//
// Bytes received go through the telnet filter into the receive ring; every
// 200 ms the ring is cut into lines (a line ends where two line breaks meet,
// a CR counts as an LF) and each line goes to the record capture and the raw
// view. The ring only takes what fits; the rest waits in the socket until the
// unpack pass has made room, so nothing received is overwritten.
class PbxLink : public QObject {
    Q_OBJECT
public:
    static constexpr int RxBufferSize = 32000;
    static constexpr int FreshIdleCountdown = 60;
    static constexpr int ReconnectTicks = 12;
    static constexpr std::chrono::milliseconds ConnectTimeout{60000};
    // One unpack pass empties the ring at least once; while more waits in the
    // socket it goes on refilling and cutting for up to this long.
    static constexpr std::chrono::milliseconds UnpackBudget{100};
    // How much the socket buffers ahead of the ring before TCP holds the
    // sender back.
    static constexpr qint64 SocketReadBuffer = 256 * 1024;

    explicit PbxLink(Collector& collector);
    ~PbxLink() override;

    // Starts or stops the link as PBX_Communicate says (the watchdog and the
    // PABX Setup dialog call it too).
    void Restart_PBX_Link();
    // Starts a connection attempt (on) or ends the connection (off). The
    // attempt runs on the event loop, never blocks, and gives up after
    // ConnectTimeout. An attempt while connected or connecting leaves the
    // existing connection in place.
    void Set_PBX_Connection(bool on);
    // Status panel 4 and the audit trail.
    void Show_PBX_LinkState(bool online);

    // The client's events.
    void IdTelnet_PBX_TCPIPConnected();
    void IdTelnet_PBX_TCPIPDisconnected();
    // Stores data bytes in the ring, as many as fit; returns how many it took.
    qsizetype IdTelnet_PBX_TCPIPDataAvailable(QByteArrayView block);

    // Timer events.
    void Timer_PBX_TCPIPUnpack_RxBufferTimer();
    void Timer_VT50_TCPIP_KeepAliveTimer();

    // Bytes waiting in the ring, and the room left (one slot stays free so
    // that equal indices always mean empty).
    int PBX_RxCount() const;
    int PBX_RxFree() const { return RxBufferSize - 1 - PBX_RxCount(); }

    // The TCP client to the PABX endpoint.
    QTcpSocket IdTelnet_PBX_TCPIP;

    // Link state.
    std::array<char, RxBufferSize> PBX_RxBuffer{};
    int PBX_RxWriteIndex = 0;
    int PBX_RxReadIndex = 0;
    QByteArray PBX_RxLine;
    char16_t PBX_LastChar = 0;
    bool PBX_UnpackBusy = false;
    int PBX_IdleCountdown = 0;
    bool PBX_ReconnectWait = false;
    // Lines captured since the last connection was made.
    int PBX_SessionCount = 0;

private:
    void onReadyRead();
    void onStateChanged(QAbstractSocket::SocketState state);
    void onConnectTimeout();
    // Moves received bytes towards the ring: first what was held back at a
    // disconnection, then what the socket holds, as far as the ring has room.
    void pullReceived();
    // Takes everything left in the socket (after a disconnection), so that a
    // later connection cannot discard it.
    void holdSocketRemainder();
    // Cuts the ring into lines until it is empty.
    void unpackRing();
    // Refills the ring and cuts it until nothing is left or, withinBudget,
    // until UnpackBudget has passed (the ring is always emptied once).
    void unpackReceived(bool withinBudget);

    Collector& m_collector;
    PbxTelnetFilter m_telnet;
    QTimer m_connectTimer;
    // Data bytes received on a connection that has ended, not yet in the ring.
    QByteArray m_heldBack;
    qsizetype m_heldBackPos = 0;
    // The endpoint of the current (or last) connection, for its audit entries.
    QString m_sessionAddress;
    QString m_sessionPort;
};
