#include "transport/pbxlink.h"

#include "app/collector.h"

PbxLink::PbxLink(Collector& collector) : m_collector(collector) {}

void PbxLink::Restart_PBX_Link() {}
void PbxLink::Timer_PBX_TCPIPUnpack_RxBufferTimer() {}
void PbxLink::Timer_VT50_TCPIP_KeepAliveTimer() {}
