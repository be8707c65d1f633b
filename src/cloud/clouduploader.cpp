/*
 * Uploads call records to the platform. A tick timer drives the UploadStages machine, which calls
 * back through the UploadWork hooks from stageWork to count pending rows, mark a named batch,
 * write its file, post it and clean up. A post renames the working file to the batch name, checks
 * the file against the batch's rows, rereads tevrin.ini, picks the primary or secondary address
 * and hands the bytes to PlatformPost. Its finished signal leads to storePostResult, which moves
 * the file into a dated archive or rejected folder and finishes the batch in the store. Each path
 * that ends a post clears m_postRunning and tells the machine the outcome. When nothing is due, a
 * single-shot rest timer takes the place of the tick timer.
 */
#include "cloud/clouduploader.h"

#include "cloud/uploadnaming.h"
#include "core/clock.h"
#include "core/formats.h"
#include "core/guarded.h"
#include "core/logging.h"
#include "core/operatormessages.h"
#include "core/statusview.h"
#include "storage/audit.h"
#include "storage/records.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>

namespace {

// Source name given to ReportError for the errors this file reports.
const QString kErrorSource = QStringLiteral("frmMain");
// Tags that mark a reply as the platform's own answer; isTaggedReply needs only one of them.
const QStringList kReplyTags = {QStringLiteral("ErrorMessage"), QStringLiteral("FileSuccess"),
                                QStringLiteral("Name"), QStringLiteral("RowsProcessed"),
                                QStringLiteral("Size")};
// How much of an unusable reply the error message quotes.
constexpr int kQuotedReply = 200;

// Returns the whole file, or an empty array when it cannot be opened. *ok, when given, tells these
// two cases apart, because an empty file also reads as empty.
QByteArray readAll(const QString& path, bool* ok = nullptr) {
    QFile f(path);
    const bool opened = f.open(QIODevice::ReadOnly);
    if (ok)
        *ok = opened;
    return opened ? f.readAll() : QByteArray();
}

// Moves a file into a folder, replacing a file of the same name there (an
// earlier post of the same batch whose answer was not recorded).
bool moveInto(const QString& source, const QString& folder, QString* error) {
    // The folder must end in a separator, as rejectedFolder and m_archiveFolder do, because the
    // file name is appended directly.
    const QString target = folder + QFileInfo(source).fileName();
    // An existing target is removed first, because QFile::rename does not overwrite a file.
    if (QFileInfo::exists(target) && !QFile::remove(target)) {
        *error = QStringLiteral("cannot replace %1").arg(target);
        return false;
    }
    if (!QFile::rename(source, target)) {
        *error = QStringLiteral("cannot move %1 to %2").arg(source, target);
        return false;
    }
    return true;
}

} // namespace

// The tick timer runs every 100 ms. When the rest timer runs out, it restarts ticking and ticks at
// once, unless ticking was switched off in the meantime. When the pause timer runs out, the post
// is sent.
CloudUploader::CloudUploader(const CloudUploaderContext& context)
    : m_context(context), m_batches(context.db) {
    setupGuardedTimer(m_tickTimer, "Timer_TevrinCoud", 100, this, &CloudUploader::tick);
    m_restTimer.setObjectName(QStringLiteral("Timer_TevrinCloudRest"));
    m_restTimer.setSingleShot(true);
    connect(&m_restTimer, &QTimer::timeout, this, [this] {
        if (!m_ticking)
            return;
        m_tickTimer.start();
        guarded(kErrorSource, "Timer_TevrinCoudTimer", [this] { tick(); });
    });
    m_pauseTimer.setSingleShot(true);
    connect(&m_pauseTimer, &QTimer::timeout, this, &CloudUploader::sendPost);
    connect(&m_post, &PlatformPost::finished, this, &CloudUploader::onPostExchangeFinished);
    // m_steady is the default source of monotonic() time.
    m_steady.start();
}

// Stops both timers and aborts any running exchange while the members still exist.
CloudUploader::~CloudUploader() {
    m_tickTimer.stop();
    m_pauseTimer.stop();
    m_post.abort();
}

// Any rest in progress ends. Switching on resumes 100 ms ticks at once; switching off stops them.
void CloudUploader::setTicking(bool on) {
    m_ticking = on;
    m_restTimer.stop();
    if (on)
        m_tickTimer.start();
    else
        m_tickTimer.stop();
}

// Acts only while resting: it cuts the rest short so that new work is seen on the next tick. A
// running tick timer needs nothing.
void CloudUploader::wake() {
    if (!m_ticking || !m_restTimer.isActive())
        return;
    m_restTimer.stop();
    m_tickTimer.start();
}

