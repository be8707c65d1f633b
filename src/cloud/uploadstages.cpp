/*
 * Drives the upload through its stages. tick runs one stage per call through step, which calls the
 * UploadWork callbacks. postFinished takes the post's outcome and chooses the next stage and
 * pause, and fileFailed parks a failed build. m_busy makes any tick arriving during a callback do
 * nothing: BusyScope raises it around synchronous callbacks, and stage HttpPost leaves it raised
 * until postFinished. Pauses are compared with the monotonic time each call passes in.
 */
#include "cloud/uploadstages.h"

#include <algorithm>

// FileFailed falls through to the empty return, so the caller keeps the previous stage's text.
QString uploadStageText(UploadStage stage) {
    switch (stage) {
    case UploadStage::CheckDeviceId:
        return QStringLiteral("Checking Device ID");
    case UploadStage::CheckCount:
        return QStringLiteral("Checking Deployment Count");
    case UploadStage::CreateFile:
        return QStringLiteral("Create Upload File");
    case UploadStage::HttpPost:
        return QStringLiteral("Do HTTP Post Action");
    case UploadStage::PostRetry:
        return QStringLiteral("Wait Area HTTP Post Timeout");
    case UploadStage::CleanTable:
        return QStringLiteral("Clean Up Cloud Table");
    case UploadStage::CleanCsv:
        return QStringLiteral("Clean Up Cloud CSV File");
    case UploadStage::FileFailed:
        break;
    }
    return {};
}

namespace {
// Sets a flag for the length of a scope.
struct BusyScope {
    // The destructor lowers the flag on every way out of the enclosing block, including the early
    // breaks in step.
    explicit BusyScope(bool& flag) : m_flag(flag) { m_flag = true; }
    ~BusyScope() { m_flag = false; }
    bool& m_flag;
};
} // namespace

void UploadStages::tick(const Tick& in) {
    if (m_busy)
        return;
    // Cleared per tick so that the drain loop stops after one post. It cannot rely on m_busy,
    // because postFinished may already have lowered it before postUploadFile returns.
    m_posted = false;
    step(in);
    // Draining a backlog: the stages that wait for nothing follow at once,
    // up to the next post.
    for (int guard = 0; m_draining && !m_busy && !m_posted && guard < 16; ++guard) {
        const UploadStage before = m_stage;
        step(in);
        // A stage that waits, such as CheckCount under a hold, leaves the stage unchanged and ends
        // the loop. After an accepted batch, the loop runs CleanCsv, CheckDeviceId, CheckCount,
        // CreateFile and HttpPost, five steps, well under the guard of 16.
        if (m_stage == before)
            break;
    }
}

void UploadStages::fileFailed(const QString& error, std::chrono::milliseconds monotonic) {
    m_draining = false;
    m_stage = UploadStage::FileFailed;
    m_waitUntil = monotonic + FileRetryPause;
    // warn is true only for the first failure since the last successful build; CreateFile clears
    // m_fileFailing on success.
    const bool warn = !m_fileFailing;
    m_fileFailing = true;
    BusyScope busy(m_busy);
    m_work.fileBuildFailed(error, warn, FileRetryPause);
}

