#include "app/metricsserver.h"

#include "app/statusformat.h"

#include <QHostAddress>
#include <QHttpServer>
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

bool MetricsServer::listen(const QString& address, QString* error) {
    QString host;
    quint16 port = 0;
    if (!parseAddress(address, &host, &port)) {
        if (error)
            *error = QStringLiteral("not an address and port: \"%1\" (e.g. 127.0.0.1:9108)").arg(address);
        return false;
    }
    m_server = std::make_unique<QHttpServer>();
    m_server->route(QStringLiteral("/status"), [this]() {
        return QHttpServerResponse(QByteArrayLiteral("application/json"),
                                   QJsonDocument(m_source()).toJson(QJsonDocument::Indented));
    });
    m_server->route(QStringLiteral("/metrics"), [this]() {
        return QHttpServerResponse(QByteArrayLiteral("text/plain; version=0.0.4; charset=utf-8"),
                                   StatusFormat::prometheus(m_source()));
    });
    m_port = m_server->listen(QHostAddress(host), port);
    if (m_port == 0) {
        if (error)
            *error = QStringLiteral("cannot listen on %1").arg(address);
        m_server.reset();
        return false;
    }
    return true;
}
