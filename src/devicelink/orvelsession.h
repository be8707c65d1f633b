#pragma once

#include "devicelink/orvelframe.h"
#include "devicelink/orvelstates.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <chrono>
#include <functional>

class Clock;

// The buffer device's own network settings as last reported.
struct BuffLanReport {
    QString DHCP_Enable;
    QString DHCP_IP;
    QString Local_IP;
    QString Local_Port;
    QString PABX_IP;
    QString PABX_Port;
    QString Subnet_Mask;
    QString DHCP_Subnet_Mask;
    QString Gateway;
    QString DHCP_Gateway;
};

// The command the transmit machine has sent and waits to see answered. It
// stays at the head of the command queue until then, so a resend sends the
// very same bytes.
struct OrvelCommandInFlight {
    QByteArray frame;           // as last sent; empty before the first send
    bool awaitingReply = false; // sent, and no frame has answered it yet
    qint32 waitedTicks = 0;     // transmit ticks since it was sent
    qint32 timeouts = 0;        // sends that went unanswered
};

// What a session knows at one moment, as a value: for the status panels, the
// setup dialogs and tests. The field names are those the logs and panels use.
struct OrvelSnapshot {
    // The transmit machine, and the commands waiting, oldest first: once
    // sent, the first is the one in flight.
    OrvelTxState TxState = OrvelTxState::Idle;
    QList<QByteArray> queued;
    OrvelCommandInFlight InFlight;
    int outgoingBytes = 0; // waiting in the transmit buffer
    int receivedBytes = 0; // waiting in the receive ring
    // The status poll and the record fetch.
    OrvelStatusState StatusState = OrvelStatusState::Counting;
    qint32 StatusTickCount = 0;
    OrvelRecordsState RecordsState = OrvelRecordsState::Idle;
    qint32 RecordWaitTicks = 0;
    qint32 RecordsToFetch = 0;
    // The device as last reported (see the session's fields of these names).
    QString Buff_Model;
    QDateTime Buff_DateTime;
    qint32 BufferRecordCount = 0;
    QString PowerSource;
    double BufferPercentFull = -1;
    BuffLanReport Buff_LAN_Report;
};

// The ORVEL protocol with the buffer device, without a port, a timer or a
// database: the receive ring and frame unpacker, the command queue and
// transmit buffer, the transmit machine, the status poll, the record fetch
// and the reply decoders. One port is open at a time, so one ring serves
// whichever it is.
//
// Inputs are bytes received (feed()), the ticks of the link's timers, commands
// to queue and the link being started again. Outputs are bytes to send
// (takeOutgoing(), after transmitTick() says a send is due) and the calls of
// the Outputs below. Every input runs to its end on the caller's thread. What
// the machines hold is private; snapshot() shows it.
class OrvelSession {
public:
    // Transmit ticks to wait for an answer, and how many sends a command gets.
    static constexpr int ReplyWaitTicks = 100;
    static constexpr int MaxSends = 5;
    // Record ticks to wait for a record before the round ends.
    static constexpr int RecordWaitLimit = 60;
    // Status ticks after a status reply before the next request is due, and
    // the tick at which it is due whatever happened.
    static constexpr int StatusDueTick = 4;
    static constexpr int StatusForceTick = 10;
    // How far the device clock may drift from the PC's before it is set.
    static constexpr std::chrono::seconds ClockTolerance{300};
    // Bytes the receive ring holds at once.
    static constexpr int ReceiveCapacity = ReceiveRing::Capacity;

    // Where the session's results go. Any left unset is not needed.
    struct Outputs {
        // A call record the device has handed over: it must be stored.
        std::function<void(const QByteArray& line)> record;
        // A line for the raw view.
        std::function<void(const QByteArray& line)> rawViewLine;
        // A command went unanswered through all its sends.
        std::function<void()> deviceSilent;
        // The status poll and the record fetch are to run (true) or pause.
        std::function<void(bool run)> switchPolls;
        // A clear-buffer command was dropped when the link started again.
        std::function<void()> clearBufferDropped;
        // What the main window shows: a status-bar panel, a named label.
        std::function<void(int panel, const QString& text)> panel;
        std::function<void(const QString& name, const QString& text)> label;
        // An audit trail entry.
        std::function<void(int auditId, const QString& text)> audit;
    };

