#include "cloud/platformpost.h"

#include "core/logging.h"

#include <QFileInfo>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QSettings>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>

namespace {
// What Qt may hold of a reply before it is read: keeps a huge reply's memory small.
constexpr qint64 kReadBuffer = 64 * 1024;
} // namespace

LocalCloudSettings LocalCloudSettings::read(const QString& iniFile, const QString& appFolder) {
    LocalCloudSettings out;
    QSettings ini(iniFile, QSettings::IniFormat);
    out.testServerUrl =
        ini.value(QStringLiteral("Cloud/TestServerUrl"), QString::fromLatin1(DefaultTestServerUrl))
            .toString();
    out.caFile = ini.value(QStringLiteral("Cloud/CaFile")).toString();
    if (!out.caFile.isEmpty() && QFileInfo(out.caFile).isRelative())
        out.caFile = appFolder + out.caFile;
    bool ok = false;
    const int minutes = ini.value(QStringLiteral("Cloud/MaxBatchWaitMinutes"), 0).toInt(&ok);
    if (ok && minutes > 0)
        out.maxBatchWait = std::chrono::minutes(minutes);
    else if (!ok)
        out.problems
            << QStringLiteral("MaxBatchWaitMinutes in %1 is not a number; partial batches wait").arg(iniFile);

    const QString proxy = ini.value(QStringLiteral("Cloud/Proxy")).toString();
    QString why;
    if (const auto setting = PlatformReach::ProxySetting::parse(proxy, &why))
        out.proxy = *setting;
    else
        out.proxyProblem = QStringLiteral("The Proxy \"%1\" in tevrin.ini is not usable: %2")
                               .arg(PlatformReach::maskedUrl(proxy.trimmed()), why);
    out.secondaryUrl = ini.value(QStringLiteral("Cloud/SecondaryUrl")).toString().trimmed();
    const QVariant failover = ini.value(QStringLiteral("Cloud/FailoverSeconds"));
    if (failover.isValid()) {
        const int seconds = failover.toString().trimmed().toInt(&ok);
        if (ok && seconds > 0)
            out.failoverAfter = std::chrono::seconds(seconds);
        else
            out.problems << QStringLiteral(
                                "FailoverSeconds in %1 is not a number of seconds above 0; %2 s hold")
                                .arg(iniFile)
                                .arg(out.failoverAfter.count());
    }
    auto inFolder = [&](const QString& path) {
        return !path.isEmpty() && QFileInfo(path).isRelative() ? appFolder + path : path;
    };
    out.clientCertFile = inFolder(ini.value(QStringLiteral("Cloud/ClientCert")).toString().trimmed());
    out.clientKeyFile = inFolder(ini.value(QStringLiteral("Cloud/ClientKey")).toString().trimmed());
    out.clientKeyPassword = ini.value(QStringLiteral("Cloud/ClientKeyPassword")).toString().toUtf8();
    return out;
}

PlatformPost::PlatformPost() {
    m_nam.setProxy(QNetworkProxy::NoProxy);
    m_nam.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    // No cookie is kept between posts.
    m_nam.setCookieJar(nullptr);
    m_deadlineTimer.setSingleShot(true);
    connect(&m_deadlineTimer, &QTimer::timeout, this, &PlatformPost::onDeadline);
}

PlatformPost::~PlatformPost() {
    drop();
}

QByteArray PlatformPost::MultipartBody(const QByteArray& boundary, const QString& fileName,
                                       const QByteArray& data) {
    QByteArray body;
    body.reserve(data.size() + 256);
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"File1\"; filename=\"" + fileName.toUtf8() + "\"\r\n";
    body += "Content-Type: application/octet-stream\r\n";
    body += "Content-Transfer-Encoding: binary\r\n";
    body += "\r\n";
    body += data;
    body += "\r\n--" + boundary + "--\r\n";
    return body;
}

