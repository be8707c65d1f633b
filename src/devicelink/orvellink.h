#pragma once

#include "devicelink/orvelframe.h"
#include "devicelink/orvelport.h"
#include "devicelink/orvelstates.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <memory>

class Collector;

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

// The ORVEL link to the buffer device: receive rings and unpacker, command
// queue and transmitter, status and record polls and reply handlers. Records
// and raw view lines go to the collector's call-record store.
//
// Everything runs on the thread of the collector. Each timer handler does one
// tick, so tests drive the machines tick by tick.
class OrvelLink : public QObject {
    Q_OBJECT
public:
    explicit OrvelLink(Collector& collector);
    ~OrvelLink() override;

    // ---- Ports -------------------------------------------------------------
    // The link reads from and writes to the host port's ApdComPort1 and
    // IdTelnet1 through these. A test may put its own port in place
    // (nullptr goes back to the host port's).
    void setSerialPort(OrvelPort* port);
    void setTcpPort(OrvelPort* port);

    // ---- Receive -----------------------------------------------------------
    // Serial producer (ApdComPort1's readyRead): moves the bytes waiting in
    // the port into RxBuffer, as many as fit; the rest stay in the port and
    // are taken on the next unpack pass.
    void ApdComPort1TriggerAvail();
    // TCP producer (IdTelnet1's readyRead): the same into TCP_RxBuffer.
    void IdTelnet1DataAvailable();

    // Unpack passes over RxBuffer and TCP_RxBuffer (50 ms each).
    void Timer_Unpack_RxBufferTimer();
    void Timer_TCPUnpack_RxBufferTimer();
    void Reset_Orvel_Frame();
    const OrvelFrameState& frameState() const { return m_unpacker.OrvelFrameState; }

    RxRing RxBuffer;
    TcpRxRing TCP_RxBuffer;
    bool UnpackBusy = false;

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

    // Stores the command (cut to 50 bytes) in TxCue. A full queue refuses it:
    // false, and the error log says so; queued commands are never overwritten.
    bool Queue_Orvel_Command(const QByteArray& frame);
    // Empties the queue: all slots, both positions 0.
    void Clear_TxCue();
    // Transmit, status-poll and record-poll machines idle with their busy
    // flags cleared, ResendCount 0, frame assembler emptied.
    void Reset_Orvel_Link();
    // A link (re)started on a port that has just opened: the queue, the
    // transmit buffer, the command in flight and the frame assembler start
    // clean, and the machines idle. A clear-buffer command still queued is
    // dropped and the operator told.
    void Restart_Orvel_Link();
    // Starts or stops the collector's Timer_Status and Timer_GetRecords.
    void Set_Buff_PollTimers(bool enabled);
    // The buffer setup dialog's "Clear Buffer": queues the clear-buffer
    // command and switches both polls off until the device's "83" reply.
    bool Queue_Clear_Buffer();

    // Transmit state machine, draining to ApdComPort1 or IdTelnet1 (50 ms).
    void Timer_Unpack_TxCueTimer();
    void Timer_TCPUnpack_TxCueTimer();
    void Send_TxBuffer_ComPort();
    void Send_TxBuffer_TCP();
    // Status poll (500 ms) and record fetch (85 ms).
    void Timer_StatusTimer();
    void Timer_GetRecordsTimer();

    OrvelTxCue TxCue;
    RxRing TxBuffer;

    OrvelTxState TxState = OrvelTxState::Idle;
    bool TxBusy = false;
    bool AwaitingReply = false;
    qint32 ReplyWaitTicks = 0;
    qint32 ResendCount = 0;
    OrvelStatusState StatusState = OrvelStatusState::Counting;
    bool StatusBusy = false;
    qint32 StatusTickCount = 0;
    OrvelRecordsState RecordsState = OrvelRecordsState::Idle;
    bool RecordsBusy = false;
    qint32 RecordWaitTicks = 0;
    qint32 RecordsToFetch = 0;

    // ---- Replies -----------------------------------------------------------
    // The dispatcher: every accepted frame, once.
    void Process_Orvel_Reply(const QString& codeText, const QByteArray& payload);
    void Decode_Buff_Status(const QByteArray& payload);
    void Decode_Buff_Settings(const QByteArray& payload);
    void Set_Buff_Model(const QString& identifier);
    void Decode_Buff_DateTime(const QString& text);
    void Sync_Buff_DateTime();

    QString Buff_Model;
    // The device clock as last decoded; 30 Dec 1899 00:00 until then.
    QDateTime Buff_DateTime{QDate(1899, 12, 30), QTime(0, 0)};
    qint32 BufferRecordCount = 0;
    // The device's power source ("AC", "BATTERY", "USB", "INTERNAL") and how
    // full its record store is, in percent (-1: not reported), as last reported.
    QString PowerSource;
    double BufferPercentFull = -1;
    BuffLanReport Buff_LAN_Report;

    // Frames dropped as broken since the program started.
    int brokenFrameCount() const { return m_brokenFrames; }

signals:
    // A command went unanswered through all its sends.
    void deviceSilent();

private:
    static int commandCode(const QByteArray& frame);
    static bool answersCommand(int replyCode, int commandCode);
    static bool isEmptyRecord(const QByteArray& payload);
    void reportBrokenFrame(const QByteArray& bytes, const QString& reason);
    template <class Ring> void takeFromPort(OrvelPort* port, Ring& ring, const char* operation);
    template <class Ring> void unpackPass(Ring& ring);
    void transmitTick(bool tcp);
    void drain(OrvelPort* port, bool serial);
    void storeDeviceRecord(const QByteArray& line);
    OrvelPort* serialPort() const;
    OrvelPort* tcpPort() const;

    Collector& m_collector;
    OrvelUnpacker m_unpacker;
    std::unique_ptr<SerialOrvelPort> m_hostSerial;
    std::unique_ptr<TcpOrvelPort> m_hostTcp;
    OrvelPort* m_serialOverride = nullptr;
    OrvelPort* m_tcpOverride = nullptr;
    bool m_outBufferFullShown = false;
    // Next-record requests sent whose answer has not come yet.
    int m_recordRequestsOpen = 0;
    QByteArray m_lastRecord;
    int m_brokenFrames = 0;
};
