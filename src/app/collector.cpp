#include "app/collector.h"

#include "app/clock.h"
#include "app/formats.h"
#include "app/guarded.h"
#include "app/logging.h"
#include "app/operatormessages.h"
#include "app/release.h"
#include "app/statusview.h"
#include "cloud/clouduploader.h"
#include "devicelink/orvellink.h"
#include "storage/configstore.h"
#include "storage/evolution.h"
#include "transport/hostport.h"
#include "transport/pbxlink.h"
#include "transport/usbhandlers.h"
#include "transport/usbwatcher.h"

#include <QDir>
#include <QSqlError>
#include <QSqlQuery>
#include <exception>

namespace {
const QString kAdministrator = QStringLiteral("If this problem continues, please consult your software administrator.");
const QString kTwoReturns = QStringLiteral("\r\r");
} // namespace

Collector::Collector(const QString& appFolder, const Clock& clock, StatusView& view, OperatorMessages& messages,
                     QObject* parent)
    : QObject(parent), m_appFolder(QDir::fromNativeSeparators(appFolder)), m_clock(clock), m_view(view),
      m_messages(messages), m_audit(m_db, clock) {
    if (!m_appFolder.endsWith(QLatin1Char('/')))
        m_appFolder += QLatin1Char('/');

    // The host port comes first: the link's producers and drains bind to its
    // serial port and TCP client.
    m_hostPort = std::make_unique<HostPort>(*this);
    m_link = std::make_unique<OrvelLink>(*this);
    m_pbx = std::make_unique<PbxLink>(*this);
    m_cloud = std::make_unique<CloudUploader>(*this);
    m_usbWatcher = std::make_unique<UsbWatcher>();
    UsbHandlers::Attach(*this, *m_usbWatcher);

    setupTimer(Timer_TevrinCoud, "Timer_TevrinCoud", 100, m_cloud.get(), &CloudUploader::Timer_TevrinCoudTimer);
    setupTimer(Timer_PBX_TCPIPUnpack_RxBuffer, "Timer_PBX_TCPIPUnpack_RxBuffer", 200, m_pbx.get(),
               &PbxLink::Timer_PBX_TCPIPUnpack_RxBufferTimer);
    setupTimer(Timer_SystemClock, "Timer_SystemClock", 1000, this, &Collector::Timer_SystemClockTimer);
    // The inactivity timer runs with the serial port but has no handler.
    Timer_ApdComPort_Inactivity.setObjectName(QStringLiteral("Timer_ApdComPort_Inactivity"));
    Timer_ApdComPort_Inactivity.setInterval(1000);
    setupTimer(Timer_Unpack_TxCue, "Timer_Unpack_TxCue", 50, m_link.get(), &OrvelLink::Timer_Unpack_TxCueTimer);
    setupTimer(Timer_Unpack_RxBuffer, "Timer_Unpack_RxBuffer", 50, m_link.get(),
               &OrvelLink::Timer_Unpack_RxBufferTimer);
    setupTimer(Timer_Status, "Timer_Status", 500, m_link.get(), &OrvelLink::Timer_StatusTimer);
    setupTimer(Timer_GetRecords, "Timer_GetRecords", 85, m_link.get(), &OrvelLink::Timer_GetRecordsTimer);
    setupTimer(Timer_TCPUnpack_TxCue, "Timer_TCPUnpack_TxCue", 50, m_link.get(),
               &OrvelLink::Timer_TCPUnpack_TxCueTimer);
    setupTimer(Timer_TCPUnpack_RxBuffer, "Timer_TCPUnpack_RxBuffer", 50, m_link.get(),
               &OrvelLink::Timer_TCPUnpack_RxBufferTimer);
    setupTimer(Timer_Startup_Delay, "Timer_Startup_Delay", 2000, this, &Collector::Timer_Startup_DelayTimer);
    setupTimer(Timer_VT50_TCPIP_KeepAlive, "Timer_VT50_TCPIP_KeepAlive", 5000, m_pbx.get(),
               &PbxLink::Timer_VT50_TCPIP_KeepAliveTimer);
}

