#include "app/collector.h"
#include "app/appapi.h"

#include "app/statusmonitor.h"
#include "cloud/clouduploader.h"
#include "cloud/rejectedbatches.h"
#include "core/clock.h"
#include "core/formats.h"
#include "core/guarded.h"
#include "core/logging.h"
#include "core/operatormessages.h"
#include "core/release.h"
#include "core/statusview.h"
#include "devicelink/devicelink.h"
#include "devicelink/usbhandlers.h"
#include "devicelink/usbwatcher.h"
#include "platform/filesync.h"
#include "storage/callrecordstore.h"
#include "storage/completeness.h"
#include "storage/configstore.h"
#include "storage/diskreserve.h"
#include "storage/evolution.h"
#include "storage/rescuefile.h"
#include "transport/pbxlink.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QStorageInfo>
#include <exception>

namespace {
const QString kAdministrator =
    QStringLiteral("If this problem continues, please consult your software administrator.");
const QString kTwoReturns = QStringLiteral("\r\r");
} // namespace

Collector::Collector(const QString& appFolder, const Clock& clock, StatusView& view,
                     OperatorMessages& messages, QObject* parent)
    : QObject(parent), m_appFolder(QDir::fromNativeSeparators(appFolder)), m_clock(clock), m_view(view),
      m_messages(messages), m_audit(m_db, clock) {
    if (!m_appFolder.endsWith(QLatin1Char('/')))
        m_appFolder += QLatin1Char('/');
    m_api = std::make_unique<AppApi>(*this);

    m_records = std::make_unique<CallRecordStore>(m_db, m_clock);
    m_link = std::make_unique<DeviceLink>(DeviceLinkContext{
        *m_records,
        m_clock,
        m_view,
        m_messages,
        m_audit,
        PCHost_Record,
        Cloud,
        settingsFile(),
        [this] {
            m_monitor->recordTaken(RecordSource::Device);
            m_cloud->wake();
        },
    });
    m_pbx = std::make_unique<PbxLink>(PbxLinkContext{
        *m_records,
        m_clock,
        m_view,
        m_audit,
        PBXHost_Settings_Record,
        [this] {
            m_monitor->recordTaken(RecordSource::Pabx);
            m_cloud->wake();
        },
    });
    // Rows an earlier stop kept in the rescue file while the disk was full
    // come into the database as soon as it has room, not only at a start.
    connect(m_records.get(), &CallRecordStore::roomAgain, this, [this] {
        guarded(QStringLiteral("frmMain"), "restoreRescuedRecords", [this] { restoreRescuedRecords(); });
    });
    m_cloud = std::make_unique<CloudUploader>(CloudUploaderContext{
        m_db, m_clock, m_view, m_messages, m_audit, m_appFolder, settingsFile(), Cloud, TestServerChosen});
    m_usbWatcher = std::make_unique<UsbWatcher>();
    UsbHandlers::Attach(
        UsbHandlerContext{
            PCHost_Record,
            *m_link,
            [this](const QByteArray& line) { m_records->Add_RawView_Line(line); },
        },
        *m_usbWatcher, this);
    m_monitor = std::make_unique<StatusMonitor>(StatusMonitorContext{
        m_db,
        m_clock,
        m_view,
        m_audit,
        m_appFolder,
        settingsFile(),
        PCHost_Record,
        PBXHost_Settings_Record,
        Cloud,
        *m_link,
        *m_pbx,
        *m_cloud,
        *m_api,
        [this] { return m_records->reserveInUse(); },
        [this] {
            if (!m_reserve)
                return std::pair<qint64, qint64>{0, 0};
            return std::pair<qint64, qint64>{
                m_reserve->size(), m_records->reserveInUse() ? m_reserve->roomLeft() : m_reserve->size()};
        },
        [this](RecordSource source, int limitMinutes) {
            const QString text = m_records->clockSkew(source).text(limitMinutes);
            if (text.isEmpty())
                return QString();
            return QStringLiteral("%1 (%2 call-record stamps; limit %3 min)")
                .arg(text, source == RecordSource::Device ? QStringLiteral("buffer device")
                                                          : QStringLiteral("PABX"))
                .arg(limitMinutes);
        },
    });
    // What the numbering of the lines written showed: audit entries and log
    // lines, and a status round at once when a gap opened or closed.
    connect(m_records.get(), &CallRecordStore::linesAccounted, this,
            [this](const Completeness::LineAccounting::Outcome& outcome) {
                for (const auto& [id, text] : outcome.audits) {
                    qCInfo(lcStorage).noquote() << text;
                    m_audit.WriteAudit(id, text);
                }
                if (outcome.gapsChanged)
                    m_monitor->tickSoon();
            });

    connect(m_link.get(), &DeviceLink::connectionChanged, m_monitor.get(),
            &StatusMonitor::deviceConnectionChanged);
    setupGuardedTimer(Timer_SystemClock, "Timer_SystemClock", 1000, this, &Collector::Timer_SystemClockTimer);
    setupGuardedTimer(Timer_Startup_Delay, "Timer_Startup_Delay", 2000, this,
                      &Collector::Timer_Startup_DelayTimer);
    // The first pruning comes shortly after the start, the next ones a day apart.
    m_retentionTimer.setObjectName(QStringLiteral("Retention"));
    m_retentionTimer.setSingleShot(true);
    connect(&m_retentionTimer, &QTimer::timeout, this, [this] {
        guarded(QStringLiteral("frmMain"), "Retention", [this] { pruneOldEntries(); });
        m_retentionTimer.start(PruningInterval);
    });
}

