#pragma once

#include <QObject>
#include <QSerialPort>
#include <QTcpSocket>

class Collector;

// The host port to the buffer device: serial, USB-serial or TCP/IP.
class HostPort : public QObject {
    Q_OBJECT
public:
    explicit HostPort(Collector& collector);

    void Open_Host_Port(int transport, int commDevice);
    void Close_Serial_Port();
    void Close_TCPIP_Port();

    // The serial (or USB-serial) port and the TCP client to the buffer device.
    // The link's producers read from them and its drains write to them.
    QSerialPort ApdComPort1;
    QTcpSocket IdTelnet1;

private:
    Collector& m_collector;
};
