#pragma once

#include "cloud/platformpost.h"
#include "cloud/uploadstages.h"
#include "storage/uploadbatchstore.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>

class AuditTrail;
class Clock;
class Database;
class OperatorMessages;
class StatusView;
struct CloudSettings;

// What the upload works with, and nothing more.
struct CloudUploaderContext {
    Database& db;
    const Clock& clock;
    StatusView& view;
    OperatorMessages& messages;
    AuditTrail& audit;
    // The application folder, ending in "/", and its tevrin.ini.
    QString appFolder;
    QString settingsFile;
    // The owner's platform settings, read on every tick.
    const CloudSettings& cloud;
    // The main window's server choice: posts go to the test URL when set.
    const bool& testServerChosen;
};

// The upload of stored call records to the cloud platform: the stage machine
// that runs on the upload timer ("Timer_TevrinCoud") and the work of its stages (the batches in the
// database, the upload file, the HTTP post, the platform's reply).
//
// Everything runs on the thread of the collector. A post never blocks: stage 4
// starts it, the ticks that arrive meanwhile do nothing, and the stage machine
// moves on when the exchange has finished.
class CloudUploader : public QObject {
    Q_OBJECT
public:
    // The working file, written by stage 2, in the application folder.
    static constexpr const char* WorkingFileName = "CloudFile_Upload.csv";
    // The pause between naming the upload file and posting it.
    static constexpr std::chrono::milliseconds DefaultPostPause{1000};
    static constexpr const char* PostErrorPrefix = "Error encountered during POST: ";

    explicit CloudUploader(const CloudUploaderContext& context);
    ~CloudUploader() override;

    // One tick of the upload stage machine.
    void tick();
    // Status panels 1 (device identifier) and 2 (platform state).
    void showPlatformStatus();
    // Creates today's dated archive folders under the application folder.
    // Returns false (with *error) when a folder cannot be created;
    // archiveFolder() names today's folder in any case.
    bool createArchiveFolders(QString* error = nullptr);
    // Today's archive folder (TevrinParse/yyyy/MM/dd/ under the application
    // folder, ending in "/"), where accepted upload files go; empty before
    // createArchiveFolders.
    QString archiveFolder() const { return m_archiveFolder; }
    // The upload name of the current batch; empty before the first batch.
    QString uploadFileName() const { return m_uploadFileName; }
    // The folder where files the platform rejected on `date` are set aside
    // (TevrinParse/Rejected/yyyy/MM/dd/ under the application folder).
    QString rejectedFolder(const QDate& date) const;
    // The HTTP client's Connection request header.
    void setConnectionHeader(const QByteArray& value) { m_post.setConnectionHeader(value); }

    // For the close sequence: a post (its pause or its HTTP exchange) is
    // running. postFinished follows when it ends; a batch the platform
    // answered for has had its rows deleted by then.
    bool postInProgress() const { return m_postRunning; }
    // For the close sequence: drops the running post without counting it as
    // an attempt and without a message. The batch stays as it is, so the next
    // start posts the same file under the same name.
    void abandonPostForStop();

    // Upload state for status displays.
    int stage() const { return static_cast<int>(m_stages.stage()); }
    int postAttempts() const { return m_stages.postAttempts(); }
    bool busy() const { return m_stages.busy(); }
    // The name of the file the platform last accepted; empty before the
    // first acceptance of this run.
    QString lastAcceptedFile() const { return m_lastAcceptedFile; }
    // The address (credentials masked) that accepted that batch.
    QString lastAcceptedBy() const { return m_lastAcceptedBy; }
    // The address (credentials masked) posts go to now: the primary, or the
    // secondary while the primary is judged down.
    QString currentAddress();
    // Posts go to the platform's secondary address.
    bool onSecondaryAddress() const { return m_addresses.onSecondary(); }
    // The last failure of a post or of a file build, or the last refusal by
    // the platform; empty after an accepted post.
    QString lastError() const { return m_lastError; }
    // Why a batch the platform refused cannot be set aside in
    // TevrinParse/Rejected (its rows stay queued meanwhile); empty when
    // nothing waits for that.
    QString rejectedFolderProblem() const { return m_rejectedFolderProblem; }
    // The stage machine, for status displays: its pauses and holds.
    const UploadStages& stages() const { return m_stages; }
    // The platform's address changed: a failed post is repeated at once, to
    // the new primary address, whatever the old one earned.
    void retryNow() {
        m_stages.retryNow();
        m_addresses = PlatformReach::AddressChoice();
    }

