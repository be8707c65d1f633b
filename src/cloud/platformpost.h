#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <chrono>

#include <QNetworkReply>

// The local settings of the upload, from the [Cloud] group of tevrin.ini in
// the application folder, read once into one value.
struct LocalCloudSettings {
    // Where "Test Server" posts when tevrin.ini names no other address.
    static constexpr const char* DefaultTestServerUrl = "http://127.0.0.1:8080/post.php";

    QString testServerUrl = QString::fromLatin1(DefaultTestServerUrl); // TestServerUrl
    QString caFile;                       // CaFile: extra CA certificates (PEM), absolute path or empty
    std::chrono::minutes maxBatchWait{0}; // MaxBatchWaitMinutes: 0 = a batch waits for Post_Interval rows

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
    static constexpr qint64 DefaultReplyLimit = 1024 * 1024;

    PlatformPost();
    ~PlatformPost() override;

    // Starts the post of `data` as the file `fileName` to `url`. `caFile`
    // names extra CA certificates for https (empty: the system's only).
    void start(const QUrl& url, const QString& fileName, const QByteArray& data, const QString& caFile);
    // Ends a running post without a finished() signal.
    void abort();
    bool running() const { return m_reply != nullptr; }

    // The Connection request header (empty: none set).
    void setConnectionHeader(const QByteArray& value) { m_connectionHeader = value; }
    void setTransferTimeout(std::chrono::milliseconds t) { m_transferTimeout = t; }
    void setExchangeDeadline(std::chrono::milliseconds t) { m_deadline = t; }
    void setReplyLimit(qint64 bytes) { m_replyLimit = bytes; }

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
    std::chrono::milliseconds m_transferTimeout = DefaultTransferTimeout;
    std::chrono::milliseconds m_deadline = DefaultExchangeDeadline;
    qint64 m_replyLimit = DefaultReplyLimit;
};