    explicit OrvelSession(const Clock& clock);

    void setOutputs(Outputs outputs) { m_out = std::move(outputs); }

    // Everything the machines hold, as a value.
    OrvelSnapshot snapshot() const;

    // ---- Receive -----------------------------------------------------------
    // Room left in the receive ring; a producer takes no more than this from
    // its port, so nothing is ever overwritten.
    int receiveRoom() const { return RxBuffer.freeSpace(); }
    // Stores received bytes, as many as fit; returns how many were stored.
    int feed(const QByteArray& bytes);
    // One unpack pass over the ring: every accepted frame goes to
    // Process_Orvel_Reply(), every broken one to the error log and raw view.
    void unpackTick();
    const OrvelFrameState& frameState() const { return m_unpacker.OrvelFrameState; }
    OrvelUnpacker::ChecksumRule checksumRule() const { return m_unpacker.checksumRule(); }

    // ---- Commands ----------------------------------------------------------
    static QByteArray Build_Orvel_Status_Request();   // 60 00 00 81 E1
    static QByteArray Build_Orvel_Settings_Request(); // 60 00 00 82 E2
    static QByteArray Build_Orvel_Clear_Buffer();     // 60 00 00 83 E3
    static QByteArray Build_Orvel_Next_Record();      // 60 00 00 85 E5
    // LAN parameter (type 0 to 8 -> 0x93, 0x95 ... 0x9B, 0xA0). An unknown
    // type is reported to the error log and gives an empty text.
    static QByteArray Build_Orvel_LAN_Parm(int type, const QString& value);
    // Set clock (0x88) with the PC's current date and time.
    QByteArray Build_Orvel_Set_BufferDateTime() const;

    // Stores the command (cut to 50 bytes) in the queue. A full queue refuses
    // it: false, and the error log says so; queued commands are never
    // overwritten.
    bool Queue_Orvel_Command(const QByteArray& frame);
    // Empties the queue: all slots, both positions 0.
    void Clear_TxCue();
    // Transmit, status-poll and record-poll machines idle with their busy
    // flags cleared, no unanswered sends counted, frame assembler emptied.
    // An answer still awaited stays awaited, and what the device last
    // reported stays.
    void Reset_Orvel_Link();
    // The link (re)started on a port that has just opened: the queue, the
    // transmit buffer, the command in flight and the frame assembler start
    // clean, and the machines idle. A clear-buffer command still queued is
    // dropped (clearBufferDropped). What was learnt of the device's checksums
    // stays.
    void Restart_Orvel_Link();
    // The buffer setup dialog's "Clear Buffer": queues the clear-buffer
    // command and pauses both polls until the device's "83" reply.
    bool Queue_Clear_Buffer();

    // ---- Transmit ----------------------------------------------------------
    // One tick of the transmit machine. True when bytes were put in the
    // transmit buffer for sending now: the caller drains it to its port.
    bool transmitTick();
    bool hasOutgoing() const { return !TxBuffer.isEmpty(); }
    // Takes up to maxBytes from the transmit buffer, oldest first.
    QByteArray takeOutgoing(qint64 maxBytes);
    // True while a command has been sent and its answer has not come.
    bool awaitingReply() const { return TxState == OrvelTxState::AwaitReply && InFlight.awaitingReply; }

    // ---- Polls -------------------------------------------------------------
    // One tick of the status poll.
    void statusTick();
    // One tick of the record fetch. storageAcceptsMore: no received row waits
    // to be written; fetching: records are wanted at all (platform enabled).
    void recordTick(bool storageAcceptsMore, bool fetching);
    // A fetch round is running: records are being asked for one by one.
    bool fetchRoundRunning() const;
    // Called after received frames have been handled. While a fetch round
    // runs, the machines move on at once instead of on their next ticks: an
    // answered command leaves the queue, the next record is asked for (unless
    // storage refuses rows or the round is over) and the command now at the
    // head of the queue is sent. Still one command in flight; resends and the
    // give-up stay on the transmit ticks. True when bytes are due to send.
    bool fetchOnward(bool storageAcceptsMore, bool fetching);