void UploadStages::step(const Tick& in) {
    // Kept in m_interval so that postFinished can judge a backlog against the same batch size.
    const int interval = std::max(1, in.postInterval);
    m_interval = interval;
    switch (m_stage) {
    case UploadStage::CheckDeviceId:
        if (in.haveDeviceId)
            m_stage = UploadStage::CheckCount;
        break;
    case UploadStage::CheckCount: {
        // After a refusal the next batch waits its pause.
        if (in.monotonic < m_holdUntil)
            break;
        UploadWork::Pending p;
        {
            BusyScope busy(m_busy);
            p = m_work.countPending();
        }
        // A failed count leaves the stage at CheckCount, so the next tick counts again.
        if (p.pending < 0)
            break;
        // A partial batch goes out once its oldest row has waited long enough.
        const bool aged = in.maxBatchWait.count() > 0 && p.unbatched > 0 && p.oldestUnbatched.isValid() &&
                          in.now.isValid() &&
                          p.oldestUnbatched.addSecs(std::chrono::seconds(in.maxBatchWait).count()) <= in.now;
        // An open batch still awaits its answer, so it is always built and posted again, whatever
        // the count.
        const bool full = p.batchOpen || p.unbatched >= interval;
        if (!full)
            m_draining = false;
        if (full || aged)
            m_stage = UploadStage::CreateFile;
        break;
    }
    case UploadStage::CreateFile: {
        QString error;
        bool built = false;
        {
            BusyScope busy(m_busy);
            built = m_work.createUploadFile(interval, &error);
        }
        if (built) {
            m_fileFailing = false;
            m_stage = UploadStage::HttpPost;
            break;
        }
        if (error.isEmpty()) {
            // Nothing left to build (the rows went meanwhile): count again.
            m_draining = false;
            m_stage = UploadStage::CheckDeviceId;
            break;
        }
        fileFailed(error, in.monotonic);
        break;
    }
    // Unlike the other stages this one uses no BusyScope: busy stays up until postFinished lowers
    // it.
    case UploadStage::HttpPost:
        // Busy until postFinished.
        m_busy = true;
        m_posted = true;
        m_work.postUploadFile();
        break;
    case UploadStage::PostRetry:
        if (in.monotonic >= m_waitUntil) {
            // Counts repeats of the same batch; CleanTable resets the count once the batch is
            // answered or refused.
            ++m_postAttempts;
            m_stage = UploadStage::HttpPost;
        }
        break;
    case UploadStage::CleanTable: {
        m_postAttempts = 0;
        BusyScope busy(m_busy);
        // A false result keeps the stage, so the clean-up is tried again on the next tick; the
        // same holds for CleanCsv.
        if (m_work.cleanUpCloudTable())
            m_stage = UploadStage::CleanCsv;
        break;
    }
    case UploadStage::CleanCsv: {
        BusyScope busy(m_busy);
        if (m_work.cleanUpCloudCsvFile())
            m_stage = UploadStage::CheckDeviceId;
        break;
    }
    case UploadStage::FileFailed:
        if (in.monotonic >= m_waitUntil)
            m_stage = UploadStage::CreateFile;
        break;
    }
}

void UploadStages::postFinished(UploadWork::PostOutcome outcome, std::chrono::milliseconds monotonic,
                                const QString& error) {
    // Hands out the current pause and doubles the next one: 5, 10, 20, 40, 80, 160 seconds, then
    // 300 from then on.
    const auto growPause = [this]() {
        const std::chrono::milliseconds pause = m_retryDelay;
        m_retryDelay = std::min<std::chrono::milliseconds>(m_retryDelay * 2, MaxRetryDelay);
        return pause;
    };
    if (outcome != UploadWork::PostOutcome::Answered)
        m_draining = false;
    switch (outcome) {
    case UploadWork::PostOutcome::Answered:
        m_retryDelay = FirstRetryDelay;
        m_holdUntil = std::chrono::milliseconds{0};
        m_stage = UploadStage::CleanTable;
        // A backlog: at least a full batch still waits beside this one.
        m_draining =
            (m_work.unbatchedRows ? m_work.unbatchedRows() : m_work.countPending().unbatched) >= m_interval;
        break;
    case UploadWork::PostOutcome::Refused:
        // The batch is set aside; the next one waits like a repeated post.
        m_holdUntil = monotonic + growPause();
        m_stage = UploadStage::CleanTable;
        break;
    case UploadWork::PostOutcome::Failed:
        m_waitUntil = monotonic + growPause();
        m_stage = UploadStage::PostRetry;
        break;
    case UploadWork::PostOutcome::FileBad:
        // Returns early, skipping the final line: fileFailed has set the stage and its own
        // BusyScope leaves m_busy lowered.
        m_busy = false;
        fileFailed(error, monotonic);
        return;
    case UploadWork::PostOutcome::NoFile:
        m_stage = UploadStage::CreateFile;
        break;
    case UploadWork::PostOutcome::Abandoned:
        // The stage stays at HttpPost, so the next tick posts the same batch again.
        m_stage = UploadStage::HttpPost;
        break;
    }
    // Lowers the flag that stage HttpPost left raised.
    m_busy = false;
}