Collector::~Collector() {
    m_api.reset();
    stopTimers();
    m_usbWatcher.reset();
    m_monitor.reset();
    // Lines whose row could not be written yet get a last try while the
    // database is still open.
    m_records->Flush_Pending_Records();
    m_db.close();
}

QList<const QTimer*> Collector::timers() const {
    return {&m_cloud->tickTimer(),       &m_pbx->rxBufferTimer(),        &Timer_SystemClock,
            &m_link->unpackTxCueTimer(), &m_link->unpackRxBufferTimer(), &m_link->statusTimer(),
            &m_link->getRecordsTimer(),  &m_link->tcpUnpackTxCueTimer(), &m_link->tcpUnpackRxBufferTimer(),
            &Timer_Startup_Delay,        &m_pbx->keepAliveTimer()};
}

void Collector::stopTimers() {
    m_cloud->setTicking(false);
    m_pbx->switchTimers(false);
    m_link->stopTimers();
    for (QTimer* t : {&Timer_SystemClock, &Timer_Startup_Delay, &m_retentionTimer})
        t->stop();
}

bool Collector::WriteAudit(int auditId, const QString& text) {
    return m_audit.WriteAudit(auditId, text);
}

void Collector::setStartupFault(StartupFault fault, const QString& text) {
    if (m_startupFault == StartupFault::None) {
        m_startupFault = fault;
        m_startupFaultText = text;
    }
    qCCritical(lcApp).noquote() << text;
}

bool Collector::buildNewDatabase(const QString& file, QString* error) {
    // Built whole under a temporary name and renamed into place only when it
    // is complete: a start cut short leaves no half-made database behind, and
    // the next start builds it again from scratch.
    const QString temp = file + QStringLiteral(".new");
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(temp + QString::fromLatin1(suffix));
    if (!m_db.openFile(temp, error))
        return false;
    {
        QSqlQuery q(m_db.handle());
        if (!q.exec(LayoutFor(QStringLiteral("Version_Tables"))
                        .createStatement(QStringLiteral("Version_Tables")))) {
            *error = QStringLiteral("cannot create Version_Tables: ") + q.lastError().text();
            q = QSqlQuery();
            m_db.close();
            return false;
        }
    }
    evolveDatabase(0);
    QStringList filled;
    QString rowsError;
    if (!ConfigStore::FillEmptySettingsTables(m_db, &filled, &rowsError)) {
        *error = QStringLiteral("cannot add the default settings rows: ") + rowsError;
        m_db.close();
        return false;
    }
    m_db.close();
    for (const char* suffix : {"-wal", "-shm"})
        QFile::remove(temp + QString::fromLatin1(suffix));
    if (!FileSync::renameDurably(temp, file, error))
        return false;
    qCInfo(lcStorage).noquote() << "new database built:" << file;
    return true;
}