Collector::~Collector() {
    for (QTimer* t : timers())
        t->stop();
    m_usbWatcher.reset();
    // Lines whose row could not be written yet get a last try while the
    // database is still open.
    m_link->Flush_Pending_Records();
    m_db.close();
}

template <class Obj>
void Collector::setupTimer(QTimer& timer, const char* name, int intervalMs, Obj* obj, void (Obj::*handler)()) {
    timer.setObjectName(QString::fromLatin1(name));
    timer.setInterval(intervalMs);
    timer.setSingleShot(false);
    // A handler never lets an exception out into the event loop.
    connect(&timer, &QTimer::timeout, obj,
            [obj, handler, name]() { guarded(QStringLiteral("frmMain"), name, [&] { (obj->*handler)(); }); });
}

QList<QTimer*> Collector::timers() {
    return {&Timer_TevrinCoud,         &Timer_PBX_TCPIPUnpack_RxBuffer, &Timer_SystemClock,
            &Timer_ApdComPort_Inactivity, &Timer_Unpack_TxCue,         &Timer_Unpack_RxBuffer,
            &Timer_Status,             &Timer_GetRecords,               &Timer_TCPUnpack_TxCue,
            &Timer_TCPUnpack_RxBuffer, &Timer_Startup_Delay,            &Timer_VT50_TCPIP_KeepAlive};
}

bool Collector::WriteAudit(int auditId, const QString& text) { return m_audit.WriteAudit(auditId, text); }

