/*
 * Makes a single TCP connection attempt that races a single-shot deadline timer. Whichever of
 * connected, socket error or timeout comes first calls finish(), which the m_running flag lets
 * through once per attempt; it then stops the timer, aborts the socket and emits finished().
 */
#include "devicelink/tcpprobe.h"

#include "core/logging.h"

#include <QTcpSocket>
#include <QTimer>

TcpProbe::TcpProbe(QObject* parent)
    : QObject(parent), m_socket(new QTcpSocket(this)), m_deadline(new QTimer(this)) {
    m_deadline->setSingleShot(true);
    connect(m_socket, &QTcpSocket::connected, this, [this]() { finish(true, QStringLiteral("connected")); });
    connect(m_socket, &QTcpSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError) { finish(false, m_socket->errorString()); });
    connect(m_deadline, &QTimer::timeout, this, [this]() {
        // A 3000 ms timeout reads "no answer within 3 s".
        finish(false, QStringLiteral("no answer within %1 s").arg(m_timeout.count() / 1000.0));
    });
}

TcpProbe::~TcpProbe() {
    m_deadline->stop();
    // Disconnected before the abort, so a probe being destroyed never emits finished().
    disconnect(m_socket, nullptr, this, nullptr);
    m_socket->abort();
}

void TcpProbe::start(const QString& address, quint16 port, std::chrono::milliseconds timeout) {
    // Cleared first, so finish() ignores anything the dropped attempt signals while it is aborted.
    m_running = false;
    m_deadline->stop();
    m_socket->abort();
    m_timeout = timeout;
    m_running = true;
    qCInfo(lcTransport).noquote() << "probing" << address << "port" << port;
    m_deadline->start(timeout);
    m_socket->connectToHost(address, port);
}

void TcpProbe::finish(bool answered, const QString& detail) {
    if (!m_running)
        return;
    m_running = false;
    m_deadline->stop();
    m_socket->abort();
    qCInfo(lcTransport).noquote() << "probe" << (answered ? "answered" : "failed:")
                                  << (answered ? QString() : detail);
    emit finished(answered, detail);
}
