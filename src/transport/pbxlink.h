#pragma once

#include <QObject>

class Collector;

// The direct TCP link to the PABX: a stream of call-record lines.
class PbxLink : public QObject {
    Q_OBJECT
public:
    explicit PbxLink(Collector& collector);

    void Restart_PBX_Link();
    void Timer_PBX_TCPIPUnpack_RxBufferTimer();
    void Timer_VT50_TCPIP_KeepAliveTimer();

private:
    Collector& m_collector;
};