// Uses the count the last tick left, then resets it so that it is never used twice. It rests only
// when the machine is idle at CheckCount with a known count, no open batch, and fewer unbatched
// rows than one interval's worth.
void CloudUploader::restIfIdle() {
    const UploadWork::Pending p = m_lastCount;
    m_lastCount = {};
    if (!m_ticking || m_stages.busy() || m_stages.draining() || m_stages.stage() != UploadStage::CheckCount ||
        p.pending < 0 || p.batchOpen || p.unbatched >= effectiveInterval())
        return;
    // Worked example: with maxBatchWait at 10 minutes and the oldest unbatched row already 7
    // minutes old, due is 180000 ms, so the rest is the smaller of RestLimit and 3 minutes. A row
    // that is already overdue gives a due time of 0.
    std::chrono::milliseconds rest = RestLimit;
    const std::chrono::minutes wait = localSettings().maxBatchWait;
    if (wait.count() > 0 && p.unbatched > 0 && p.oldestUnbatched.isValid()) {
        // A partial batch goes when its oldest row has waited long enough.
        const qint64 due = m_context.clock.now().msecsTo(
            p.oldestUnbatched.addSecs(std::chrono::duration_cast<std::chrono::seconds>(wait).count()));
        rest = std::min(rest, std::chrono::milliseconds(std::max<qint64>(0, due)));
    }
    // A rest no longer than one tick interval gains nothing, so ticking simply continues.
    if (rest.count() <= m_tickTimer.interval())
        return;
    m_tickTimer.stop();
    m_restTimer.start(rest);
}

// When the m_monotonic hook is set, it replaces the elapsed timer as the time source for retries
// and pauses.
std::chrono::milliseconds CloudUploader::monotonic() const {
    return m_monotonic ? m_monotonic() : std::chrono::milliseconds(m_steady.elapsed());
}

// The settings are read once and cached in m_local until they are reread. Their problems are
// logged only when the list differs from the one last logged.
const LocalCloudSettings& CloudUploader::localSettings() {
    if (!m_local) {
        m_local = LocalCloudSettings::read(m_context.settingsFile, m_context.appFolder);
        // Said when they change, not at every reading.
        if (m_local->problems != m_localProblems) {
            m_localProblems = m_local->problems;
            for (const QString& problem : m_localProblems)
                qCWarning(lcCloud).noquote() << problem;
        }
    }
    return *m_local;
}

// ---------------------------------------------------------------------------
// Stage machine

void CloudUploader::tick() {
    // A tick while a stage's work is running does nothing; the machine carries on at a later tick
    // once it is free.
    if (m_stages.busy())
        return;
    StatusView& view = m_context.view;
    view.setLabel(QStringLiteral("lblLabel_CloudStage"), QString::number(stage()));
    const QString text = uploadStageText(m_stages.stage());
    if (!text.isEmpty())
        view.setLabel(QStringLiteral("lblLabel_StageText"), text);
    view.setLabel(QStringLiteral("lblLabel_PostAttempt"), QString::number(postAttempts()));

    UploadStages::Tick in;
    in.haveDeviceId = !m_context.cloud.Cloud_DeviceID.isEmpty();
    in.postInterval = m_context.cloud.Post_Interval;
    in.maxBatchWait = localSettings().maxBatchWait;
    in.now = m_context.clock.now();
    in.monotonic = monotonic();
    // Cleared before the machine runs, so restIfIdle sees a count only when this very tick ran
    // countPending.
    m_lastCount = {};
    m_stages.tick(in);
    restIfIdle();
}

// A Post_Interval of zero or below counts as 1. For example, with Post_Interval 0, a single
// unbatched row is already a full interval and keeps the ticks running.
int CloudUploader::effectiveInterval() const {
    return std::max(1, m_context.cloud.Post_Interval);
}

// The hooks the stage machine calls for its work. Each one captures this, so the work must not
// outlive the uploader.
UploadWork CloudUploader::stageWork() {
    UploadWork work;
    work.countPending = [this] { return countPending(); };
    work.unbatchedRows = [this] { return unbatchedRows(); };
    work.createUploadFile = [this](int limit, QString* error) { return createUploadFile(limit, error); };
    work.postUploadFile = [this] { postUploadFile(); };
    work.cleanUpCloudTable = [this] { return cleanUpCloudTable(); };
    work.cleanUpCloudCsvFile = [this] { return removeWorkingFile(); };
    work.fileBuildFailed = [this](const QString& error, bool warn, std::chrono::seconds retryIn) {
        fileBuildFailed(error, warn, retryIn);
    };
    return work;
}

UploadWork::Pending CloudUploader::countPending() {
    // Recovery runs first, so the count sees the rows of an unnamed batch either named or
    // released.
    recoverUnnamedBatch();
    QString error;
    const std::optional<UploadBatchStore::Summary> s = m_batches.summary(&error);
    if (!s) {
        // The machine stays in stage 1 and counts again on the next tick.
        if (m_failures.raise(Failure::Count, error))
            ReportError(kErrorSource, error, QStringLiteral("CountPendingRecords"));
        return {};
    }
    if (m_failures.clear(Failure::Count))
        qCInfo(lcCloud) << "the rows waiting for upload can be counted again";
    // The labels change only when something is waiting; otherwise they keep their last values.
    if (s->pending > 0) {
        m_context.view.setLabel(QStringLiteral("lblLabel_CloudUp"), QString::number(s->pending));
        m_context.view.setLabel(QStringLiteral("lblLabel_Interval"), QString::number(effectiveInterval()));
    }
    // Kept for restIfIdle at the end of this tick.
    m_lastCount = {s->pending, s->unbatched, s->oldestUnbatched, !s->openBatch.isEmpty()};
    return m_lastCount;
}

