#pragma once

#include <QJsonObject>
#include <QString>
#include <functional>
#include <memory>

class QHttpServer;

// The optional HTTP endpoint of the status: GET /status (the status JSON)
// and GET /metrics (Prometheus text). It listens only on the address it is
// given, never on any other.
class MetricsServer {
public:
    using Source = std::function<QJsonObject()>;

    explicit MetricsServer(Source source);
    ~MetricsServer();

    // address: "HOST:PORT" with an IPv4 or IPv6 literal (IPv6 in brackets);
    // port 0 picks a free one. False with *error when it cannot listen.
    bool listen(const QString& address, QString* error);
    quint16 port() const { return m_port; }

    // Splits "HOST:PORT"; false when it is not an address literal and port.
    static bool parseAddress(const QString& text, QString* host, quint16* port);

private:
    Source m_source;
    std::unique_ptr<QHttpServer> m_server;
    quint16 m_port = 0;
};