void Collector::evolveDatabase(int storedRelease) {
    Evolution evolution(m_db, m_clock, m_appFolder);
    evolution.setMessageSink([this](const QString& kind, const QString& text) {
        if (kind == QLatin1String("warning"))
            m_messages.warning(text);
        else
            m_messages.error(text);
    });
    evolution.setBusyHook([this](bool on) { m_view.showRestructureBusy(on); });

    // Release check, evolution and the release row.
    try {
        if (evolution.CheckDatadictionaryVersion(storedRelease)) {
            QSqlDatabase h = m_db.handle();
            h.transaction();
            QSqlQuery count(h);
            bool ok = count.exec(QStringLiteral("SELECT COUNT(*) FROM Version_Tables")) && count.next();
            const bool empty = ok && count.value(0).toInt() == 0;
            count.finish();
            QSqlQuery q(h);
            if (ok) {
                q.prepare(
                    empty ? QStringLiteral(
                                "INSERT INTO Version_Tables (TevrinParse_ReleaseNo, TevrinParse_Release, "
                                "TevrinParse_Updated) VALUES (?, ?, ?)")
                          : QStringLiteral("UPDATE Version_Tables SET TevrinParse_ReleaseNo = ?, "
                                           "TevrinParse_Release = ?, TevrinParse_Updated = ? WHERE rowid = "
                                           "(SELECT MIN(rowid) FROM Version_Tables)"));
                q.addBindValue(Release::Number);
                q.addBindValue(QString::fromLatin1(Release::Text));
                q.addBindValue(Database::toStored(m_clock.now()));
                ok = q.exec();
            }
            if (!ok || !h.commit()) {
                h.rollback();
                throw std::runtime_error(q.lastError().text().toStdString());
            }
        }
    } catch (const std::exception& e) {
        qCWarning(lcStorage) << "release check failed:" << e.what();
        m_messages.error(QStringLiteral("Problem Occured whilst trying to Check Datadictionary Versions.") +
                         kTwoReturns + kAdministrator);
    }
}

void Collector::restoreRescuedRecords() {
    const RescueFile rescue(m_appFolder);
    if (!rescue.exists())
        return;
    int restored = 0;
    QStringList unreadable;
    QString error;
    const bool ok = rescue.restore(m_db, &restored, &unreadable, &error);
    for (const QString& line : unreadable)
        qCCritical(lcStorage).noquote() << "rescued record line that cannot be read, left here:" << line;
    if (ok)
        qCWarning(lcStorage).noquote() << restored << "call records kept in" << rescue.path()
                                       << "at the last stop were written into the database";
    else
        qCCritical(lcStorage).noquote() << "call records kept in" << rescue.path()
                                        << "could not be written into the database yet:" << error;
}

RetentionLimits Collector::retentionLimits() const {
    QSettings ini(settingsFile(), QSettings::IniFormat);
    RetentionLimits limits;
    const auto read = [&ini](const char* key, int& days) {
        const QString name = QStringLiteral("Storage/") + QLatin1String(key);
        if (!ini.contains(name))
            return;
        const QString text = ini.value(name).toString().trimmed();
        bool ok = false;
        const int value = text.toInt(&ok);
        // Up to a century: a figure beyond it is a typo, not a wish.
        if (ok && value >= 0 && value <= 36500) {
            days = value;
            return;
        }
        qCWarning(lcStorage).noquote()
            << QStringLiteral("[Storage] %1=%2 is not a number of days from 0 to 36500: "
                              "%3 days are kept")
                   .arg(QLatin1String(key), text)
                   .arg(days);
    };
    read("ArchiveDays", limits.archiveDays);
    read("AuditDays", limits.auditDays);
    read("PostResultDays", limits.postResultDays);
    return limits;
}

