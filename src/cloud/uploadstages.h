#pragma once

#include <QDateTime>
#include <QString>
#include <chrono>
#include <functional>
#include <utility>

// The stages of the upload, by the numbers the main window shows. Stages 3
// and 7 do not exist.
enum class UploadStage : int {
    CheckDeviceId = 0,
    CheckCount = 1,
    CreateFile = 2,
    HttpPost = 4,
    PostRetry = 5,
    CleanTable = 6,
    CleanCsv = 8,
    FileFailed = 12,
};

// The text shown beside a stage number; empty for stage 12, which keeps the
// text of the stage before it.
QString uploadStageText(UploadStage stage);

// What the stage machine asks of the world (the database, the upload file
// and the platform), in the style of the links' sessions: callbacks the
// owner fills. The collector's uploader does the real work; tests fake it.
struct UploadWork {
    struct Pending {
        int pending = -1;          // rows waiting for upload; below 0 when they cannot be counted
        int unbatched = 0;         // of those, rows in no batch yet
        QDateTime oldestUnbatched; // capture time of the oldest of them
        bool batchOpen = false;    // a batch is waiting for the platform's answer
    };
    enum class PostOutcome {
        Answered,  // the platform accepted the batch
        Refused,   // the platform refused the batch: it is set aside, the next one waits a pause
        Failed,    // no usable answer: the post is repeated after a pause
        FileBad,   // the upload file does not hold its batch: never posted, built again after a pause
        NoFile,    // no file to post: the batch's file is built again
        Abandoned, // dropped for a stop: the next start posts the batch again
    };

    std::function<Pending()> countPending;
    // Rows in no batch yet, counted without showing anything; below 0 when
    // they cannot be counted. Without it, countPending() says.
    std::function<int()> unbatchedRows;
    // Builds the working file of the open batch, or of a new batch of at most
    // `limit` rows. False with *error when the file could not be built; false
    // with *error empty when there was nothing to build.
    std::function<bool(int limit, QString* error)> createUploadFile;
    // Starts the post of the batch's file; the outcome comes back through
    // UploadStages::postFinished, possibly before this returns.
    std::function<void()> postUploadFile;
    std::function<bool()> cleanUpCloudTable;
    std::function<bool()> cleanUpCloudCsvFile;
    // A file build failed; `warn` is true for the first failure after a
    // success (the operator hears of it once), `retryIn` tells when it is tried again.
    std::function<void(const QString& error, bool warn, std::chrono::seconds retryIn)> fileBuildFailed;
};

// The upload stage machine: one stage's work per tick, the post's outcome
// as an event, time as an input. No I/O of its own.
class UploadStages {
public:
    // A failed post is repeated after FirstRetryDelay, doubling up to
    // MaxRetryDelay; after a refused batch the next one waits the same growing
    // pause. A batch the platform accepted starts again from the first.
    static constexpr std::chrono::seconds FirstRetryDelay{5};
    static constexpr std::chrono::seconds MaxRetryDelay{300};
    // A failed file build is tried again after this pause.
    static constexpr std::chrono::seconds FileRetryPause{30};

    struct Tick {
        bool haveDeviceId = false;
        int postInterval = 1;                 // rows per batch (below 1 counts as 1)
        std::chrono::minutes maxBatchWait{0}; // 0: a batch waits for postInterval rows
        QDateTime now;                        // wall clock, compared with capture times
        std::chrono::milliseconds monotonic{0};
    };

    explicit UploadStages(UploadWork work) : m_work(std::move(work)) {}

    // One tick; does nothing while a stage's work is in progress (busy).
    // While a backlog drains, one tick runs the stages from the last batch's
    // clean-up to the next post in one go (at most one post per tick).
    void tick(const Tick& in);
    // The outcome of the post started by stage 4; `error` tells what was
    // wrong with a bad file.
    void postFinished(UploadWork::PostOutcome outcome, std::chrono::milliseconds monotonic,
                      const QString& error = {});
    // A backlog drains: the platform accepted the last batch and the next
    // full batch goes out at once, without the pause before a post. Ends
    // when less than a full batch waits or a post does not go through.
    bool draining() const { return m_draining; }
    // No new batch is started before this time (monotonic), after a refusal.
    std::chrono::milliseconds holdUntil() const { return m_holdUntil; }

    UploadStage stage() const { return m_stage; }
    void setStage(UploadStage stage) { m_stage = stage; }
    int postAttempts() const { return m_postAttempts; }
    bool busy() const { return m_busy; }
    // The pause before the next repeat of a failed post.
    std::chrono::milliseconds nextRetryDelay() const { return m_retryDelay; }
    // When stage 5 or 12 moves on (monotonic time).
    std::chrono::milliseconds waitUntil() const { return m_waitUntil; }
    // Ends the pause before the repeat of a failed post at once, the next
    // failure pausing from the first delay again: the platform's address has
    // changed, so the pauses earned by the old one do not hold.
    void retryNow() {
        if (m_stage == UploadStage::PostRetry)
            m_waitUntil = std::chrono::milliseconds{0};
        m_retryDelay = FirstRetryDelay;
    }

private:
    void step(const Tick& in);
    void fileFailed(const QString& error, std::chrono::milliseconds monotonic);

    UploadWork m_work;
    UploadStage m_stage = UploadStage::CheckDeviceId;
    int m_postAttempts = 0;
    bool m_busy = false;
    bool m_fileFailing = false;
    bool m_draining = false;
    int m_interval = 1;    // rows per batch, as of the last tick
    bool m_posted = false; // a post was started by the running tick
    std::chrono::milliseconds m_holdUntil{0};
    std::chrono::milliseconds m_retryDelay = FirstRetryDelay;
    std::chrono::milliseconds m_waitUntil{0};
};
