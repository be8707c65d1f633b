#pragma once

#include <QObject>
#include <QString>
#include <chrono>

class QTcpSocket;
class QTimer;

// Checks that an address answers on a TCP port: one connection attempt,
// made without blocking the event loop and given up after a short time.
// The connection is dropped as soon as it is made; nothing is sent.
class TcpProbe : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds DefaultTimeout{3000};

    explicit TcpProbe(QObject* parent = nullptr);
    ~TcpProbe() override;

    // Starts an attempt; an attempt under way is dropped first (it reports
    // nothing). finished() follows exactly once for each started attempt.
    void start(const QString& address, quint16 port, std::chrono::milliseconds timeout = DefaultTimeout);

signals:
    // answered: the connection was made. detail says what happened, for the
    // operator ("connection refused", "no answer within 3 s").
    void finished(bool answered, const QString& detail);

private:
    void finish(bool answered, const QString& detail);

    QTcpSocket* m_socket = nullptr;
    QTimer* m_deadline = nullptr;
    bool m_running = false;
    std::chrono::milliseconds m_timeout = DefaultTimeout;
};