void Collector::pruneOldEntries() {
    if (!m_db.isOpen())
        return;
    const RetentionLimits limits = retentionLimits();
    const RetentionOutcome out =
        Retention::prune(m_db, m_appFolder + QStringLiteral("TevrinParse/"), limits, m_clock.today());
    for (const QString& error : out.errors)
        qCWarning(lcStorage).noquote() << "pruning:" << error;
    if (!out.removedAnything())
        return;
    qCInfo(lcStorage).noquote() << QStringLiteral(
                                       "pruned: %1 archive files (%2 folders) older than %3 days, %4 audit "
                                       "entries older than %5 days, %6 post results older than %7 days")
                                       .arg(out.archiveFiles)
                                       .arg(out.archiveFolders)
                                       .arg(limits.archiveDays)
                                       .arg(out.auditRows)
                                       .arg(limits.auditDays)
                                       .arg(out.postResultRows)
                                       .arg(limits.postResultDays);
}

void Collector::expireCaptureRecord() {
    QSettings ini(settingsFile(), QSettings::IniFormat);
    bool ok = false;
    int days = ini.value(QStringLiteral("Storage/CapturedDays")).toInt(&ok);
    if (!ok || days < 1)
        days = Completeness::DefaultCapturedDays;
    qint64 removed = 0;
    QString error;
    if (!Completeness::ExpireCaptured(m_db, m_clock.today().addDays(-days + 1), &removed, &error))
        qCWarning(lcStorage) << "the capture record cannot be trimmed:" << error;
    else if (removed > 0)
        qCInfo(lcStorage) << "capture record: the entries of days older than" << days << "days forgotten";
}

void Collector::prepareDiskReserve() {
    QSettings ini(settingsFile(), QSettings::IniFormat);
    const QVariant written = ini.value(QStringLiteral("Storage/ReserveMB"));
    qint64 size = DiskReserve::DefaultSize;
    if (written.isValid()) {
        bool ok = false;
        const qint64 megabytes = written.toString().trimmed().toLongLong(&ok);
        if (!ok || megabytes < 0 || megabytes > 1024 * 1024 * 1024)
            qCWarning(lcStorage).noquote()
                << QStringLiteral(
                       "[Storage] ReserveMB=%1 refused: give whole megabytes (0: none); %2 MB used")
                       .arg(written.toString())
                       .arg(DiskReserve::DefaultSize / (1024 * 1024));
        else
            size = megabytes * 1024 * 1024;
        // A reserve larger than the disk can spare would call the disk full
        // from the start and take no record at all: it is cut to what fits.
        const QStorageInfo disk(dataFolder());
        const qint64 largest = DiskReserve::largestFor(disk.bytesTotal(), disk.bytesAvailable(),
                                                       DiskReserve(dataFolder()).held());
        if (disk.isValid() && size > largest) {
            qCWarning(lcStorage).noquote()
                << QStringLiteral(
                       "[Storage] ReserveMB=%1 is more than the disk can spare (at most a tenth of "
                       "the disk, and no more than what is free): %2 MB kept instead")
                       .arg(written.toString())
                       .arg(largest / (1024 * 1024));
            size = largest / (1024 * 1024) * 1024 * 1024;
        }
    }
    if (size == 0) {
        qCInfo(lcStorage) << "no disk reserve ([Storage] ReserveMB=0)";
        return;
    }
    m_reserve =
        std::make_unique<DiskReserve>(dataFolder(), size, std::min(DiskReserve::DefaultLastPart, size / 4));
    QString error;
    if (m_reserve->makeWhole(&error)) {
        m_records->setDiskReserve(m_reserve.get(), false);
        return;
    }
    // The disk is (nearly) full: what the reserve holds beyond its last part
    // lets the start write what it must (the database's journal files, the
    // rows of the rescue file), and no new call record is taken until the
    // disk has room again. The last part is held (taken back from the room
    // an earlier stop left, as far as it goes) for what this run's stop must
    // keep; opening the database takes it too if it must.
    const qint64 had = m_reserve->held();
    const qint64 kept = m_reserve->keepLastPart(StartRoom);
    qCWarning(lcStorage).noquote()
        << QStringLiteral("the disk reserve %1 cannot be made whole (%2): %3 bytes given to the start, %4 "
                          "bytes kept for the stop; no call record is taken until the disk has room")
               .arg(m_reserve->path(), error)
               .arg(std::max<qint64>(0, had - kept))
               .arg(kept);
    m_records->setDiskReserve(m_reserve.get(), true);
}