// Returns -1 when the store cannot be summarised; the error text is dropped here.
int CloudUploader::unbatchedRows() {
    QString error;
    const std::optional<UploadBatchStore::Summary> s = m_batches.summary(&error);
    return s ? s->unbatched : -1;
}

// The folder is dated by the clock's today, as TevrinParse/Rejected/yyyy/MM/dd/ under the
// application folder.
bool CloudUploader::setAsideRefused(const QString& name, QString* error) {
    const QString folder = rejectedFolder(m_context.clock.today());
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("cannot create %1").arg(folder);
        return false;
    }
    return moveInto(m_context.appFolder + name, folder, error);
}

// Returns true when no refused batch is waiting. Otherwise it tries the set-aside again at most
// once every 5 s of monotonic time. Only when that works does it finish the batch with the result
// it stored and drop the waiting record.
bool CloudUploader::retrySetAside() {
    if (!m_refusedNotSetAside)
        return true;
    // The folder is looked at every few seconds, not at every tick.
    const std::chrono::milliseconds now = monotonic();
    if (now < m_nextSetAsideTry)
        return false;
    m_nextSetAsideTry = now + std::chrono::seconds(5);
    const QString name = m_refusedNotSetAside->name;
    QString error;
    // Its file went meanwhile: it is written again from the batch's rows,
    // so that what leaves the queue is always in the rejected folder.
    if (!QFileInfo::exists(m_context.appFolder + name)) {
        const std::optional<QList<QByteArray>> records = m_batches.batchRecords(name, &error);
        QSaveFile file(m_context.appFolder + name);
        if (!records || !file.open(QIODevice::WriteOnly) ||
            file.write(UploadNaming::FileContent(*records)) < 0 || !file.commit()) {
            if (error.isEmpty())
                error = file.errorString();
            // The warning is logged again only when the error text changes, and the same text is
            // kept as the rejected-folder problem.
            if (error != m_rejectedFolderProblem) {
                qCWarning(lcCloud).noquote()
                    << "the refused batch" << name << "cannot be written again:" << error;
                m_rejectedFolderProblem = error;
            }
            return false;
        }
    }
    if (!setAsideRefused(name, &error)) {
        if (error != m_rejectedFolderProblem) {
            qCWarning(lcCloud).noquote()
                << "the refused batch" << name << "still cannot be set aside:" << error;
            m_rejectedFolderProblem = error;
        }
        return false;
    }
    qCInfo(lcCloud).noquote() << "the refused batch" << name << "is set aside in"
                              << rejectedFolder(m_context.clock.today()) << "and leaves the queue";
    QString replyError;
    // When the delete fails, the name goes into m_answeredRowsLeft, and cleanUpCloudTable tries
    // the delete again.
    if (!m_batches.finishBatch(name, m_refusedNotSetAside->result, &replyError, &error)) {
        qCWarning(lcCloud).noquote() << "the answered batch" << name << "is not deleted yet:" << error;
        m_answeredRowsLeft = name;
    }
    if (!replyError.isEmpty())
        qCWarning(lcCloud) << "post result not stored:" << replyError;
    m_refusedNotSetAside.reset();
    m_rejectedFolderProblem.clear();
    return true;
}

// Cleanup succeeds only after any waiting refused batch is set aside and any answered batch whose
// delete failed has been deleted.
bool CloudUploader::cleanUpCloudTable() {
    if (!retrySetAside())
        return false;
    if (m_answeredRowsLeft.isEmpty())
        return true;
    if (!deleteBatch(m_answeredRowsLeft))
        return false;
    m_answeredRowsLeft.clear();
    return true;
}

bool CloudUploader::deleteBatch(const QString& name) {
    QString error;
    if (!m_batches.deleteBatch(name, &error)) {
        // Tried again on every tick; said once until it works.
        if (m_failures.raise(Failure::DeleteBatch, error))
            qCWarning(lcCloud).noquote() << "deleting the batch" << name << "failed:" << error;
        return false;
    }
    if (m_failures.clear(Failure::DeleteBatch))
        qCDebug(lcCloud).noquote() << "the batch" << name << "is deleted";
    return true;
}

// Returns true when there is no working file, and false only when an existing one cannot be
// removed.
bool CloudUploader::removeWorkingFile() {
    const QString path = workingFilePath();
    if (!QFileInfo::exists(path))
        return true;
    return QFile::remove(path);
}

QString CloudUploader::workingFilePath() const {
    return m_context.appFolder + QString::fromLatin1(WorkingFileName);
}

// The error is always reported and kept as the last error. The message box appears only when the
// machine asks for a warning, and it gives retryIn in seconds.
void CloudUploader::fileBuildFailed(const QString& error, bool warn, std::chrono::seconds retryIn) {
    ReportError(kErrorSource, error, QStringLiteral("CreateUploadFile"));
    m_lastError = error;
    if (warn)
        m_context.messages.warning(
            QStringLiteral(
                "The upload file could not be built: %1\r\rThe upload tries again every %2 seconds.")
                .arg(error)
                .arg(retryIn.count()));
}

// ---------------------------------------------------------------------------
// Batches and the upload file

