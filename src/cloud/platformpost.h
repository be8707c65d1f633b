#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <chrono>

#include <QNetworkReply>
#include <optional>

#include "cloud/clientcertificate.h"
#include "cloud/platformreach.h"

// The local settings of the upload, from the [Cloud] group of tevrin.ini in
// the application folder, read once into one value.
struct LocalCloudSettings {
    // Where "Test Server" posts when tevrin.ini names no other address.
    static constexpr const char* DefaultTestServerUrl = "http://127.0.0.1:8080/post.php";

    QString testServerUrl = QString::fromLatin1(DefaultTestServerUrl); // TestServerUrl
    QString caFile;                       // CaFile: extra CA certificates (PEM), absolute path or empty
    std::chrono::minutes maxBatchWait{0}; // MaxBatchWaitMinutes: 0 = a batch waits for Post_Interval rows

    // Proxy: none, system or http://[user:password@]host:port. A value that is
    // none of these leaves `proxy` at none and says why in proxyProblem
    // (without the password): posts fail until it is corrected.
    PlatformReach::ProxySetting proxy;
    QString proxyProblem;
    // SecondaryUrl: the platform's second address (empty: none).
    QString secondaryUrl;
    // FailoverSeconds: how long the primary fails before posts go to the
    // secondary, and how often the primary is tried again meanwhile.
    std::chrono::seconds failoverAfter = PlatformReach::AddressChoice::DefaultFailoverAfter;
    // ClientCert, ClientKey (PEM files, absolute or in the application
    // folder) and ClientKeyPassword: the certificate presented when the
    // platform asks for one. The password is never logged nor shown.
    QString clientCertFile;
    QString clientKeyFile;
    QByteArray clientKeyPassword;
    // Values that could not be used, each with what holds instead.
    QStringList problems;

    static LocalCloudSettings read(const QString& iniFile, const QString& appFolder);
};

// One HTTP(S) post of an upload file to the platform: the multipart request,
// TLS, and the limits of the exchange. It never blocks: finished() tells the
// outcome.
class PlatformPost : public QObject {
    Q_OBJECT
public:
    // A post whose reply makes no progress for this long fails.
    static constexpr std::chrono::milliseconds DefaultTransferTimeout{60000};
    // A post that has not ended this long after it started fails, however
    // steadily the reply trickles in.
    static constexpr std::chrono::milliseconds DefaultExchangeDeadline{120000};
    // A reply longer than this ends the post as failed; nothing beyond it is kept.
    static constexpr qint64 ReplyLimit = 1024 * 1024;

    PlatformPost();
    ~PlatformPost() override;

    // How a post reaches the platform.
    struct Route {
        // Extra CA certificates for https (empty: the system's only).
        QString caFile;
        // The http proxy the post goes through (CONNECT for https); none: direct.
        std::optional<QUrl> proxy;
        // Presented when the platform asks for a certificate; null: none.
        ClientCertificate client;
    };

    // Starts the post of `data` as the file `fileName` to `url`. A user in
    // the URL is sent as Basic credentials; a URL without one sends no
    // Authorization header.
    void start(const QUrl& url, const QString& fileName, const QByteArray& data, const Route& route);
    // Ends a running post without a finished() signal.
    void abort();
    bool running() const { return m_reply != nullptr; }

    // The Connection request header (empty: none set).
    void setConnectionHeader(const QByteArray& value) { m_connectionHeader = value; }
    void setTransferTimeout(std::chrono::milliseconds t) { m_transferTimeout = t; }
    void setExchangeDeadline(std::chrono::milliseconds t) { m_deadline = t; }

    // The multipart/form-data body with the single part "File1".
    static QByteArray MultipartBody(const QByteArray& boundary, const QString& fileName,
                                    const QByteArray& data);

signals:
    // completed: the exchange ended with a 2xx status, `text` is the reply;
    // otherwise `text` says what went wrong.
    void finished(bool completed, const QString& text);

private:
    void fail(const QString& text);
    void onReadyRead();
    void onFinished();
    void onDeadline();
    void drop();

    QNetworkAccessManager m_nam;
    QPointer<QNetworkReply> m_reply;
    QTimer m_deadlineTimer;
    QByteArray m_connectionHeader;
    QByteArray m_body;
    QString m_abortReason;
    // The proxy of the running post, as it is named in a failure (no password).
    QString m_proxyShown;
    std::chrono::milliseconds m_transferTimeout = DefaultTransferTimeout;
    std::chrono::milliseconds m_deadline = DefaultExchangeDeadline;
};
