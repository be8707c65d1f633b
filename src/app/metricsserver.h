#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <utility>

class QObject;
class QTcpServer;
class QTcpSocket;

// What the status endpoint reads of a request: its head (request line and
// headers), never a body. A head larger than MaxHeadBytes is refused before
// more of it is kept.
namespace StatusHttp {

inline constexpr qsizetype MaxHeadBytes = 8 * 1024;

struct Head {
    enum class Parse { Incomplete, Complete, TooLarge, Malformed };
    Parse parse = Parse::Incomplete;
    QByteArray method;
    // The path asked for, without the query.
    QByteArray path;
    QByteArray version;
    // Header names in lower case, values without the spaces around them.
    QList<std::pair<QByteArray, QByteArray>> headers;

    QList<QByteArray> values(const QByteArray& lowerName) const;
    // A body announced (Content-Length above 0, or any Transfer-Encoding).
    bool announcesBody() const;
};

// Reads the head from the bytes received so far.
Head readHead(const QByteArray& received);

// Whether the Authorization values carry exactly "Bearer <token>" (the
// scheme name in any case), compared in constant time. More than one
// Authorization header is no match.
bool bearerMatches(const QList<QByteArray>& authorizations, const QByteArray& token);

} // namespace StatusHttp

// The optional HTTP endpoint of the status: GET (or HEAD) /status (the status
// JSON) and /metrics (Prometheus text). It listens only on the address it is
// given, never on any other: a loopback address, or another one only when the
// owner allows remote readers and sets a token that every request must carry
// ("Authorization: Bearer <token>"; 401 otherwise).
//
// It is built to be read by a scraper, never to be swamped by a peer: a
// request's head is capped (431), no body is read (405 for any method but
// GET and HEAD), a connection ends after one answer, one that stays idle or
// takes too long to send its request is dropped, and only a few connections
// are open at once (a new one beyond them ends the one that has waited
// longest for its request), so that the collector's links, uploads and
// database always find file handles.
class MetricsServer {
public:
    using Source = std::function<QJsonObject()>;

    struct Exposure {
        bool allowRemote = false;
        // Empty: requests need no token (loopback only).
        QString token;
    };

    struct Limits {
        std::chrono::milliseconds idle{5000};
        std::chrono::milliseconds wholeRequest{10000};
        int connections = 32;
    };

    explicit MetricsServer(Source source);
    ~MetricsServer();

    // address: "HOST:PORT" with an IPv4 or IPv6 literal (IPv6 in brackets);
    // port 0 picks a free one. False with *error when it cannot or may not
    // listen there.
    bool listen(const QString& address, const Exposure& exposure, QString* error);
    quint16 port() const { return m_port; }
    void setLimits(const Limits& limits) { m_limits = limits; }
    const Limits& limits() const { return m_limits; }
    // Connections open now.
    int connections() const { return int(m_connections.size()); }

    // Splits "HOST:PORT"; false when it is not an address literal and port.
    static bool parseAddress(const QString& text, QString* host, quint16* port);
    // Why the status may not be served on host; empty when it may.
    static QString exposureProblem(const QString& host, const Exposure& exposure);
    // The whole answer (status line, headers and, but for HEAD, body) to a
    // complete or refused head.
    QByteArray answer(const StatusHttp::Head& head) const;

private:
    void takeConnections();
    void serve(QTcpSocket* socket);

    Source m_source;
    Exposure m_exposure;
    Limits m_limits;
    std::unique_ptr<QTcpServer> m_server;
    quint16 m_port = 0;
    // The connections open now, oldest first.
    QList<QObject*> m_connections;
    bool m_acceptFailing = false;
    bool m_acceptErrorSaid = false;
};