// A batch marked by an older release of the program has no name. When its
// upload file is still in the application folder, the batch takes that
// file's name, so the file is posted again rather than its rows under a new
// name; otherwise its rows simply wait for a new batch.
void CloudUploader::recoverUnnamedBatch() {
    // Recovery keeps running until one look succeeds; a failed look is tried again on the next
    // call.
    if (m_recovered)
        return;
    QString error;
    const std::optional<QList<QByteArray>> records = m_batches.unnamedMarkedRecords(&error);
    if (!records) {
        if (m_failures.raise(Failure::Recover, error))
            qCWarning(lcCloud) << "cannot look for an unfinished batch:" << error;
        return;
    }
    m_failures.clear(Failure::Recover);
    m_recovered = true;
    if (records->isEmpty())
        return;
    // The rows are rendered exactly as a batch file would be, so only a byte-for-byte match finds
    // the file written for them.
    const QByteArray content = UploadNaming::FileContent(*records);
    const QDir folder(m_context.appFolder);
    // Files are tried in name order. The first one that matches and can be named wins; if none
    // does, the marks are released.
    for (const QString& name : folder.entryList({QStringLiteral("Tevrin_*.csv")}, QDir::Files, QDir::Name)) {
        if (readAll(folder.filePath(name)) == content && m_batches.nameUnnamedBatch(name, &error)) {
            qCInfo(lcCloud).noquote() << "the unfinished batch of an earlier run goes out again as" << name;
            return;
        }
    }
    if (!m_batches.clearUnnamedMarks(&error))
        qCWarning(lcCloud) << "cannot release the rows of an unfinished batch:" << error;
    else
        qCInfo(lcCloud) << records->size()
                        << "rows of an unfinished batch of an earlier run wait for a new batch";
}

// Returns an empty name with *error set when the device ID is unsafe or when no name for today is
// free.
QString CloudUploader::drawUploadName(QString* error) {
    const QString id = m_context.cloud.Cloud_DeviceID;
    QString why;
    if (!UploadNaming::IsSafeDeviceId(id, &why)) {
        *error = why + QStringLiteral(" Change it in Platform Setup.");
        return {};
    }
    const QDate today = m_context.clock.today();
    const QString rejected = rejectedFolder(today);
    // A name is drawn again while a file of that name lies in the application
    // folder, the archive or the rejected folder.
    const auto taken = [&](const QString& name) {
        return QFileInfo::exists(m_context.appFolder + name) ||
               (!m_archiveFolder.isEmpty() && QFileInfo::exists(m_archiveFolder + name)) ||
               QFileInfo::exists(rejected + name);
    };
    // First up to 64 random draws. Only when all of them are taken does the full scan of today's
    // UploadNamesPerDay numbers run.
    for (int attempt = 0; attempt < 64; ++attempt) {
        const QString name = UploadNaming::MakeUploadName(id, today);
        if (!taken(name))
            return name;
    }
    // Most of today's names are used (a long catch-up): one of those left,
    // at random.
    QStringList free;
    for (int number = 0; number < UploadNaming::UploadNamesPerDay; ++number) {
        const QString name = UploadNaming::UploadNameNumber(id, today, number);
        if (!taken(name))
            free << name;
    }
    if (!free.isEmpty())
        return free.at(int(QRandomGenerator::global()->bounded(int(free.size()))));
    *error = QStringLiteral("No free upload file name for today is left in %1").arg(m_context.appFolder);
    return {};
}

// Reuses the store's open batch when there is one, so a batch keeps its name across runs.
// Otherwise it draws a name and marks up to limit rows under it. It returns true either when the
// upload file already holds the batch or when the working file has been written.
bool CloudUploader::createUploadFile(int limit, QString* error) {
    recoverUnnamedBatch();
    const std::optional<UploadBatchStore::Summary> s = m_batches.summary(error);
    if (!s)
        return false;
    QString name = s->openBatch;
    if (name.isEmpty()) {
        name = drawUploadName(error);
        if (name.isEmpty())
            return false;
        const std::optional<int> marked = m_batches.markBatch(name, limit, error);
        if (!marked)
            return false;
        if (*marked == 0)
            return false; // nothing pending any more; *error stays empty
        qCDebug(lcCloud).noquote() << "batch" << name << "of" << *marked << "records";
    }
    const std::optional<QList<QByteArray>> records = m_batches.batchRecords(name, error);
    if (!records)
        return false;
    // An open batch whose rows read back as empty gives false without an error text.
    if (records->isEmpty())
        return false;
    const QByteArray content = UploadNaming::FileContent(*records);
    // The name and line count are kept for the post and for the line check in storePostResult.
    m_uploadFileName = name;
    m_batchLines = int(records->size());

    // The upload file of this batch may be there already, left by a run that
    // stopped before the platform answered: it is posted as it is.
    const QString uploadPath = m_context.appFolder + name;
    if (QFileInfo::exists(uploadPath)) {
        // When the file matches, the working file is dropped, so that postUploadFile posts the
        // existing upload file instead of renaming over it.
        if (readAll(uploadPath) == content) {
            removeWorkingFile();
            return true;
        }
        qCWarning(lcCloud).noquote() << "the upload file" << name
                                     << "does not hold its batch; it is written again";
        if (!QFile::remove(uploadPath)) {
            *error = QStringLiteral("cannot replace %1").arg(uploadPath);
            return false;
        }
    }
    // A batch always starts a fresh working file.
    QSaveFile file(workingFilePath());
    if (!file.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot create %1: %2").arg(file.fileName(), file.errorString());
        return false;
    }
    // A short write fails the build. QSaveFile replaces the working file only on commit, so a
    // partly written file never takes its place.
    if (file.write(content) != content.size() || !file.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString());
        return false;
    }
    qCDebug(lcCloud) << "upload file written with" << records->size() << "records";
    return true;
}

