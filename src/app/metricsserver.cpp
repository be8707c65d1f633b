#include "app/metricsserver.h"

#include "app/statusformat.h"

#include <QHostAddress>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonDocument>

MetricsServer::MetricsServer(Source source) : m_source(std::move(source)) {}

MetricsServer::~MetricsServer() = default;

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

bool MetricsServer::authorized(const QHttpServerRequest& request) const {
    if (m_exposure.token.isEmpty())
        return true;
    const QByteArray expected = "Bearer " + m_exposure.token.toUtf8();
    const QByteArray given = request.value(QByteArrayLiteral("Authorization")).trimmed();
    // Every byte is compared, whatever the first difference.
    unsigned char diff = given.size() == expected.size() ? 0 : 1;
    for (qsizetype i = 0; i < expected.size(); ++i)
        diff |= static_cast<unsigned char>(expected[i] ^ (i < given.size() ? given[i] : 0));
    return diff == 0;
}

QHttpServerResponse MetricsServer::answer(const QHttpServerRequest& request, bool metrics) const {
    if (!authorized(request)) {
        QHttpServerResponse refused(QByteArrayLiteral("text/plain; charset=utf-8"),
                                    QByteArrayLiteral("a valid Authorization: Bearer token is needed\n"),
                                    QHttpServerResponse::StatusCode::Unauthorized);
        refused.setHeader(QByteArrayLiteral("WWW-Authenticate"), QByteArrayLiteral("Bearer"));
        return refused;
    }
    if (metrics)
        return QHttpServerResponse(QByteArrayLiteral("text/plain; version=0.0.4; charset=utf-8"),
                                   StatusFormat::prometheus(m_source()));
    return QHttpServerResponse(QByteArrayLiteral("application/json"),
                               QJsonDocument(m_source()).toJson(QJsonDocument::Indented));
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
    m_server = std::make_unique<QHttpServer>();
    m_server->route(QStringLiteral("/status"),
                    [this](const QHttpServerRequest& request) { return answer(request, false); });
    m_server->route(QStringLiteral("/metrics"),
                    [this](const QHttpServerRequest& request) { return answer(request, true); });
    m_port = m_server->listen(QHostAddress(host), port);
    if (m_port == 0) {
        if (error)
            *error = QStringLiteral("cannot listen on %1").arg(address);
        m_server.reset();
        return false;
    }
    return true;
}
