#include "app/metricsserver.h"

#include "app/statusformat.h"
#include "core/logging.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace StatusHttp {

namespace {
bool isTokenChar(char c) {
    // RFC 9110 tchar: what a method or a header name is made of.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           QByteArrayLiteral("!#$%&'*+-.^_`|~").contains(c);
}
bool isToken(const QByteArray& text) {
    if (text.isEmpty())
        return false;
    for (const char c : text)
        if (!isTokenChar(c))
            return false;
    return true;
}
QByteArray trimmedSpaces(const QByteArray& text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && (text[start] == ' ' || text[start] == '\t'))
        ++start;
    while (end > start && (text[end - 1] == ' ' || text[end - 1] == '\t'))
        --end;
    return text.mid(start, end - start);
}
} // namespace

QList<QByteArray> Head::values(const QByteArray& lowerName) const {
    QList<QByteArray> out;
    for (const auto& [name, value] : headers)
        if (name == lowerName)
            out << value;
    return out;
}

bool Head::announcesBody() const {
    if (!values("transfer-encoding").isEmpty())
        return true;
    for (const QByteArray& length : values("content-length")) {
        bool ok = false;
        if (length.toLongLong(&ok) != 0 || !ok)
            return true;
    }
    return false;
}

Head readHead(const QByteArray& received) {
    Head head;
    // The head ends at the first empty line (CRLF CRLF, or bare LFs).
    qsizetype end = -1;
    for (qsizetype i = received.indexOf('\n'); i >= 0; i = received.indexOf('\n', i + 1)) {
        if (i + 1 < received.size() && received[i + 1] == '\n') {
            end = i + 2;
            break;
        }
        if (i + 2 < received.size() && received[i + 1] == '\r' && received[i + 2] == '\n') {
            end = i + 3;
            break;
        }
        if (i > MaxHeadBytes)
            break;
    }
    if (end < 0 || end > MaxHeadBytes) {
        head.parse = received.size() > MaxHeadBytes || end > MaxHeadBytes ? Head::Parse::TooLarge
                                                                          : Head::Parse::Incomplete;
        return head;
    }
    QList<QByteArray> lines = received.left(end).split('\n');
    for (QByteArray& line : lines)
        if (line.endsWith('\r'))
            line.chop(1);
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    head.parse = Head::Parse::Malformed;
    if (lines.isEmpty())
        return head;
    const QList<QByteArray> request = lines.first().split(' ');
    if (request.size() != 3 || !isToken(request[0]) || !request[1].startsWith('/') ||
        (request[2] != "HTTP/1.1" && request[2] != "HTTP/1.0"))
        return head;
    head.method = request[0];
    const qsizetype query = request[1].indexOf('?');
    head.path = query < 0 ? request[1] : request[1].left(query);
    head.version = request[2];
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        const qsizetype colon = line.indexOf(':');
        // No folded lines, no spaces before the colon, no control characters.
        if (colon <= 0 || !isToken(line.left(colon)))
            return head;
        for (const char c : line)
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f)
                return head;
        head.headers.append({line.left(colon).toLower(), trimmedSpaces(line.mid(colon + 1))});
    }
    head.parse = Head::Parse::Complete;
    return head;
}

bool bearerMatches(const QList<QByteArray>& authorizations, const QByteArray& token) {
    if (authorizations.size() != 1 || token.isEmpty())
        return false;
    const QByteArray& value = authorizations.first();
    const qsizetype space = value.indexOf(' ');
    if (space < 0 || value.left(space).toLower() != "bearer")
        return false;
    const QByteArray given = trimmedSpaces(value.mid(space + 1));
    // Every byte of the token is compared, whatever the first difference.
    unsigned char diff = given.size() == token.size() ? 0 : 1;
    for (qsizetype i = 0; i < token.size(); ++i)
        diff |= static_cast<unsigned char>(token[i] ^ (i < given.size() ? given[i] : 0));
    return diff == 0;
}

} // namespace StatusHttp

namespace {

QByteArray reason(int code) {
    switch (code) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 431:
        return "Request Header Fields Too Large";
    default:
        return "Error";
    }
}

QByteArray response(int code, const QByteArray& contentType, const QByteArray& body, bool withBody,
                    const QByteArray& extraHeaders = {}) {
    QByteArray out = "HTTP/1.1 " + QByteArray::number(code) + ' ' + reason(code) + "\r\n";
    if (!contentType.isEmpty())
        out += "Content-Type: " + contentType + "\r\n";
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += extraHeaders;
    out += "Connection: close\r\n\r\n";
    if (withBody)
        out += body;
    return out;
}

const QByteArray kText = QByteArrayLiteral("text/plain; charset=utf-8");