// ---------------------------------------------------------------------------
// HTTP post

QString CloudUploader::currentAddress() {
    // The shown address is the secondary only when the test server is not chosen, the address
    // choice is on the secondary, and a secondary is set. It is masked before it is shown.
    const QString secondary = localSettings().secondaryUrl;
    return PlatformReach::maskedUrl(
        !m_context.testServerChosen && m_addresses.onSecondary() && !secondary.isEmpty() ? secondary
                                                                                         : postUrl());
}

QString CloudUploader::postUrl() {
    return m_context.testServerChosen ? localSettings().testServerUrl : m_context.cloud.Cloud_Path;
}

// There are three cases. A fresh working file is renamed to the batch name and posted after the
// pause, or at once while a backlog drains. An upload file on its own is posted at once. Neither
// file means the batch's file is built again.
void CloudUploader::postUploadFile() {
    m_postRunning = true;
    if (m_uploadFileName.isEmpty()) {
        postWithoutFile();
        return;
    }
    const QString uploadPath = m_context.appFolder + m_uploadFileName;
    if (QFileInfo::exists(workingFilePath())) {
        // The result of the remove is not checked; a target left in place makes the rename fail,
        // and the post fails with that message.
        if (QFileInfo::exists(uploadPath))
            QFile::remove(uploadPath);
        if (!QFile::rename(workingFilePath(), uploadPath)) {
            postFailed(QStringLiteral("Cannot rename %1 to %2")
                           .arg(QString::fromLatin1(WorkingFileName), m_uploadFileName));
            return;
        }
        qCDebug(lcCloud).noquote() << "upload file named" << m_uploadFileName;
        // While a backlog drains, batches follow each other without it.
        if (m_stages.draining()) {
            sendPost();
            return;
        }
        // The pause runs on the event loop; the machine stays busy meanwhile.
        m_pauseTimer.start(m_postPause);
        return;
    }
    if (!QFileInfo::exists(uploadPath)) {
        postWithoutFile();
        return;
    }
    sendPost();
}

void CloudUploader::sendPost() {
    bool ok = false;
    // The file is read at post time, so the check and the post both use the bytes now on disk.
    const QByteArray data = readAll(m_context.appFolder + m_uploadFileName, &ok);
    if (!ok) {
        if (!QFileInfo::exists(m_context.appFolder + m_uploadFileName))
            postWithoutFile();
        else
            postFailed(QStringLiteral("Cannot read %1").arg(m_uploadFileName));
        return;
    }
    // Only a file that holds its whole batch goes out.
    QString fault;
    if (!fileHoldsBatch(data, &fault)) {
        uploadFileBad(fault);
        return;
    }
    // tevrin.ini is read again for every post: a changed proxy, address or
    // certificate holds from the next post on.
    reloadLocalSettings();
    const LocalCloudSettings& local = localSettings();
    // Reset, so that a post failing before an address is chosen counts against neither address in
    // onPostExchangeFinished.
    m_postAddress.reset();
    if (!local.proxyProblem.isEmpty()) {
        postFailed(local.proxyProblem);
        return;
    }
    QString url = postUrl();
    if (!m_context.testServerChosen) {
        using Address = PlatformReach::AddressChoice::Address;
        const QString secondary = local.secondaryUrl;
        m_addresses.setFailoverAfter(local.failoverAfter);
        // The secondary can be chosen only when it is set and differs from the primary. The
        // failover time comes from the settings just read.
        const Address address = m_addresses.next(!secondary.isEmpty() && secondary != url, monotonic());
        m_postAddress = address;
        // A change of side is logged once, not on every post.
        if (m_addresses.onSecondary() != m_announcedSecondary) {
            m_announcedSecondary = m_addresses.onSecondary();
            if (m_announcedSecondary)
                qCWarning(lcCloud).noquote()
                    << "the primary address" << PlatformReach::maskedUrl(url) << "has failed for"
                    << local.failoverAfter.count() << "s: posts go to the secondary address"
                    << PlatformReach::maskedUrl(secondary);
            else
                qCInfo(lcCloud).noquote()
                    << "posts go to the primary address" << PlatformReach::maskedUrl(url) << "again";
        }
        // While on the secondary, a post that is given the primary is a retry of it, and is logged
        // as one.
        if (address == Address::Secondary)
            url = secondary;
        else if (m_addresses.onSecondary())
            qCInfo(lcCloud).noquote()
                << "the primary address" << PlatformReach::maskedUrl(url) << "is tried again";
    }
    m_postAddressShown = PlatformReach::maskedUrl(url);

    PlatformPost::Route route;
    route.caFile = local.caFile;
    // The proxy for this URL is chosen from the settings and the process environment.
    route.proxy = PlatformReach::proxyFor(local.proxy, QUrl(url), PlatformReach::processEnvironment());
    QString problem;
    // A pair that cannot be used is a standing warning; the post goes
    // without it, and a platform that requires one refuses it.
    route.client =
        ClientCertificate::load(local.clientCertFile, local.clientKeyFile, local.clientKeyPassword, &problem);
    m_post.start(QUrl(url), m_uploadFileName, data, route);
}

