/*
 * Posts a JSON health document to a configured URL on a repeating timer. fromIni reads the
 * [Heartbeat] URL and interval and the [Cloud] CA file into HeartbeatSettings, and setSettings
 * applies them, restarting the timer and posting at once when they differ. Each timer tick runs
 * beat, which gives up any post still open, builds the body with document from the two callbacks
 * given at construction, and posts it. onFinished turns the reply into an error text, logs only
 * the changes between success and failure, and emits posted. At most one reply is tracked, in
 * m_reply, and stop drops it together with the timer.
 */
#include "app/heartbeat.h"

#include "app/buildinfo.h"
#include "app/inifile.h"
#include "core/logging.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>

HeartbeatSettings HeartbeatSettings::fromIni(const QString& iniFile, const QString& appFolder) {
    HeartbeatSettings h;
    const QString url = IniFile::value(iniFile, QStringLiteral("Heartbeat"), QStringLiteral("Url"));
    // An absent key leaves url empty, which turns the heartbeat off; a value that is not a valid
    // http or https address with a host is treated the same way and recorded in problem.
    if (!url.isEmpty()) {
        const QUrl u(url, QUrl::StrictMode);
        const QString scheme = u.scheme().toLower();
        if (u.isValid() && !u.host().isEmpty() &&
            (scheme == QLatin1String("http") || scheme == QLatin1String("https")))
            h.url = u;
        else
            h.problem = QStringLiteral("Url=%1 is no http or https address").arg(url);
    }
    const QString interval =
        IniFile::value(iniFile, QStringLiteral("Heartbeat"), QStringLiteral("IntervalSeconds"));
    if (!interval.isEmpty()) {
        bool ok = false;
        const int n = interval.toInt(&ok, 10);
        // Only whole decimal numbers of at least MinIntervalSeconds are taken, so "0", "-5" or
        // "2.5" keep the default and set problem; when both keys are bad, problem holds only the
        // interval's complaint, because it is written last.
        if (ok && n >= MinIntervalSeconds)
            h.intervalSeconds = n;
        else
            h.problem = QStringLiteral("IntervalSeconds=%1 is no number of seconds (%2 is used)")
                            .arg(interval)
                            .arg(DefaultIntervalSeconds);
    }
    // The platform's own trust settings serve the heartbeat too.
    h.caFile = IniFile::value(iniFile, QStringLiteral("Cloud"), QStringLiteral("CaFile"));
    // appFolder is joined without a separator, so it is expected to end with one.
    if (!h.caFile.isEmpty() && QFileInfo(h.caFile).isRelative())
        h.caFile = appFolder + h.caFile;
    return h;
}

Heartbeat::Heartbeat(StateSource state, std::function<QString()> deviceId)
    : m_state(std::move(state)), m_deviceId(std::move(deviceId)) {
    // No proxy and no redirect following: the post goes straight to the configured address, and a
    // 3xx answer finishes as a status outside 200–299, which onFinished reports as a failure.
    m_nam.setProxy(QNetworkProxy::NoProxy);
    m_nam.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    m_nam.setCookieJar(nullptr);
    m_timer.setObjectName(QStringLiteral("Timer_Heartbeat"));
    connect(&m_timer, &QTimer::timeout, this, &Heartbeat::beat);
}

Heartbeat::~Heartbeat() {
    stop();
}