bool Collector::openDatabaseFile(const QString& file, QString* error, bool* damaged) {
    const QFileInfo info(file);
    const QFileInfo wal(file + QStringLiteral("-wal"));
    if (info.exists() && info.size() == 0 && (!wal.exists() || wal.size() == 0)) {
        // An empty file holds nothing: a database is built in its place.
        qCWarning(lcStorage).noquote()
            << "the database file" << file << "is empty (0 bytes): a new database is built in its place";
        QFile::remove(file + QStringLiteral("-wal"));
        QFile::remove(file + QStringLiteral("-shm"));
        QString why;
        if (!buildNewDatabase(file, &why)) {
            *error =
                QStringLiteral("the database file %1 is empty and no database can be built in its place: %2")
                    .arg(file, why);
            return false;
        }
    }
    if (!QFileInfo::exists(file) && !buildNewDatabase(file, error))
        return false;
    if (m_db.openFile(file, error, damaged))
        return true;
    // A full disk can keep the database from opening (its journal files need
    // room): the reserve gives its room and the open is tried again.
    if (!*damaged && m_reserve && (m_reserve->releaseForDatabase() > 0 || m_reserve->releaseAll() > 0)) {
        qCWarning(lcStorage).noquote()
            << QStringLiteral(
                   "the database cannot be opened (%1): the disk reserve gave its room, trying again")
                   .arg(*error);
        m_records->setDiskReserve(m_reserve.get(), true);
        return m_db.openFile(file, error, damaged);
    }
    return false;
}

void Collector::openDatabase() {
    // Bring up the engine on the "data" folder.
    const QString file = dataFolder() + QString::fromLatin1(Database::FileName);
    QString error;
    bool damaged = false;
    const bool opened = [&] {
        if (!QDir().mkpath(dataFolder())) {
            error = QStringLiteral("cannot create the data folder %1").arg(dataFolder());
            return false;
        }
        prepareDiskReserve();
        return openDatabaseFile(file, &error, &damaged);
    }();
    if (!opened) {
        setStartupFault(damaged ? StartupFault::DatabaseDamaged : StartupFault::DatabaseUnavailable, error);
        m_messages.warning(QStringLiteral("Cant connect to database"));
        return;
    }
    // A database with no table at all (an empty file an earlier start opened)
    // holds nothing: it is built anew, so that the collector never runs
    // without its tables.
    if (!m_db.tableExists(QStringLiteral("Version_Tables"))) {
        QSqlQuery tables(m_db.handle());
        const bool none = tables.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master")) &&
                          tables.next() && tables.value(0).toInt() == 0;
        tables = QSqlQuery();
        if (none) {
            qCWarning(lcStorage).noquote()
                << "the database" << file << "has no tables: a new database is built in its place";
            m_db.close();
            if (!buildNewDatabase(file, &error) || !m_db.openFile(file, &error, &damaged)) {
                m_db.close();
                setStartupFault(StartupFault::DatabaseUnavailable, error);
                m_messages.warning(QStringLiteral("Cant connect to database"));
                return;
            }
        }
    }

    // The stored release number.
    int storedRelease = 0;
    {
        QSqlQuery q(m_db.handle());
        if (!m_db.tableExists(QStringLiteral("Version_Tables")) ||
            !q.exec(QStringLiteral("SELECT TevrinParse_ReleaseNo FROM Version_Tables LIMIT 1"))) {
            qCWarning(lcStorage) << "cannot read Version_Tables:" << q.lastError().text();
            m_messages.error(
                QStringLiteral("Problem Occured whilst trying to Read Database Table: nxTVersion.") +
                kTwoReturns + kAdministrator);
            return;
        }
        if (q.next())
            storedRelease = q.value(0).toInt();
    }

    evolveDatabase(storedRelease);

    // A settings table without its row (a database from an older build, or
    // one emptied by hand) gets the row a new database starts with, so that
    // every save has a row to change.
    QStringList filled;
    QString rowsError;
    if (!ConfigStore::FillEmptySettingsTables(m_db, &filled, &rowsError))
        qCWarning(lcStorage) << "cannot add the default settings rows:" << rowsError;
    for (const QString& table : filled)
        qCWarning(lcStorage).noquote() << table << "had no row: its default row was added";

    restoreRescuedRecords();
    expireCaptureRecord();

    // The settings.
    QString readError;
    if (!ConfigStore::LoadCloudSettings(m_db, Cloud, &readError) ||
        !ConfigStore::LoadPbxSettings(m_db, PBXHost_Settings_Record, &readError)) {
        qCWarning(lcStorage) << "start-up read failed:" << readError;
        m_messages.error(
            QStringLiteral("Problem Occured whilst trying to Read Database tables During Startup.") +
            kTwoReturns + kAdministrator);
        return;
    }
    Host_ConfigLoaded = ConfigStore::LoadHostConfig(m_db, PCHost_Record, Ethernet_Record);
}

