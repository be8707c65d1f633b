#include "devicelink/orvellink.h"

#include "app/collector.h"

OrvelLink::OrvelLink(Collector& collector) : m_collector(collector) {}

void OrvelLink::Timer_Unpack_RxBufferTimer() {}
void OrvelLink::Timer_TCPUnpack_RxBufferTimer() {}
void OrvelLink::Timer_Unpack_TxCueTimer() {}
void OrvelLink::Timer_TCPUnpack_TxCueTimer() {}
void OrvelLink::Timer_StatusTimer() {}
void OrvelLink::Timer_GetRecordsTimer() {}
void OrvelLink::Capture_Record(const QByteArray&) {}
void OrvelLink::Add_RawView_Line(const QByteArray&) {}