void Heartbeat::stop() {
    m_timer.stop();
    if (m_reply) {
        // m_reply is cleared and the reply disconnected before abort, because abort emits
        // finished, and onFinished must not log or emit posted for a post that was given up.
        QNetworkReply* reply = m_reply;
        m_reply = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}

void Heartbeat::setSettings(const HeartbeatSettings& settings) {
    const bool changed = settings.url != m_settings.url ||
                         settings.intervalSeconds != m_settings.intervalSeconds ||
                         settings.caFile != m_settings.caFile;
    m_settings = settings;
    // Unchanged settings while the timer already runs, or with no URL, change nothing, so a
    // repeated call neither restarts the interval nor sends an extra post.
    if (!changed && (m_timer.isActive() || m_settings.url.isEmpty()))
        return;
    stop();
    if (m_settings.url.isEmpty())
        return;
    qCInfo(lcApp).noquote() << QStringLiteral("heartbeat every %1 s to %2")
                                   .arg(m_settings.intervalSeconds)
                                   .arg(m_settings.url.toDisplayString(QUrl::RemoveUserInfo |
                                                                       QUrl::RemoveQuery));
    m_timer.start(std::chrono::seconds(m_settings.intervalSeconds));
    // The first post goes out at once instead of one interval later.
    beat();
}

QJsonObject Heartbeat::document(const QJsonObject& state, const QString& deviceId) {
    // Maps a source's enabled and connected flags to one of three states: a source that is not
    // enabled gives "not-in-use" whatever connected says, and a missing source object reads as not
    // enabled.
    auto source = [&](const char* key) {
        const QJsonObject s = state.value(QLatin1String(key)).toObject();
        const bool enabled = s.value(QStringLiteral("enabled")).toBool();
        const bool connected = s.value(QStringLiteral("connected")).toBool();
        return QJsonObject{{QStringLiteral("state"), !enabled    ? QStringLiteral("not-in-use")
                                                     : connected ? QStringLiteral("connected")
                                                                 : QStringLiteral("not-connected")},
                           {QStringLiteral("lastRecord"), s.value(QStringLiteral("lastRecord"))},
                           {QStringLiteral("recordsToday"), s.value(QStringLiteral("recordsToday"))}};
    };
    const QJsonObject pending = state.value(QStringLiteral("pending")).toObject();
    QJsonArray warnings;
    // Only each warning's id is sent, not its text.
    for (const QJsonValue& w : state.value(QStringLiteral("warnings")).toArray())
        warnings.append(w.toObject().value(QStringLiteral("id")));
    return {{QStringLiteral("device"), deviceId},
            {QStringLiteral("version"), QString::fromLatin1(BuildInfo::version())},
            {QStringLiteral("sent"), QDateTime::currentDateTime().toString(Qt::ISODate)},
            {QStringLiteral("sources"), QJsonObject{{QStringLiteral("device"), source("device")},
                                                    {QStringLiteral("pabx"), source("pabx")}}},
            {QStringLiteral("pending"),
             QJsonObject{
                 {QStringLiteral("rows"), pending.value(QStringLiteral("rows"))},
                 {QStringLiteral("oldestAgeSeconds"), pending.value(QStringLiteral("oldestAgeSeconds"))}}},
            {QStringLiteral("warnings"), warnings}};
}

void Heartbeat::beat() {
    if (m_settings.url.isEmpty())
        return;
    // A post that has not ended in a whole interval is given up.
    if (m_reply) {
        QNetworkReply* old = m_reply;
        m_reply = nullptr;
        old->disconnect(this);
        old->abort();
        old->deleteLater();
    }
    QNetworkRequest request(m_settings.url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("User-Agent", "tevrin-cloud-parser");
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // The transfer timeout is the interval capped at 30 s: an interval of 300 s gives 30 000 ms
    // and an interval of 10 s gives 10 000 ms, so a stalled post ends before the next beat would
    // abort it.
    request.setTransferTimeout(std::min(m_settings.intervalSeconds, 30) * 1000);
    // For https the peer is always verified against the default CAs, extended by caFile when one
    // is set.
    if (m_settings.url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
        if (!m_settings.caFile.isEmpty())
            tls.addCaCertificates(QSslCertificate::fromPath(m_settings.caFile, QSsl::Pem));
        request.setSslConfiguration(tls);
    }
    const QByteArray body =
        QJsonDocument(document(m_state ? m_state() : QJsonObject(), m_deviceId ? m_deviceId() : QString()))
            .toJson(QJsonDocument::Compact);
    QNetworkReply* reply = m_nam.post(request, body);
    m_reply = reply;
    // The lambda captures this reply so that onFinished can tell whether it is still the current
    // one.
    connect(reply, &QNetworkReply::finished, this, [this, reply]() { onFinished(reply); });
}

void Heartbeat::onFinished(QNetworkReply* reply) {
    // deleteLater keeps the reply readable for the rest of this call.
    reply->deleteLater();
    if (m_reply == reply)
        m_reply = nullptr;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QString error;
    // A transport failure without any HTTP status keeps Qt's error text; otherwise any status
    // outside 200–299 is the error, so 503 gives "HTTP status 503", and a reply with neither an
    // error nor a status gives "HTTP status 0".
    if (reply->error() != QNetworkReply::NoError && status == 0)
        error = reply->errorString();
    else if (status < 200 || status > 299)
        error = QStringLiteral("HTTP status %1").arg(status);
    const QString where = m_settings.url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);
    // A recovery is logged once, and a failure only when its text differs from the last one, so a
    // server that stays down leaves one warning rather than one per interval.
    if (error.isEmpty() && m_failing)
        qCInfo(lcApp).noquote() << "heartbeat to" << where << "posted again";
    else if (!error.isEmpty() && error != m_failure)
        qCWarning(lcApp).noquote() << "heartbeat to" << where << "failed:" << error;
    m_failing = !error.isEmpty();
    m_failure = error;
    emit posted(error.isEmpty(), error);
}
