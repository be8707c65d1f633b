#include "transport/hostport.h"

#include "app/collector.h"

HostPort::HostPort(Collector& collector) : m_collector(collector) {}

void HostPort::Open_Host_Port(int, int) {}
void HostPort::Close_Serial_Port() {}
void HostPort::Close_TCPIP_Port() {}
