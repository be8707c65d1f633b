#pragma once

#include <QByteArray>
#include <QObject>
#include <QStringList>

class Collector;

// The ORVEL link to the buffer device: receive rings and unpacker, command
// queue and transmitter, status and record polls, reply handlers, record
// capture and the raw view.
class OrvelLink : public QObject {
    Q_OBJECT
public:
    explicit OrvelLink(Collector& collector);

    // Timer handlers: one tick each.
    void Timer_Unpack_RxBufferTimer();
    void Timer_TCPUnpack_RxBufferTimer();
    void Timer_Unpack_TxCueTimer();
    void Timer_TCPUnpack_TxCueTimer();
    void Timer_StatusTimer();
    void Timer_GetRecordsTimer();

    // Stores one raw call-record line in CloudData_Table (when the platform
    // is enabled). Used by the buffer device link and the direct PABX link.
    void Capture_Record(const QByteArray& line);
    // Adds a line to the raw view (the last sixteen lines, newest first).
    void Add_RawView_Line(const QByteArray& line);
    QStringList RawViewLines;

    int StatusTickCount = 0;

private:
    Collector& m_collector;
};
