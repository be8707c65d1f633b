#include "cloud/uploadstages.h"

#include <algorithm>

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
    explicit BusyScope(bool& flag) : m_flag(flag) { m_flag = true; }
    ~BusyScope() { m_flag = false; }
    bool& m_flag;
};
} // namespace

void UploadStages::tick(const Tick& in) {
    if (m_busy)
        return;
    const int interval = std::max(1, in.postInterval);
    switch (m_stage) {
    case UploadStage::CheckDeviceId:
        if (in.haveDeviceId)
            m_stage = UploadStage::CheckCount;
        break;
    case UploadStage::CheckCount: {
        UploadWork::Pending p;
        {
            BusyScope busy(m_busy);
            p = m_work.countPending();
        }
        if (p.pending < 0)
            break;
        // A partial batch goes out once its oldest row has waited long enough.
        const bool aged = in.maxBatchWait.count() > 0 && p.unbatched > 0 && p.oldestUnbatched.isValid() &&
                          in.now.isValid() &&
                          p.oldestUnbatched.addSecs(std::chrono::seconds(in.maxBatchWait).count()) <= in.now;
        if (p.batchOpen || p.unbatched >= interval || aged)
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
            m_stage = UploadStage::CheckDeviceId;
            break;
        }
        m_stage = UploadStage::FileFailed;
        m_waitUntil = in.monotonic + FileRetryPause;
        const bool warn = !m_fileFailing;
        m_fileFailing = true;
        BusyScope busy(m_busy);
        m_work.fileBuildFailed(error, warn, FileRetryPause);
        break;
    }
    case UploadStage::HttpPost:
        // Busy until postFinished.
        m_busy = true;
        m_work.postUploadFile();
        break;
    case UploadStage::PostRetry:
        if (in.monotonic >= m_waitUntil) {
            ++m_postAttempts;
            m_stage = UploadStage::HttpPost;
        }
        break;
    case UploadStage::CleanTable: {
        m_postAttempts = 0;
        BusyScope busy(m_busy);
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

void UploadStages::postFinished(UploadWork::PostOutcome outcome, std::chrono::milliseconds monotonic) {
    switch (outcome) {
    case UploadWork::PostOutcome::Answered:
        m_retryDelay = FirstRetryDelay;
        m_stage = UploadStage::CleanTable;
        break;
    case UploadWork::PostOutcome::Failed:
        m_waitUntil = monotonic + m_retryDelay;
        m_retryDelay = std::min<std::chrono::milliseconds>(m_retryDelay * 2, MaxRetryDelay);
        m_stage = UploadStage::PostRetry;
        break;
    case UploadWork::PostOutcome::NoFile:
        m_stage = UploadStage::CreateFile;
        break;
    case UploadWork::PostOutcome::Abandoned:
        m_stage = UploadStage::HttpPost;
        break;
    }
    m_busy = false;
}