// The file is compared with the batch's rows rendered again, by byte size and newline count only.
// An empty batch fails too.
bool CloudUploader::fileHoldsBatch(const QByteArray& data, QString* fault) {
    QString error;
    const std::optional<QList<QByteArray>> records = m_batches.batchRecords(m_uploadFileName, &error);
    if (!records) {
        *fault =
            QStringLiteral("the batch %1 cannot be read to check its file: %2").arg(m_uploadFileName, error);
        return false;
    }
    const QByteArray expected = UploadNaming::FileContent(*records);
    const qsizetype lines = data.count('\n');
    if (records->isEmpty() || data.size() != expected.size() || lines != expected.count('\n')) {
        *fault =
            QStringLiteral("the upload file %1 holds %2 bytes in %3 lines; its batch of %4 rows needs %5 "
                           "bytes")
                .arg(m_uploadFileName)
                .arg(data.size())
                .arg(lines)
                .arg(records->size())
                .arg(expected.size());
        return false;
    }
    return true;
}

void CloudUploader::uploadFileBad(const QString& fault) {
    // The file is written again from the batch's rows after the pause; the
    // name stays with the batch.
    const QString path = m_context.appFolder + m_uploadFileName;
    // A failed remove is only logged; fileHoldsBatch rejects the same file again on the next
    // attempt.
    if (QFileInfo::exists(path) && !QFile::remove(path))
        qCWarning(lcCloud).noquote() << "cannot remove the faulty upload file" << path;
    m_postRunning = false;
    m_stages.postFinished(UploadWork::PostOutcome::FileBad, monotonic(),
                          fault + QStringLiteral("; it was not posted"));
}

void CloudUploader::postWithoutFile() {
    // Neither the working file nor the upload file is there: the batch's
    // rows are, so its file is built again under the same name.
    qCWarning(lcCloud) << "no upload file to post; the batch's file is built again";
    m_postRunning = false;
    m_stages.postFinished(UploadWork::PostOutcome::NoFile, monotonic());
}

// A plain substring test for an opening tag such as <FileSuccess>; closing tags and tag order are
// not checked.
bool CloudUploader::isTaggedReply(const QString& reply) {
    for (const QString& tag : kReplyTags)
        if (reply.contains(QLatin1Char('<') + tag + QLatin1Char('>')))
            return true;
    return false;
}

void CloudUploader::onPostExchangeFinished(bool completed, const QString& text) {
    // Only a completed exchange with a tagged reply counts as answered, and the address choice
    // learns this before anything else.
    const bool answered = completed && isTaggedReply(text);
    if (m_postAddress) {
        if (answered)
            m_addresses.answered(*m_postAddress, monotonic());
        else
            m_addresses.failed(*m_postAddress, monotonic());
    }
    if (!completed) {
        postFailed(text);
        return;
    }
    if (!answered) {
        // A page from something other than the platform (a portal, a wrong
        // address): the batch has not been delivered.
        QString quoted = text.simplified();
        // Worked example: a page that simplifies to 500 characters is quoted as its first 200
        // characters followed by "...".
        if (quoted.size() > kQuotedReply)
            quoted = quoted.left(kQuotedReply) + QStringLiteral("...");
        postFailed(QStringLiteral("The reply holds none of the platform's tags: \"%1\"").arg(quoted));
        return;
    }
    m_context.view.setLabel(QStringLiteral("lblLabel_LastUpload"), Formats::dayFirst(m_context.clock.now()));
    qCInfo(lcCloud).noquote() << "post of" << m_uploadFileName << "answered by" << m_postAddressShown;
    // A refusal still counts as an answer for the address, but the machine is told Refused instead
    // of Answered.
    const bool accepted = storePostResult(text);
    m_postRunning = false;
    m_stages.postFinished(accepted ? UploadWork::PostOutcome::Answered : UploadWork::PostOutcome::Refused,
                          monotonic());
    // The signal reports true whenever the platform answered, even when it refused the batch.
    emit postFinished(true, text);
    // A backlog drains: the next batch is not left waiting for the next tick.
    if (m_stages.draining() && m_tickTimer.isActive())
        QTimer::singleShot(0, this, [this] {
            // The timer is checked again inside, because ticking may have stopped before the
            // queued call runs.
            if (m_tickTimer.isActive())
                tick();
        });
}

// The order is: the log, then the machine, then the signal, and last the error message.
void CloudUploader::postFailed(const QString& text) {
    qCWarning(lcCloud).noquote() << "post of" << m_uploadFileName << "failed:" << text;
    m_lastError = text;
    // The machine and the status hear of the failure first: the retry is
    // timed from now, whatever becomes of the message.
    m_postRunning = false;
    m_stages.postFinished(UploadWork::PostOutcome::Failed, monotonic());
    emit postFinished(false, text);
    m_context.messages.error(QString::fromLatin1(PostErrorPrefix) + text);
}