void PlatformPost::start(const QUrl& url, const QString& fileName, const QByteArray& data,
                         const Route& route) {
    drop();
    m_body.clear();
    m_abortReason.clear();
    m_proxyShown.clear();
    const QString& caFile = route.caFile;
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        fail(QStringLiteral("The post URL \"%1\" is not an http or https address").arg(url.toString()));
        return;
    }

    QByteArray boundary;
    do {
        boundary = QByteArrayLiteral("------------") +
                   QByteArray::number(QRandomGenerator::global()->generate64(), 16).rightJustified(16, '0');
    } while (data.contains(boundary));

    // Credentials travel in the Authorization header only, and only when
    // the URL names a user.
    QUrl target = url;
    target.setUserInfo(QString());
    QNetworkRequest request(target);
    request.setRawHeader("Content-Type", "multipart/form-data; boundary=" + boundary);
    request.setRawHeader("Accept", "text/xml");
    request.setRawHeader("User-Agent", "Mozilla/3.0 (compatible; Indy Library)");
    if (!m_connectionHeader.isEmpty())
        request.setRawHeader("Connection", m_connectionHeader);
    if (!url.userName().isEmpty())
        request.setRawHeader("Authorization", "Basic " + (url.userName(QUrl::FullyDecoded) +
                                                          QLatin1Char(':') + url.password(QUrl::FullyDecoded))
                                                             .toUtf8()
                                                             .toBase64());
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setTransferTimeout(int(m_transferTimeout.count()));

    if (scheme == QLatin1String("https")) {
        if (!QSslSocket::supportsSsl()) {
            fail(QStringLiteral("TLS is not available on this machine"));
            return;
        }
        // The platform's certificate is checked against the system's trust
        // store; tevrin.ini may add the CA of a private platform.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
        if (!caFile.isEmpty()) {
            const QList<QSslCertificate> cas = QSslCertificate::fromPath(caFile, QSsl::Pem);
            if (cas.isEmpty()) {
                fail(QStringLiteral("No certificate could be read from the CA file %1").arg(caFile));
                return;
            }
            tls.addCaCertificates(cas);
        }
        // Presented only when the platform asks for it.
        if (!route.client.isNull()) {
            tls.setLocalCertificate(route.client.certificate);
            tls.setPrivateKey(route.client.key);
        }
        request.setSslConfiguration(tls);
    }

    if (route.proxy) {
        const QUrl& p = *route.proxy;
        QNetworkProxy proxy(QNetworkProxy::HttpProxy, p.host(), quint16(p.port(1080)),
                            p.userName(QUrl::FullyDecoded), p.password(QUrl::FullyDecoded));
        // http is forwarded; https goes through a CONNECT tunnel, and the
        // platform's certificate is checked against the platform's name
        // inside it, as without a proxy.
        m_nam.setProxy(proxy);
        m_proxyShown = PlatformReach::maskedUrl(p.toString(QUrl::RemovePath));
    } else {
        m_nam.setProxy(QNetworkProxy::NoProxy);
    }

    qCInfo(lcCloud).noquote() << QStringLiteral("posting %1 ( %2 bytes ) to %3%4")
                                     .arg(fileName)
                                     .arg(data.size())
                                     .arg(url.toDisplayString(QUrl::RemoveUserInfo),
                                          m_proxyShown.isEmpty()
                                              ? QString()
                                              : QStringLiteral(" through the proxy ") + m_proxyShown);
    // Every post starts a connection of its own: a connection kept from an
    // earlier post would keep the trust settings, proxy and credentials it
    // was made with.
    m_nam.clearAccessCache();
    QNetworkReply* reply = m_nam.post(request, MultipartBody(boundary, fileName, data));
    m_reply = reply;
    reply->setReadBufferSize(kReadBuffer);
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply]() {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > ReplyLimit && m_abortReason.isEmpty()) {
            m_abortReason = QStringLiteral("The platform's reply of %1 bytes is larger than the %2 bytes "
                                           "accepted; the post is ended.")
                                .arg(length.toLongLong())
                                .arg(ReplyLimit);
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::readyRead, this, &PlatformPost::onReadyRead);
    connect(reply, &QNetworkReply::finished, this, &PlatformPost::onFinished);
    m_deadlineTimer.start(m_deadline);
}

void PlatformPost::onReadyRead() {
    if (!m_reply || !m_abortReason.isEmpty())
        return;
    const QByteArray chunk = m_reply->read(ReplyLimit - m_body.size() + 1);
    if (m_body.size() + chunk.size() > ReplyLimit) {
        m_abortReason =
            QStringLiteral("The platform's reply is larger than the %1 bytes accepted; the post is "
                           "ended.")
                .arg(ReplyLimit);
        m_body.clear();
        m_reply->abort();
        return;
    }
    m_body += chunk;
}

void PlatformPost::onDeadline() {
    if (!m_reply || !m_abortReason.isEmpty())
        return;
    m_abortReason = QStringLiteral("No complete answer from %1 within %2 s")
                        .arg(m_reply->url().toDisplayString(QUrl::RemoveUserInfo))
                        .arg(m_deadline.count() / 1000.0);
    m_reply->abort();
}

void PlatformPost::onFinished() {
    QNetworkReply* reply = m_reply;
    if (!reply)
        return;
    m_reply = nullptr;
    m_deadlineTimer.stop();
    reply->deleteLater();
    disconnect(reply, nullptr, this, nullptr);
    if (!m_abortReason.isEmpty()) {
        fail(m_abortReason);
        return;
    }
    // What is left after the last readyRead.
    while (reply->bytesAvailable() > 0 && m_abortReason.isEmpty()) {
        const QByteArray chunk = reply->read(ReplyLimit - m_body.size() + 1);
        if (chunk.isEmpty())
            break;
        if (m_body.size() + chunk.size() > ReplyLimit) {
            fail(QStringLiteral(
                     "The platform's reply is larger than the %1 bytes accepted; the post is ended.")
                     .arg(ReplyLimit));
            return;
        }
        m_body += chunk;
    }
    const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = statusAttr.isValid() ? statusAttr.toInt() : 0;
    const QString reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();

    if (status >= 200 && status < 300 && reply->error() == QNetworkReply::NoError) {
        const QByteArray contentType =
            reply->header(QNetworkRequest::ContentTypeHeader).toByteArray().toLower();
        const QString text =
            contentType.contains("charset=utf-8") ? QString::fromUtf8(m_body) : QString::fromLatin1(m_body);
        m_body.clear();
        emit finished(true, text);
        return;
    }
    m_body.clear();
    if (status != 0)
        fail(QStringLiteral("HTTP/1.1 %1 %2").arg(status).arg(reason).trimmed());
    else if (reply->error() == QNetworkReply::OperationCanceledError)
        fail(QStringLiteral("No answer from %1 within %2 s")
                 .arg(reply->url().toDisplayString(QUrl::RemoveUserInfo))
                 .arg(m_transferTimeout.count() / 1000.0));
    else
        fail(reply->errorString());
}

void PlatformPost::fail(const QString& text) {
    m_deadlineTimer.stop();
    m_body.clear();
    // A failure through a proxy names it: the proxy may be what refused.
    emit finished(false, m_proxyShown.isEmpty()
                             ? text
                             : text + QStringLiteral(" (through the proxy %1)").arg(m_proxyShown));
}

void PlatformPost::abort() {
    drop();
}

void PlatformPost::drop() {
    m_deadlineTimer.stop();
    if (QNetworkReply* reply = m_reply) {
        m_reply = nullptr;
        disconnect(reply, nullptr, this, nullptr);
        reply->abort();
        reply->deleteLater();
    }
    m_body.clear();
}
