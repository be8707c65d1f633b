#include "devicelink/orvellink.h"

#include "app/collector.h"
#include "transport/hostport.h"

OrvelLink::OrvelLink(Collector& collector) : m_collector(collector) {
    for (int i = 0; i < RawViewLineCount; ++i)
        RawViewLines << QString();
}
OrvelLink::~OrvelLink() = default;

void OrvelLink::setSerialPort(OrvelPort* port) { m_serialOverride = port; }
void OrvelLink::setTcpPort(OrvelPort* port) { m_tcpOverride = port; }
void OrvelLink::ApdComPort1TriggerAvail() {}
void OrvelLink::IdTelnet1DataAvailable() {}
void OrvelLink::Timer_Unpack_RxBufferTimer() {}
void OrvelLink::Timer_TCPUnpack_RxBufferTimer() {}
void OrvelLink::Reset_Orvel_Frame() { m_unpacker.Reset_Orvel_Frame(); }
QByteArray OrvelLink::Build_Orvel_Status_Request() { return Orvel::BuildFrame(Orvel::StatusRequest); }
QByteArray OrvelLink::Build_Orvel_Settings_Request() { return Orvel::BuildFrame(Orvel::SettingsRequest); }
QByteArray OrvelLink::Build_Orvel_Clear_Buffer() { return Orvel::BuildFrame(Orvel::ClearBuffer); }
QByteArray OrvelLink::Build_Orvel_Next_Record() { return Orvel::BuildFrame(Orvel::NextRecord); }
QByteArray OrvelLink::Build_Orvel_LAN_Parm(int, const QString&) { return {}; }
QByteArray OrvelLink::Build_Orvel_Set_BufferDateTime() const { return {}; }
bool OrvelLink::Queue_Orvel_Command(const QByteArray&) { return false; }
void OrvelLink::Clear_TxCue() {}
void OrvelLink::Reset_Orvel_Link() {}
void OrvelLink::Set_Buff_PollTimers(bool) {}
bool OrvelLink::Queue_Clear_Buffer() { return false; }
void OrvelLink::Timer_Unpack_TxCueTimer() {}
void OrvelLink::Timer_TCPUnpack_TxCueTimer() {}
void OrvelLink::Send_TxBuffer_ComPort() {}
void OrvelLink::Send_TxBuffer_TCP() {}
void OrvelLink::Timer_StatusTimer() {}
void OrvelLink::Timer_GetRecordsTimer() {}
void OrvelLink::Process_Orvel_Reply(const QString&, const QByteArray&) {}
void OrvelLink::Decode_Buff_Status(const QByteArray&) {}
void OrvelLink::Decode_Buff_Settings(const QByteArray&) {}
void OrvelLink::Set_Buff_Model(const QString&) {}
void OrvelLink::Decode_Buff_DateTime(const QString&) {}
void OrvelLink::Sync_Buff_DateTime() {}
void OrvelLink::Capture_Record(const QByteArray&) {}
bool OrvelLink::Save_Record_CloudData(const QByteArray&) { return false; }
bool OrvelLink::Flush_Pending_Records() { return true; }
void OrvelLink::Add_RawView_Line(const QByteArray&) {}