void CloudUploader::abandonPostForStop() {
    // Only a running post is abandoned. Stopping the pause timer keeps a pending sendPost from
    // firing.
    if (!m_postRunning)
        return;
    m_pauseTimer.stop();
    m_post.abort();
    m_postRunning = false;
    m_stages.postFinished(UploadWork::PostOutcome::Abandoned, monotonic());
    qCInfo(lcCloud).noquote() << "post of" << m_uploadFileName << "abandoned for the stop";
}

// ---------------------------------------------------------------------------
// Reply

QString CloudUploader::tagValue(const QString& reply, const QString& tag) {
    const QString open = QLatin1Char('<') + tag + QLatin1Char('>');
    const QString close = QStringLiteral("</") + tag + QLatin1Char('>');
    const qsizetype start = reply.indexOf(open);
    const qsizetype end = reply.indexOf(close);
    if (start < 0 || end < 0 || end < start + open.size())
        return {};
    return reply.mid(start + open.size(), end - start - open.size());
}

// The path ends in a separator, as moveInto and drawUploadName expect.
QString CloudUploader::rejectedFolder(const QDate& date) const {
    return m_context.appFolder + QStringLiteral("TevrinParse/Rejected/") +
           date.toString(QStringLiteral("yyyy/MM/dd/"));
}

namespace {
// What the audit trail keeps of a reply: one short line of what the platform
// said of the file (the whole reply is in the post results).
QString replySummary(const QString& file, const UploadBatchStore::PostResult& r) {
    // Control characters and line or paragraph separators become spaces, and a value is cut to 117
    // characters plus "..." once it passes 120, so that each audit entry stays on one line.
    const auto clean = [](const QString& value) {
        QString text = value;
        for (QChar& ch : text)
            if (ch.category() == QChar::Other_Control || ch.category() == QChar::Separator_Line ||
                ch.category() == QChar::Separator_Paragraph)
                ch = QLatin1Char(' ');
        text = text.simplified();
        return text.size() > 120 ? text.left(117) + QStringLiteral("...") : text;
    };
    QString text = QStringLiteral("Post result for %1: FileSuccess %2")
                       .arg(clean(file.isEmpty() ? r.fileName : file), clean(r.fileSuccess));
    if (!r.rowsProcessed.isEmpty())
        text += QStringLiteral(", RowsProcessed ") + clean(r.rowsProcessed);
    if (!r.fileSize.isEmpty())
        text += QStringLiteral(", Size ") + clean(r.fileSize);
    if (!r.errorMessage.isEmpty())
        text += QStringLiteral(", ErrorMessage ") + clean(r.errorMessage);
    return text;
}
} // namespace

