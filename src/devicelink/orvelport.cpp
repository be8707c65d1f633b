/*
 * Adapts the host's QSerialPort and QTcpSocket to the OrvelPort interface. Each method forwards to
 * the wrapped Qt device and adds only the open checks and the write-room rules.
 */
#include "devicelink/orvelport.h"

#include <QSerialPort>
#include <QTcpSocket>

bool SerialOrvelPort::isOpen() const {
    return m_port.isOpen();
}
qint64 SerialOrvelPort::bytesAvailable() const {
    // A closed serial port reports nothing waiting, so a read pass on it takes no bytes.
    return m_port.isOpen() ? m_port.bytesAvailable() : 0;
}
qint64 SerialOrvelPort::read(char* data, qint64 maxLen) {
    return m_port.read(data, maxLen);
}
qint64 SerialOrvelPort::writeRoom() const {
    // Room is the fixed budget less what Qt still holds to write, clamped so a backlog of 70000
    // bytes gives 0 rather than a negative room.
    return qMax<qint64>(0, OutBufferSize - m_port.bytesToWrite());
}
bool SerialOrvelPort::write(const QByteArray& bytes) {
    // A short write counts as failure just like -1, since both differ from the size handed in.
    return m_port.write(bytes) == bytes.size();
}
QString SerialOrvelPort::errorString() const {
    return m_port.errorString();
}

bool TcpOrvelPort::isOpen() const {
    return m_socket.state() == QAbstractSocket::ConnectedState;
}
qint64 TcpOrvelPort::bytesAvailable() const {
    return m_socket.bytesAvailable();
}
qint64 TcpOrvelPort::read(char* data, qint64 maxLen) {
    return m_socket.read(data, maxLen);
}
qint64 TcpOrvelPort::writeRoom() const {
    // The TCP client never limits room, so the drain always hands it everything waiting.
    return std::numeric_limits<qint64>::max();
}
bool TcpOrvelPort::write(const QByteArray& bytes) {
    return m_socket.write(bytes) == bytes.size();
}
QString TcpOrvelPort::errorString() const {
    return m_socket.errorString();
}