// One reader's connection: its head is gathered (never more than the cap),
// answered once, and the connection ends. It ends anyway when the reader is
// idle for too long or takes too long over its request.
class StatusConnection : public QObject {
public:
    StatusConnection(QTcpSocket* socket, const MetricsServer& server, std::function<void(QObject*)> ended,
                     QObject* parent)
        : QObject(parent), m_socket(socket), m_server(server), m_ended(std::move(ended)) {
        socket->setParent(this);
        // Qt reads no further ahead than this; the head itself is capped below.
        socket->setReadBufferSize(4096);
        const MetricsServer::Limits& limits = server.limits();
        m_idle.setSingleShot(true);
        m_idle.setInterval(limits.idle);
        m_deadline.setSingleShot(true);
        m_deadline.setInterval(limits.wholeRequest);
        connect(&m_idle, &QTimer::timeout, this, &StatusConnection::drop);
        connect(&m_deadline, &QTimer::timeout, this, &StatusConnection::drop);
        connect(socket, &QTcpSocket::readyRead, this, &StatusConnection::read);
        connect(socket, &QTcpSocket::bytesWritten, this, &StatusConnection::written);
        connect(socket, &QTcpSocket::disconnected, this, &StatusConnection::finish);
        connect(socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
            if (error != QAbstractSocket::RemoteHostClosedError)
                drop();
        });
        m_idle.start();
        m_deadline.start();
        read();
    }

    // Still waiting for its request (not yet answered).
    bool waiting() const { return m_stage == Stage::Reading; }
    // Ends the connection at once, as its time-out would.
    void drop() {
        if (m_stage == Stage::Done)
            return;
        m_socket->abort();
        finish();
    }

private:
    enum class Stage { Reading, Answering, Lingering, Done };

    void read() {
        if (m_stage == Stage::Done)
            return;
        const QByteArray bytes = m_socket->readAll();
        if (m_stage != Stage::Reading)
            return; // after the answer, whatever comes is thrown away
        if (bytes.isEmpty())
            return;
        m_idle.start();
        m_received += bytes;
        const StatusHttp::Head head = StatusHttp::readHead(m_received);
        if (head.parse == StatusHttp::Head::Parse::Incomplete)
            return;
        m_received.clear();
        m_received.squeeze();
        // A body may follow when it is announced or when the head was not read
        // to its end: it is read and thrown away for a moment after the
        // answer, so that the reader sees the answer before the connection ends.
        m_linger = head.parse != StatusHttp::Head::Parse::Complete || head.announcesBody();
        m_stage = Stage::Answering;
        m_idle.stop();
        m_socket->write(m_server.answer(head));
        written();
    }

    void written() {
        if (m_stage != Stage::Answering || m_socket->bytesToWrite() > 0)
            return;
        if (!m_linger) {
            m_stage = Stage::Lingering;
            m_socket->disconnectFromHost();
            return;
        }
        m_stage = Stage::Lingering;
        QTimer::singleShot(1000, this, [this]() {
            if (m_stage == Stage::Lingering)
                m_socket->disconnectFromHost();
        });
    }

    void finish() {
        if (m_stage == Stage::Done)
            return;
        m_stage = Stage::Done;
        m_idle.stop();
        m_deadline.stop();
        m_socket->disconnect(this);
        deleteLater();
        m_ended(this);
    }

    QTcpSocket* m_socket;
    const MetricsServer& m_server;
    std::function<void(QObject*)> m_ended;
    QTimer m_idle;
    QTimer m_deadline;
    QByteArray m_received;
    Stage m_stage = Stage::Reading;
    bool m_linger = false;
};

} // namespace

MetricsServer::MetricsServer(Source source) : m_source(std::move(source)) {}

MetricsServer::~MetricsServer() {
    if (!m_server)
        return;
    m_server->close();
    // The connections go with the server, without telling it.
    const QObjectList children = m_server->children();
    for (QObject* child : children)
        delete dynamic_cast<StatusConnection*>(child);
    m_server.reset();
}

bool MetricsServer::parseAddress(const QString& text, QString* host, quint16* port) {
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return false;
    QString h = text.left(colon).trimmed();
    if (h.startsWith(QLatin1Char('[')) && h.endsWith(QLatin1Char(']')))
        h = h.mid(1, h.size() - 2);
    bool ok = false;
    const uint p = text.mid(colon + 1).trimmed().toUInt(&ok);
    if (!ok || p > 65535 || QHostAddress(h).isNull())
        return false;
    *host = h;
    *port = quint16(p);
    return true;
}