    // ---- Rest --------------------------------------------------------------
    // Whether the next tick of a machine would find nothing to do, so that
    // its timer may rest until there is work again. The transmit machine
    // rests while it is idle with nothing queued and nothing left to drain;
    // a command waiting for its answer keeps it ticking (the resends count
    // its ticks).
    bool transmitAtRest() const {
        return !TxBusy && TxState == OrvelTxState::Idle && TxCue.isEmpty() && TxBuffer.isEmpty();
    }
    // No byte waits in the ring and no frame has begun (a frame begun needs
    // the passes that notice it cut short).
    bool receiveAtRest() const { return RxBuffer.isEmpty() && !m_unpacker.OrvelFrameState.InFrame; }
    // No fetch round runs and none is due: the device reported no record (or
    // records are not wanted), or a round ended and waits for the next
    // status reply.
    bool recordsAtRest(bool fetching) const {
        return !RecordsBusy &&
               (RecordsState == OrvelRecordsState::RoundEnded ||
                (RecordsState == OrvelRecordsState::Idle && (BufferRecordCount == 0 || !fetching)));
    }

    // ---- Replies -----------------------------------------------------------
    // The dispatcher: every accepted frame, once.
    void Process_Orvel_Reply(const QString& codeText, const QByteArray& payload);

    // The device model as last reported ("" until a status reply names it).
    const QString& model() const { return Buff_Model; }
    // The device's own network settings as last reported.
    const BuffLanReport& lanReport() const { return Buff_LAN_Report; }

    // Frames dropped as broken since the session began.
    int brokenFrameCount() const { return m_brokenFrames; }

private:
    static int commandCode(const QByteArray& frame);
    static bool answersCommand(int replyCode, int commandCode);
    static bool isEmptyRecord(const QByteArray& payload);
    void Reset_Orvel_Frame();
    void Decode_Buff_Status(const QByteArray& payload);
    void Decode_Buff_Settings(const QByteArray& payload);
    void Set_Buff_Model(const QString& identifier);
    void Decode_Buff_DateTime(const QString& text);
    void Sync_Buff_DateTime();
    void requestNextRecord(bool storageAcceptsMore, bool fetching);
    void reportBrokenFrame(const QByteArray& bytes, const QString& reason);
    void rawViewLine(const QByteArray& line) const;
    void panel(int index, const QString& text) const;

    const Clock& m_clock;
    Outputs m_out;
    OrvelUnpacker m_unpacker;

    // Receive.
    ReceiveRing RxBuffer;
    bool UnpackBusy = false;

    // Transmit.
    OrvelTxCue TxCue;
    TxRing TxBuffer;
    OrvelTxState TxState = OrvelTxState::Idle;
    bool TxBusy = false;
    OrvelCommandInFlight InFlight;

    // Polls.
    OrvelStatusState StatusState = OrvelStatusState::Counting;
    bool StatusBusy = false;
    qint32 StatusTickCount = 0;
    OrvelRecordsState RecordsState = OrvelRecordsState::Idle;
    bool RecordsBusy = false;
    qint32 RecordWaitTicks = 0;
    qint32 RecordsToFetch = 0;

    // The device as last reported.
    QString Buff_Model;
    // The device clock as last decoded; 30 Dec 1899 00:00 until then.
    QDateTime Buff_DateTime{QDate(1899, 12, 30), QTime(0, 0)};
    qint32 BufferRecordCount = 0;
    // The device's power source ("AC", "BATTERY", "USB", "INTERNAL") and how
    // full its record store is, in percent (-1: not reported).
    QString PowerSource;
    double BufferPercentFull = -1;
    BuffLanReport Buff_LAN_Report;

    // A next-record request was sent and its answer has not come yet. One
    // flag, not a count: the device answers a request and its resends with
    // one record, so a resend opens nothing new, and a record arriving with
    // no request open that equals the last one is the line repeating it.
    bool m_recordRequestOpen = false;
    QByteArray m_lastRecord;
    int m_brokenFrames = 0;
};