void Collector::ApplyDefaults() {
    m_view.setCaption(QStringLiteral("Halmor Systems:  ") + QStringLiteral("Tevrin Cloud Parser ") +
                      QStringLiteral("{") + QString::fromLatin1(Release::Text) + QStringLiteral("}"));
    ConfigStore::ApplyEthernetDefaults(Ethernet_Record);
}

void Collector::applyCloudSettings(const CloudSettings& settings) {
    const bool newAddress = settings.Cloud_Path != Cloud.Cloud_Path;
    Cloud = settings;
    if (newAddress)
        m_cloud->retryNow();
    m_cloud->setTicking(Cloud.Tevrin_Cloud);
    m_cloud->showPlatformStatus();
}

bool Collector::start(const std::function<void()>& releaseSplash) {
    // A collector stopped during its start-up (a signal while a start-up
    // message was open) does not start afterwards.
    if (FirstShown || m_closed)
        return false;
    FirstShown = true;

    CurrentDay = m_clock.today().toString(QStringLiteral("dd"));
    ApplyDefaults();
    QString error;
    if (!m_cloud->createArchiveFolders(&error)) {
        // The rest of the first showing does not run, as when the folder
        // failure leaves the step.
        setStartupFault(StartupFault::ArchiveFolders,
                        QStringLiteral("cannot make the archive folders: ") + error);
        m_messages.error(error);
        return true;
    }
    m_cloud->setConnectionHeader("close");
    Timer_SystemClock.start();
    if (Cloud.Tevrin_Cloud)
        m_cloud->setTicking(true);
    Timer_Startup_Delay.start();
    if (releaseSplash)
        releaseSplash();
    m_cloud->showPlatformStatus();
    if (!WriteAudit(3000, QStringLiteral("Application Started: ") + Formats::auditText(m_clock.now())))
        m_messages.error(
            QStringLiteral("Cannot write to the audit trail: table Audit_Trail is not available."));
    m_monitor->start();
    m_retentionTimer.start(FirstPruningDelay);
    return true;
}

void Collector::Timer_Startup_DelayTimer() {
    Timer_Startup_Delay.stop();
    if (!Host_ConfigLoaded)
        m_messages.plain(QStringLiteral("Host communication equipment failed to be Read !!"));
    else
        m_link->open();
    m_pbx->Restart_PBX_Link();
}

void Collector::Timer_SystemClockTimer() {
    const QDateTime now = m_clock.now();
    m_view.setPanel(Panel::Clock, Formats::clockPanel(now));
    const QString day = now.date().toString(QStringLiteral("dd"));
    if (day != CurrentDay) {
        CurrentDay = day;
        expireCaptureRecord();
        QString error;
        if (!m_cloud->createArchiveFolders(&error)) {
            qCWarning(lcApp) << "archive folders:" << error;
            m_messages.error(error);
        }
    }
}