void Collector::DataModuleCreate() {
    // B.1/B.2: bring up the engine on the "data" folder.
    bool created = false;
    QString error;
    if (!m_db.open(dataFolder(), &created, &error)) {
        qCWarning(lcStorage) << "database open failed:" << error;
        m_messages.warning(QStringLiteral("Cant connect to database"));
        return;
    }

    Evolution evolution(m_db, m_clock, m_appFolder);
    evolution.setMessageSink([this](const QString& kind, const QString& text) {
        if (kind == QLatin1String("warning"))
            m_messages.warning(text);
        else
            m_messages.error(text);
    });
    evolution.setBusyHook([this](bool on) { m_view.showRestructureBusy(on); });

    if (created) {
        // A new machine has no delivered database: the version table comes
        // first, the evolution then builds the rest.
        QSqlQuery q(m_db.handle());
        if (!q.exec(LayoutFor(QStringLiteral("Version_Tables")).createStatement(QStringLiteral("Version_Tables"))))
            qCWarning(lcStorage) << "cannot create Version_Tables:" << q.lastError().text();
    }

    // B.3: the stored release number.
    int storedRelease = 0;
    {
        QSqlQuery q(m_db.handle());
        if (!m_db.tableExists(QStringLiteral("Version_Tables")) ||
            !q.exec(QStringLiteral("SELECT TevrinParse_ReleaseNo FROM Version_Tables LIMIT 1"))) {
            qCWarning(lcStorage) << "cannot read Version_Tables:" << q.lastError().text();
            m_messages.error(QStringLiteral("Problem Occured whilst trying to Read Database Table: nxTVersion.") +
                             kTwoReturns + kAdministrator);
            return;
        }
        if (q.next())
            storedRelease = q.value(0).toInt();
    }

    // B.4: release check, evolution and the release row.
    try {
        if (evolution.CheckDatadictionaryVersion(storedRelease)) {
            QSqlDatabase h = m_db.handle();
            h.transaction();
            QSqlQuery count(h);
            bool ok = count.exec(QStringLiteral("SELECT COUNT(*) FROM Version_Tables")) && count.next();
            const bool empty = ok && count.value(0).toInt() == 0;
            QSqlQuery q(h);
            if (ok) {
                q.prepare(empty ? QStringLiteral("INSERT INTO Version_Tables (TevrinParse_ReleaseNo, TevrinParse_Release, "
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

    if (created) {
        QString rowsError;
        if (!ConfigStore::InsertDefaultRows(m_db, &rowsError))
            qCWarning(lcStorage) << "cannot add the default settings rows:" << rowsError;
    }

    // B.5: the settings.
    QString readError;
    if (!ConfigStore::LoadCloudSettings(m_db, Cloud, &readError) ||
        !ConfigStore::LoadPbxSettings(m_db, PBXHost_Settings_Record, &readError)) {
        qCWarning(lcStorage) << "start-up read failed:" << readError;
        m_messages.error(QStringLiteral("Problem Occured whilst trying to Read Database tables During Startup.") +
                         kTwoReturns + kAdministrator);
        return;
    }
    Host_ConfigLoaded = ConfigStore::LoadHostConfig(m_db, PCHost_Record, Ethernet_Record);
}

void Collector::ApplyDefaults() {
    m_view.setCaption(QStringLiteral("Halmor Systems:  ") + QStringLiteral("Tevrin Cloud Parser ") +
                      QStringLiteral("{") + QString::fromLatin1(Release::Text) + QStringLiteral("}"));
    m_link->StatusTickCount = 0;
    ConfigStore::ApplyEthernetDefaults(Ethernet_Record);
}

bool Collector::FormShow(const std::function<void()>& releaseSplash) {
    if (FirstShown)
        return false;
    FirstShown = true;

    CurrentDay = m_clock.today().toString(QStringLiteral("dd"));
    ApplyDefaults();
    QString error;
    if (!m_cloud->CreateArchiveFolders(&error)) {
        // The rest of the first showing does not run, as when the folder
        // failure leaves the step.
        qCWarning(lcApp) << "archive folders:" << error;
        m_messages.error(error);
        return true;
    }
    m_cloud->setConnectionHeader("close");
    Timer_SystemClock.start();
    if (Cloud.Tevrin_Cloud)
        Timer_TevrinCoud.start();
    Timer_Startup_Delay.start();
    if (releaseSplash)
        releaseSplash();
    m_cloud->ShowPlatformStatus();
    if (!WriteAudit(3000, QStringLiteral("Application Started: ") + Formats::auditText(m_clock.now())))
        m_messages.error(QStringLiteral("Cannot write to the audit trail: table Audit_Trail is not available."));
    return true;
}

void Collector::Timer_Startup_DelayTimer() {
    Timer_Startup_Delay.stop();
    if (!Host_ConfigLoaded)
        m_messages.plain(QStringLiteral("Host communication equipment failed to be Read !!"));
    else
        m_hostPort->Open_Host_Port(PCHost_Record.Host_Transport, PCHost_Record.Comm_Device);
    m_pbx->Restart_PBX_Link();
}

void Collector::Timer_SystemClockTimer() {
    const QDateTime now = m_clock.now();
    m_view.setPanel(Panel::Clock, Formats::clockPanel(now));
    const QString day = now.date().toString(QStringLiteral("dd"));
    if (day != CurrentDay) {
        CurrentDay = day;
        QString error;
        if (!m_cloud->CreateArchiveFolders(&error)) {
            qCWarning(lcApp) << "archive folders:" << error;
            m_messages.error(error);
        }
    }
}

void Collector::FormClose() {
    if (m_closed)
        return;
    m_closed = true;
    try {
        m_usbWatcher.reset();
        for (QTimer* t : {&Timer_TevrinCoud, &Timer_Status, &Timer_GetRecords, &Timer_VT50_TCPIP_KeepAlive,
                          &Timer_Unpack_RxBuffer, &Timer_Unpack_TxCue, &Timer_TCPUnpack_TxCue,
                          &Timer_TCPUnpack_RxBuffer, &Timer_PBX_TCPIPUnpack_RxBuffer, &Timer_SystemClock})
            t->stop();
        // Nothing fires once the program is closing.
        Timer_Startup_Delay.stop();
        Timer_ApdComPort_Inactivity.stop();
        m_hostPort->Close_Serial_Port();
        m_hostPort->Close_TCPIP_Port();
        m_link->Flush_Pending_Records();
        if (!WriteAudit(3001, QStringLiteral("Application Closed: ") + Formats::auditText(m_clock.now())))
            throw std::runtime_error("Audit_Trail is not available");
    } catch (const std::exception& e) {
        ReportError(QStringLiteral("frmMain"), QString::fromLocal8Bit(e.what()),
                    QStringLiteral("Failed to Close Com Port on FormClose(0"));
    }
    emit closed();
}