    // Audit entry naming the address that answered for a batch.
    static constexpr int AuditBatchAnsweredBy = 101;
    QString testServerUrl() { return localSettings().testServerUrl; }
    // The working file of the batch being built (CloudFile_Upload.csv in
    // the application folder).
    QString workingFilePath() const;
    // The [Cloud] settings of tevrin.ini, read at their first use.
    const LocalCloudSettings& localSettings();
    void reloadLocalSettings() { m_local.reset(); }

    // The text between the first opening tag and the first closing tag, or
    // empty when the pair is missing or out of order.
    static QString tagValue(const QString& reply, const QString& tag);

    void setPostPause(std::chrono::milliseconds pause) { m_postPause = pause; }
    void setTransferTimeout(std::chrono::milliseconds timeout) { m_post.setTransferTimeout(timeout); }
    void setExchangeDeadline(std::chrono::milliseconds deadline) { m_post.setExchangeDeadline(deadline); }
    // The time source of the retry pauses (a steady clock unless replaced).
    void setMonotonicClock(std::function<std::chrono::milliseconds()> now) { m_monotonic = std::move(now); }
    // The timer that ticks the stage machine (Timer_TevrinCloud, 100 ms),
    // created stopped. While a backlog drains, the next batch follows an
    // accepted one at once, as long as this timer runs.
    const QTimer& tickTimer() const { return m_tickTimer; }
    // Starts (true) or stops the ticks; starting a running timer restarts it.
    void setTicking(bool on);
    // The platform's replies of this run, oldest first, with the time each
    // came: the last KeptReplies of them, for the post info view.
    struct PostReply {
        QDateTime at;
        QString text;
    };
    static constexpr int KeptReplies = 200;
    const QList<PostReply>& postReplies() const { return m_postReplies; }

    // Whether the ticks are switched on (the timer itself may rest).
    bool isTicking() const { return m_ticking; }
    // With nothing to post (no batch open, less than a batch waiting and no
    // partial batch due), the ticks rest: the timer stops and the machine
    // looks again when a record is taken (wake()), when a partial batch
    // comes due, or after RestLimit at the latest (rows put back by another
    // program). Anything else keeps the ticks going.
    static constexpr std::chrono::milliseconds RestLimit{5000};
    void wake();

signals:
    // A post has finished and the stage machine has taken its outcome:
    // answered is true when the platform answered for the batch (accepted or
    // refused), false for a failed post.
    void postFinished(bool answered, const QString& replyOrError);

private:
    // The stage machine's work.
    UploadWork stageWork();
    // Stage 1: the rows waiting for upload (pending below 0 when the table
    // cannot be read).
    UploadWork::Pending countPending();
    int unbatchedRows();
    // Stage 2: writes the working file of the batch waiting for the platform,
    // or else marks and names a new batch of at most `limit` of the oldest
    // pending rows (one transaction) and writes its working file.
    bool createUploadFile(int limit, QString* error);
    // Stage 4: names the upload file, pauses, posts it. Returns at once; the
    // outcome reaches the stage machine when the exchange finishes and is then
    // announced by postFinished.
    void postUploadFile();
    // Stage 6: what is left of an answered batch (rows not yet deleted, a
    // refused batch not yet set aside).
    bool cleanUpCloudTable();
    // Stage 8: removes a working file that is still there.
    bool removeWorkingFile();
    // Takes the platform's tagged reply for the batch: sets the file aside
    // (archive, or the rejected folder when the platform refused it), stores
    // the reply and deletes the batch's rows (one transaction), shows it,
    // writes audit 100 and warns the operator of a refused or incomplete batch.
    // True when the platform accepted the batch.
    bool storePostResult(const QString& reply);
    // The post size limit of a batch in rows: Post_Interval, at least 1.
    int effectiveInterval() const;
    // The platform's primary address: Cloud_Path, or the test server's.
    QString postUrl();
    // True when the reply holds at least one of the platform's five tags.
    static bool isTaggedReply(const QString& reply);
    // Moves a refused batch's file into the rejected folder; false with *error.
    bool setAsideRefused(const QString& name, QString* error);
    // Tries again to set aside the refused batch that waits for it; true when
    // none waits any more.
    bool retrySetAside();
    // Deletes the rows of the named batch; a failure is said once until it works.
    bool deleteBatch(const QString& name);
    void fileBuildFailed(const QString& error, bool warn, std::chrono::seconds retryIn);

