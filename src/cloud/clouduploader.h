#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <chrono>

class Collector;
class QNetworkReply;

// The upload of stored call records to the cloud platform: the stage machine
// that runs on Timer_TevrinCoud, the upload file, the HTTP post and the reply.
//
// Everything runs on the thread of the collector. A post never blocks: stage 4
// starts it with CloudBusy set, the ticks that arrive meanwhile do nothing, and
// the stage machine moves on when the exchange has finished.
class CloudUploader : public QObject {
    Q_OBJECT
public:
    // The working file, written by stage 2, in the application folder.
    static constexpr const char* WorkingFileName = "CloudFile_Upload.csv";
    // The pause between naming the upload file and posting it.
    static constexpr std::chrono::milliseconds DefaultPostPause{1000};
    // The longest a post may stay without progress before it counts as failed.
    static constexpr std::chrono::milliseconds DefaultTransferTimeout{60000};
    // Where "Test Server" posts when tevrin.ini names no other address.
    static constexpr const char* DefaultTestServerUrl = "http://127.0.0.1:8080/post.php";
    static constexpr const char* PostErrorPrefix = "Error encountered during POST: ";

    explicit CloudUploader(Collector& collector);
    ~CloudUploader() override;

    // One tick of the upload stage machine.
    void Timer_TevrinCoudTimer();
    // Status panels 1 (device identifier) and 2 (platform state).
    void ShowPlatformStatus();
    // Creates today's dated archive folders under the application folder.
    // Returns false (with *error) when a folder cannot be created;
    // ArchiveFolder is set in any case.
    bool CreateArchiveFolders(QString* error = nullptr);
    // The HTTP client's Connection request header.
    void setConnectionHeader(const QByteArray& value) { m_connectionHeader = value; }

    // Stage 1: rows still waiting for upload; -1 when the table cannot be read.
    int CountPendingRecords();
    // Stage 6: deletes the rows of the posted batch, in one transaction.
    bool CleanUpCloudTable();
    // Stage 8: removes a working file that is still there.
    bool CleanUpCloudCsvFile();
    // Stage 2: marks the oldest pending rows as this batch (one transaction)
    // and writes them into a fresh working file.
    bool CreateUploadFile();
    // Stage 4: names the upload file, pauses, posts it. Returns at once; the
    // outcome reaches the stage machine when the exchange finishes and is then
    // announced by postFinished.
    void PostUploadFile();
    // Stores the platform's reply, shows it, writes audit 100 and archives the file.
    void StorePostResult(const QString& reply);

    // The post size limit of a batch in rows: Post_Interval, at least 1.
    int effectiveInterval() const;
    // The URL the next post goes to (Cloud_Path or the test server's).
    QString postUrl() const;
    QString testServerUrl() const;
    QString workingFilePath() const;
    bool postInFlight() const { return m_postRunning; }

    // Record text with every leading and trailing byte of value 0x20 or below removed.
    static QByteArray TrimRecord(const QByteArray& raw);
    // The text between the first opening tag and the first closing tag, or
    // empty when the pair is missing or out of order.
    static QString TagValue(const QString& reply, const QString& tag);
    // True when the device identifier can be part of a file name on any
    // platform: no path separator, no "..", no control character and none of
    // <>:"/\|?*. *why tells the operator what is wrong.
    static bool IsSafeDeviceId(const QString& id, QString* why = nullptr);
    // "Tevrin_" + id + "_" + yyyymmdd + "_" + four digits 1 to 8 + ".csv".
    static QString MakeUploadName(const QString& deviceId, const QDate& date);
    // The multipart/form-data body with the single part "File1".
    static QByteArray MultipartBody(const QByteArray& boundary, const QString& fileName,
                                    const QByteArray& data);

    void setPostPause(std::chrono::milliseconds pause) { m_postPause = pause; }
    void setTransferTimeout(std::chrono::milliseconds timeout) { m_transferTimeout = timeout; }

    // Stage machine state, kept for the whole run.
    int CloudStage = 0;
    int PostAttempts = 0;
    bool CloudBusy = false;

    QString ArchiveFolder;
    QString UploadFileName;

signals:
    // A post has finished and the stage machine has taken its outcome.
    void postFinished(bool ok, const QString& replyOrError);

private:
    enum class PostOutcome { Completed, Failed, NoFile };

    void sendPost();
    void onReplyFinished();
    void finishPost(PostOutcome outcome, const QString& text);
    bool nameUploadFile(QString* error);

    Collector& m_collector;
    QByteArray m_connectionHeader;
    QNetworkAccessManager m_nam;
    QTimer m_pauseTimer;
    QPointer<QNetworkReply> m_reply;
    bool m_postRunning = false;
    std::chrono::milliseconds m_postPause = DefaultPostPause;
    std::chrono::milliseconds m_transferTimeout = DefaultTransferTimeout;
};