namespace {
// Lets the event loop run (timers, sockets, serial port; no user input) until
// done() or the time is up.
void waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    QDeadlineTimer deadline(limit);
    while (!done() && !deadline.hasExpired()) {
        QEventLoop loop;
        QTimer::singleShot(std::min<qint64>(10, std::max<qint64>(1, deadline.remainingTime())), &loop,
                           &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
}
} // namespace

void Collector::drainPbxLink() {
    // Everything the system already holds for the connection is read and
    // handed on (a line the PABX had not ended yet as a record of its own,
    // with an error-log line), the connection is closed right after the last
    // read, and nothing calls the PABX again.
    m_pbx->drainForStop(StopDrainLimit, StopReadPoll);
}

void Collector::finishPostInFlight() {
    if (!m_cloud->postInProgress())
        return;
    // A post the platform answers in time completes (its rows are deleted);
    // one that cannot finish is abandoned, and the next start posts the same
    // batch again under the same name.
    qCInfo(lcCloud) << "waiting up to" << StopPostWait.count() << "ms for the post in flight";
    waitUntil([this] { return !m_cloud->postInProgress(); }, StopPostWait);
    if (m_cloud->postInProgress()) {
        qCWarning(lcCloud)
            << "the post in flight was abandoned at the stop; the next start posts the same batch again";
        m_cloud->abandonPostForStop();
    }
}

void Collector::keepUnwrittenRecords() {
    if (m_records->Flush_Pending_Records())
        return;
    // Rows the database still refuses go to the rescue file, on the disk
    // before the program ends; the next start writes them into the database.
    const QList<RescueFile::Row> rows = m_records->takePendingRows();
    const RescueFile rescue(m_appFolder);
    QString error;
    // On a full disk the last part of the reserve makes room for the file:
    // as much as the rows need, the rest stays for the next start (its lock
    // file and database); all of it if that is not enough.
    qint64 bytes = 0;
    for (const RescueFile::Row& row : rows)
        bytes += RescueFile::encode(row).size();
    if (rescue.append(rows, &error) ||
        (m_records->releaseLastReserve(bytes) > 0 && rescue.append(rows, &error)) ||
        (m_records->releaseLastReserve() > 0 && rescue.append(rows, &error))) {
        qCWarning(lcStorage).noquote() << rows.size() << "call records the database refused were kept in"
                                       << rescue.path() << "for the next start";
        return;
    }
    // Last resort: the records' text in the log, for the operator to recover.
    qCCritical(lcStorage).noquote() << "cannot keep" << rows.size() << "call records the database refused ("
                                    << error << "); their text follows";
    for (const RescueFile::Row& row : rows)
        qCCritical(lcStorage).noquote() << "unsaved call record:" << RescueFile::encode(row).trimmed();
}

void Collector::closeDown() {
    if (m_closed)
        return;
    m_closed = true;
    QElapsedTimer took;
    took.start();
    try {
        m_usbWatcher.reset();
        // Nothing new is asked of the device, started towards the platform or
        // connected; the receive passes go on for the answer still to come.
        m_cloud->setTicking(false);
        m_link->stopAsking();
        m_pbx->stopKeepAlive();
        Timer_SystemClock.stop();
        Timer_Startup_Delay.stop();
        m_link->stopFetching();
        // A record the device has already handed out must not be lost: the
        // command in flight gets a short wait for its answer.
        if (m_link->snapshot().portOpen)
            waitUntil([this] { return !m_link->session().awaitingReply(); }, StopReplyWait);
        m_link->stopReceiveTimers();
        m_pbx->stopReceiveTimer();
        // Whatever the device has sent is unpacked and stored.
        m_link->drainForStop(StopDrainLimit, StopReadPoll);
        drainPbxLink();
        finishPostInFlight();
        m_link->close();
        keepUnwrittenRecords();
        m_monitor->stop();
        if (!WriteAudit(3001, QStringLiteral("Application Closed: ") + Formats::auditText(m_clock.now())))
            throw std::runtime_error("Audit_Trail is not available");
    } catch (const std::exception& e) {
        ReportError(QStringLiteral("frmMain"), QString::fromLocal8Bit(e.what()),
                    QStringLiteral("Failed to Close Com Port on FormClose(0"));
    }
    qCInfo(lcApp) << "stopped in" << took.elapsed() << "ms";
    emit closed();
}

QString Collector::resendRejected(const QDate& since) {
    const RejectedBatches::Outcome o = RejectedBatches::putBack(m_db, m_appFolder, since);
    for (const QString& line : o.skipped)
        qCInfo(lcCloud).noquote() << "left aside:" << line;
    for (const QString& line : o.errors)
        qCWarning(lcCloud).noquote() << "not put back:" << line;
    return RejectedBatches::describe(o);
}
