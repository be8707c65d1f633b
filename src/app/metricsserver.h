#pragma once

#include <QJsonObject>
#include <QString>
#include <functional>
#include <memory>

class QHttpServer;
class QHttpServerRequest;
class QHttpServerResponse;

// The optional HTTP endpoint of the status: GET /status (the status JSON)
// and GET /metrics (Prometheus text). It listens only on the address it is
// given, never on any other: a loopback address, or another one only when the
// owner allows remote readers and sets a token that every request must carry
// ("Authorization: Bearer <token>"; 401 otherwise).
class MetricsServer {
public:
    using Source = std::function<QJsonObject()>;

    struct Exposure {
        bool allowRemote = false;
        // Empty: requests need no token (loopback only).
        QString token;
    };

    explicit MetricsServer(Source source);
    ~MetricsServer();

    // address: "HOST:PORT" with an IPv4 or IPv6 literal (IPv6 in brackets);
    // port 0 picks a free one. False with *error when it cannot or may not
    // listen there.
    bool listen(const QString& address, const Exposure& exposure, QString* error);
    quint16 port() const { return m_port; }

    // Splits "HOST:PORT"; false when it is not an address literal and port.
    static bool parseAddress(const QString& text, QString* host, quint16* port);
    // Why the status may not be served on host; empty when it may.
    static QString exposureProblem(const QString& host, const Exposure& exposure);

private:
    bool authorized(const QHttpServerRequest& request) const;
    QHttpServerResponse answer(const QHttpServerRequest& request, bool metrics) const;

    Source m_source;
    Exposure m_exposure;
    std::unique_ptr<QHttpServer> m_server;
    quint16 m_port = 0;
};