    std::chrono::milliseconds monotonic() const;
    void recoverUnnamedBatch();
    QString drawUploadName(QString* error);
    void sendPost();
    void onPostExchangeFinished(bool completed, const QString& text);
    void postFailed(const QString& text);
    void postWithoutFile();
    bool fileHoldsBatch(const QByteArray& data, QString* fault);
    void uploadFileBad(const QString& fault);

    // Failures that repeat on every tick are logged when they start and
    // when they end, not on every tick.
    enum class Failure { Count, Recover, DeleteBatch };
    class FailureLatch {
    public:
        // True when the failure is new or its text changed: log it.
        bool raise(Failure f, const QString& text) {
            QString& last = m_texts[static_cast<int>(f)];
            if (!last.isNull() && last == text)
                return false;
            last = text.isNull() ? QStringLiteral("") : text;
            return true;
        }
        // True when the failure had been raised: it has ended.
        bool clear(Failure f) {
            QString& last = m_texts[static_cast<int>(f)];
            const bool was = !last.isNull();
            last = QString();
            return was;
        }

    private:
        QString m_texts[3];
    };

    CloudUploaderContext m_context;
    QString m_archiveFolder;
    QString m_uploadFileName;
    UploadStages m_stages{stageWork()};
    UploadBatchStore m_batches;
    PlatformPost m_post;
    QTimer m_pauseTimer;
    QElapsedTimer m_steady;
    std::function<std::chrono::milliseconds()> m_monotonic;
    std::optional<LocalCloudSettings> m_local;
    QStringList m_localProblems;
    std::chrono::milliseconds m_postPause = DefaultPostPause;
    bool m_postRunning = false;
    bool m_recovered = false;
    int m_batchLines = -1;
    QString m_lastAcceptedFile;
    QString m_lastAcceptedBy;
    // Which of the platform's addresses posts go to, and where the running
    // post went.
    PlatformReach::AddressChoice m_addresses;
    std::optional<PlatformReach::AddressChoice::Address> m_postAddress;
    QString m_postAddressShown;
    bool m_announcedSecondary = false;
    QString m_lastError;
    QTimer m_tickTimer;
    QTimer m_restTimer;
    QList<PostReply> m_postReplies;
    bool m_ticking = false;
    // What the count of the running tick found (pending below 0: no count).
    UploadWork::Pending m_lastCount;
    void restIfIdle();
    // The answered batch whose rows could not be deleted with its reply; the
    // clean-up stage deletes them. Empty when nothing is left to delete: a
    // batch put back under the same name meanwhile is never touched.
    QString m_answeredRowsLeft;
    // A batch the platform refused that could not be set aside yet: its rows
    // stay in the queue until its file is in the rejected folder, and the
    // clean-up stage tries again now and then.
    struct RefusedBatch {
        QString name;
        UploadBatchStore::PostResult result;
    };
    std::optional<RefusedBatch> m_refusedNotSetAside;
    std::chrono::milliseconds m_nextSetAsideTry{0};
    QString m_rejectedFolderProblem;
    FailureLatch m_failures;
};