// Returns true only for an accepted batch. A refused file must reach the rejected folder before
// its batch is finished; if it cannot, the result is kept for retrySetAside and the batch stays
// queued. An accepted file is moved into the archive, and a failed move is only reported.
bool CloudUploader::storePostResult(const QString& reply) {
    const QDateTime now = m_context.clock.now();
    UploadBatchStore::PostResult r;
    r.reply = reply;
    r.errorMessage = tagValue(reply, QStringLiteral("ErrorMessage"));
    r.fileSuccess = tagValue(reply, QStringLiteral("FileSuccess"));
    r.fileName = tagValue(reply, QStringLiteral("Name"));
    r.rowsProcessed = tagValue(reply, QStringLiteral("RowsProcessed"));
    r.fileSize = tagValue(reply, QStringLiteral("Size"));
    r.at = now;
    r.atText = Formats::weekdayFirst(now);
    r.address = m_postAddressShown;
    // FileSuccess must be exactly "True" and ErrorMessage empty. For example, "true" in lower
    // case, or any error text, counts as refused.
    const bool refused = r.fileSuccess != QLatin1String("True") || !r.errorMessage.isEmpty();
    r.accepted = !refused;

    // The file is set aside first: a stop before the reply is stored leaves
    // the batch in the table, and it goes out again under the same name.
    const QString source = m_context.appFolder + m_uploadFileName;
    QString setAsideIn;
    int lines = m_batchLines;
    if (!m_uploadFileName.isEmpty() && QFileInfo::exists(source)) {
        // The lines are counted from the file on disk; m_batchLines is used only when the file is
        // gone.
        lines = int(readAll(source).count('\n'));
        QString error;
        QString folder;
        if (refused) {
            // A refused batch leaves the queue only once its file is safely
            // in the rejected folder, where "resend" finds it.
            if (!setAsideRefused(m_uploadFileName, &error)) {
                // The whole result is kept, so that retrySetAside can finish the batch later with
                // it.
                m_refusedNotSetAside = RefusedBatch{m_uploadFileName, r};
                m_nextSetAsideTry = monotonic() + std::chrono::seconds(5);
                m_rejectedFolderProblem = error;
                const QString text =
                    QStringLiteral("the platform refused %1 and it cannot be set aside (%2): its rows stay "
                                   "queued until TevrinParse/Rejected can be written")
                        .arg(m_uploadFileName, error);
                qCWarning(lcCloud).noquote() << text;
                ReportError(kErrorSource, text, QStringLiteral("SetAsideRefusedBatch"));
                m_context.view.appendPostInfo(reply);
                m_context.audit.WriteAudit(100, replySummary(m_uploadFileName, r));
                // Returning false here skips finishBatch, so the rows stay queued.
                m_batchLines = -1;
                const QString why = !r.errorMessage.isEmpty()
                                        ? r.errorMessage
                                        : QStringLiteral("FileSuccess \"%1\"").arg(r.fileSuccess);
                m_lastError = QStringLiteral("The platform rejected %1: %2").arg(m_uploadFileName, why);
                return false;
            }
            folder = rejectedFolder(now.date());
        } else {
            if (m_archiveFolder.isEmpty())
                createArchiveFolders(&error);
            folder = m_archiveFolder;
        }
        // A refused file is already in the rejected folder, set aside above.
        if (refused) {
            setAsideIn = folder;
        } else if (error.isEmpty() && !folder.isEmpty() && moveInto(source, folder, &error)) {
            setAsideIn = folder;
        } else {
            qCWarning(lcCloud).noquote() << "cannot set" << source << "aside:" << error;
            m_context.messages.information(QStringLiteral("Cant move upload file to folder store"));
        }
    }

    QString replyError, error;
    // Cleared first, so only this batch can be left undeleted by this answer.
    m_answeredRowsLeft.clear();
    if (!m_batches.finishBatch(m_uploadFileName, r, &replyError, &error)) {
        qCWarning(lcCloud).noquote() << "the answered batch" << m_uploadFileName
                                     << "is not deleted yet:" << error;
        m_answeredRowsLeft = m_uploadFileName;
    }
    if (!replyError.isEmpty())
        qCWarning(lcCloud) << "post result not stored:" << replyError;
    m_postReplies.append({m_context.clock.now(), reply});
    // Only the last KeptReplies replies are kept; the oldest is dropped first.
    if (m_postReplies.size() > KeptReplies)
        m_postReplies.removeFirst();
    m_context.view.appendPostInfo(reply);
    m_context.audit.WriteAudit(100, replySummary(m_uploadFileName, r));
    m_context.audit.WriteAudit(AuditBatchAnsweredBy,
                               QStringLiteral("%1 %2 by %3")
                                   .arg(m_uploadFileName,
                                        refused ? QStringLiteral("refused") : QStringLiteral("accepted"),
                                        m_postAddressShown));
    m_batchLines = -1;

    // The messages name where the file lies now: its set-aside folder, or the application folder
    // when the move failed.
    const QString where = setAsideIn.isEmpty() ? m_context.appFolder : setAsideIn;
    if (refused) {
        const QString why = !r.errorMessage.isEmpty()
                                ? r.errorMessage
                                : QStringLiteral("FileSuccess \"%1\"").arg(r.fileSuccess);
        m_lastError = QStringLiteral("The platform rejected %1: %2").arg(m_uploadFileName, why);
        qCWarning(lcCloud).noquote() << m_lastError;
        m_context.messages.warning(
            QStringLiteral("The platform rejected the upload file %1: %2\r\rThe file is kept in %3")
                .arg(m_uploadFileName, why, QDir::toNativeSeparators(where)));
        return false;
    }
    m_lastAcceptedFile = m_uploadFileName;
    m_lastAcceptedBy = m_postAddressShown;
    m_lastError.clear();
    bool numeric = false;
    const int processed = r.rowsProcessed.trimmed().toInt(&numeric);
    // A RowsProcessed that is not a number skips the check, and lines is -1 when unknown. For
    // example, a file of 50 lines that the platform reports as 48 processed raises "processed 48
    // of the 50 lines".
    if (numeric && lines >= 0 && processed != lines) {
        const QString text =
            QStringLiteral("The platform processed %1 of the %2 lines of the upload file %3.")
                .arg(processed)
                .arg(lines)
                .arg(m_uploadFileName);
        qCWarning(lcCloud).noquote() << text;
        m_context.messages.warning(text + QStringLiteral("\r\rThe file is kept in ") +
                                   QDir::toNativeSeparators(where));
    }
    return true;
}

// ---------------------------------------------------------------------------
// Status and archive folders

void CloudUploader::showPlatformStatus() {
    m_context.view.setPanel(Panel::DeviceId, QStringLiteral("DeviceID: ") + m_context.cloud.Cloud_DeviceID);
    m_context.view.setPanel(Panel::PlatformState, m_context.cloud.Tevrin_Cloud ? QStringLiteral("Enabled")
                                                                               : QStringLiteral("Disabled"));
}

// Builds TevrinParse/yyyy/MM/dd under the application folder, one level at a time, skipping levels
// that already exist. m_archiveFolder is set to the day folder before the loop, even when a
// creation then fails.
bool CloudUploader::createArchiveFolders(QString* error) {
    const QDate today = m_context.clock.today();
    const QString sep = QStringLiteral("/");
    const QString root = m_context.appFolder + QStringLiteral("TevrinParse");
    const QString year = root + sep + today.toString(QStringLiteral("yyyy"));
    const QString month = year + sep + today.toString(QStringLiteral("MM"));
    const QString day = month + sep + today.toString(QStringLiteral("dd"));
    m_archiveFolder = day + sep;
    for (const QString& folder : {root, year, month, day}) {
        if (QFileInfo(folder).isDir())
            continue;
        if (!QDir().mkdir(folder)) {
            if (error)
                *error =
                    QStringLiteral("Unable to create directory %1").arg(QDir::toNativeSeparators(folder));
            return false;
        }
    }
    return true;
}