QString MetricsServer::exposureProblem(const QString& host, const Exposure& exposure) {
    if (QHostAddress(host).isLoopback())
        return {};
    if (!exposure.allowRemote || exposure.token.isEmpty())
        return QStringLiteral("%1 is not a loopback address: serving the status to other machines needs "
                              "AllowRemote=true and a Token= in [Status]")
            .arg(host);
    return {};
}

QByteArray MetricsServer::answer(const StatusHttp::Head& head) const {
    using Parse = StatusHttp::Head::Parse;
    if (head.parse == Parse::TooLarge)
        return response(431, kText, "the request head is too large\n", true);
    if (head.parse != Parse::Complete)
        return response(400, kText, "not a request this endpoint reads\n", true);
    const bool metrics = head.path == "/metrics";
    if (!metrics && head.path != "/status")
        return response(404, {}, {}, true);
    const bool headOnly = head.method == "HEAD";
    if (!m_exposure.token.isEmpty() &&
        !StatusHttp::bearerMatches(head.values("authorization"), m_exposure.token.toUtf8()))
        return response(401, kText, "a valid Authorization: Bearer token is needed\n", !headOnly,
                        "WWW-Authenticate: Bearer\r\n");
    if (head.method != "GET" && !headOnly)
        return response(405, kText, "only GET and HEAD are answered here\n", true, "Allow: GET, HEAD\r\n");
    if (head.announcesBody())
        return response(400, kText, "a request body is not accepted here\n", !headOnly);
    if (metrics)
        return response(200, "text/plain; version=0.0.4; charset=utf-8", StatusFormat::prometheus(m_source()),
                        !headOnly);
    return response(200, "application/json", QJsonDocument(m_source()).toJson(QJsonDocument::Indented),
                    !headOnly);
}

void MetricsServer::takeConnections() {
    while (m_server->hasPendingConnections()) {
        QTcpSocket* socket = m_server->nextPendingConnection();
        if (m_acceptErrorSaid) {
            m_acceptErrorSaid = false;
            qCInfo(lcApp) << "status endpoint: connections are taken again";
        }
        // At the cap, the connection that has waited longest without
        // finishing its request makes room: a reader that asks at once is
        // answered however many others sit idle. When every connection is
        // being answered, the new one waits for none of them.
        if (int(m_connections.size()) >= m_limits.connections) {
            StatusConnection* oldest = nullptr;
            for (QObject* c : std::as_const(m_connections))
                if (static_cast<StatusConnection*>(c)->waiting()) {
                    oldest = static_cast<StatusConnection*>(c);
                    break;
                }
            if (!oldest) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            oldest->drop();
        }
        serve(socket);
    }
}

void MetricsServer::serve(QTcpSocket* socket) {
    m_connections.append(new StatusConnection(
        socket, *this, [this](QObject* connection) { m_connections.removeOne(connection); }, m_server.get()));
}

bool MetricsServer::listen(const QString& address, const Exposure& exposure, QString* error) {
    QString host;
    quint16 port = 0;
    if (!parseAddress(address, &host, &port)) {
        if (error)
            *error = QStringLiteral("not an address and port: \"%1\" (e.g. 127.0.0.1:9108)").arg(address);
        return false;
    }
    if (const QString problem = exposureProblem(host, exposure); !problem.isEmpty()) {
        if (error)
            *error = problem;
        return false;
    }
    m_exposure = exposure;
    m_server = std::make_unique<QTcpServer>();
    // Connections are taken as they come (the cap is kept above), so the
    // system's queue stays short.
    m_server->setListenBacklogSize(128);
    m_server->setMaxPendingConnections(m_limits.connections);
    QObject::connect(m_server.get(), &QTcpServer::newConnection, m_server.get(),
                     [this]() { takeConnections(); });
    // No handle left for a new connection: accepting pauses for a second
    // instead of trying again at once, and says so once.
    // No handle left for a new connection: accepting pauses for a second
    // instead of trying again at once; said once, and once when it is over.
    QObject::connect(m_server.get(), &QTcpServer::acceptError, m_server.get(),
                     [this](QAbstractSocket::SocketError) {
                         if (m_acceptFailing)
                             return;
                         m_acceptFailing = true;
                         if (!m_acceptErrorSaid)
                             qCWarning(lcApp).noquote() << "status endpoint: a connection cannot be taken:"
                                                        << m_server->errorString();
                         m_acceptErrorSaid = true;
                         m_server->pauseAccepting();
                         QTimer::singleShot(1000, m_server.get(), [this]() {
                             m_acceptFailing = false;
                             m_server->resumeAccepting();
                         });
                     });
    if (!m_server->listen(QHostAddress(host), port)) {
        if (error)
            *error = QStringLiteral("cannot listen on %1: %2").arg(address, m_server->errorString());
        m_server.reset();
        return false;
    }
    m_port = m_server->serverPort();
    return true;
}
