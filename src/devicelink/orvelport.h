#pragma once

#include <QByteArray>
#include <QString>

class QSerialPort;
class QTcpSocket;

// One end of the link to the buffer device as the link sees it: bytes in,
// bytes out. The host port's serial port and TCP client are wrapped by the
// classes below; tests put a recording fake in their place.
class OrvelPort {
public:
    virtual ~OrvelPort() = default;
    // Serial: the port is open. TCP: the client is connected.
    virtual bool isOpen() const = 0;
    virtual qint64 bytesAvailable() const = 0;
    // Reads up to maxLen bytes; -1 on a read error (see errorString()).
    virtual qint64 read(char* data, qint64 maxLen) = 0;
    // Free bytes in the output buffer.
    virtual qint64 writeRoom() const = 0;
    // Hands the bytes to the port; false on a write error.
    virtual bool write(const QByteArray& bytes) = 0;
    virtual QString errorString() const = 0;
};

class SerialOrvelPort final : public OrvelPort {
public:
    // Output buffer size the serial drain keeps to.
    static constexpr qint64 OutBufferSize = 65536;

    explicit SerialOrvelPort(QSerialPort& port) : m_port(port) {}
    bool isOpen() const override;
    qint64 bytesAvailable() const override;
    qint64 read(char* data, qint64 maxLen) override;
    qint64 writeRoom() const override;
    bool write(const QByteArray& bytes) override;
    QString errorString() const override;

private:
    QSerialPort& m_port;
};

class TcpOrvelPort final : public OrvelPort {
public:
    explicit TcpOrvelPort(QTcpSocket& socket) : m_socket(socket) {}
    bool isOpen() const override;
    qint64 bytesAvailable() const override;
    qint64 read(char* data, qint64 maxLen) override;
    qint64 writeRoom() const override;
    bool write(const QByteArray& bytes) override;
    QString errorString() const override;

private:
    QTcpSocket& m_socket;
};
