/*
 * Gathers the collector's state into one JSON object on a timer, writes it to the status file, and
 * turns it into warnings, mails, alerts and served metrics. start() loads the day's counters and
 * the stored settings, calls reloadSettings(), resumes sequence-gap warnings and runs a first
 * tick() before starting both timers. Each tick() rolls the day over if needed, flushes the record
 * counters to the ledger, builds the state with gather() (which feeds the WarningEvaluator and
 * acts on each change), then publishes it. m_current is the shared result: the mail summary,
 * heartbeat and metrics server read it through lambdas. A second timer runs checkStoredSettings(),
 * which reloads the ini file when its stamp changes and applies database settings that another
 * connection has committed. Upload outcomes arrive through onPostFinished() and are kept as
 * counters and failure times for the next gather().
 */
#include "app/statusmonitor.h"

#include "app/appapi.h"
#include "app/buildinfo.h"
#include "app/heartbeat.h"
#include "app/mailalerts.h"
#include "app/metricsserver.h"
#include "app/statusformat.h"
#include "app/statussettings.h"
#include "cloud/clientcertificate.h"
#include "cloud/clouduploader.h"
#include "core/clock.h"
#include "core/guarded.h"
#include "core/logging.h"
#include "core/statusview.h"
#include "devicelink/devicelink.h"
#include "platform/processlimits.h"
#include "storage/audit.h"
#include "storage/completeness.h"
#include "storage/configstore.h"
#include "storage/database.h"
#include "storage/ledgerstore.h"
#include "transport/pbxlink.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSaveFile>
#include <QSettings>
#include <QSqlQuery>
#include <QStorageInfo>
#include <algorithm>

namespace {
// An invalid time becomes JSON null rather than an empty string, so readers can test for absence.
QJsonValue timeJson(const QDateTime& t) {
    return t.isValid() ? QJsonValue(StatusFormat::isoTime(t)) : QJsonValue();
}

// Any value other than the three link kinds reads "none"; gather passes 0 when the device is
// disabled to get exactly that.
QString linkName(int commDevice) {
    switch (commDevice) {
    case DeviceLink::DeviceSerial:
        return QStringLiteral("serial");
    case DeviceLink::DeviceUsb:
        return QStringLiteral("usb");
    case DeviceLink::DeviceTcp:
        return QStringLiteral("tcp");
    default:
        return QStringLiteral("none");
    }
}
// Changes whenever the file is written (or made, or removed).
QString fileStamp(const QString& path) {
    // The stamp joins the modification time in milliseconds with the size, e.g. "1000/512". A
    // missing file gives an empty string, so creating or removing the file also changes the stamp.
    const QFileInfo file(path);
    return file.exists()
               ? QStringLiteral("%1/%2").arg(file.lastModified().toMSecsSinceEpoch()).arg(file.size())
               : QString();
}

// Changes whenever another connection commits to the database.
qint64 dataVersion(Database& db) {
    // SQLite's data_version changes when another connection commits. A failed query gives -1; if
    // it keeps failing, -1 matches the stored value and checkStoredSettings stops early each
    // round.
    QSqlQuery q(db.handle());
    return q.exec(QStringLiteral("PRAGMA data_version")) && q.next() ? q.value(0).toLongLong() : -1;
}

// Field-by-field comparison of the host port settings. Any listed field that differs counts as a
// change and causes the record to be applied; fields not listed here never trigger an apply.
bool sameHost(const PCHostRecord& a, const PCHostRecord& b) {
    return a.Comm_Device == b.Comm_Device && a.Host_Port == b.Host_Port && a.Host_Baud == b.Host_Baud &&
           a.Host_DataBits == b.Host_DataBits && a.Host_Parity == b.Host_Parity &&
           a.Host_StopBits == b.Host_StopBits && a.Host_Flow == b.Host_Flow && a.USB_Port == b.USB_Port &&
           a.USB_Baud == b.USB_Baud && a.USB_DataBits == b.USB_DataBits && a.USB_Parity == b.USB_Parity &&
           a.USB_StopBits == b.USB_StopBits && a.USB_Flow == b.USB_Flow &&
           a.HOST_ETH_Enabled == b.HOST_ETH_Enabled && a.HOST_ETHIp == b.HOST_ETHIp &&
           a.HOST_ETHPort == b.HOST_ETHPort && a.Host_Transport == b.Host_Transport &&
           a.Host_SaveRaw == b.Host_SaveRaw && a.RawData_PreCheck == b.RawData_PreCheck;
}

// Same rule as sameHost, for the buffer device network record, including the SMDR password.
bool sameEthernet(const EthernetRecord& a, const EthernetRecord& b) {
    return a.ETH_LocalIP == b.ETH_LocalIP && a.ETH_LocalPort == b.ETH_LocalPort &&
           a.ETH_PabxIP == b.ETH_PabxIP && a.ETH_PabxPort == b.ETH_PabxPort && a.ETH_Subnet == b.ETH_Subnet &&
           a.ETH_Gateway == b.ETH_Gateway && a.ETH_Type == b.ETH_Type && a.ETH_DHCP == b.ETH_DHCP &&
           a.SMDRAuthenticate == b.SMDRAuthenticate && a.SMDRPassword == b.SMDRPassword;
}
// Only these four cloud fields decide whether the cloud settings are applied again.
bool sameCloud(const CloudSettings& a, const CloudSettings& b) {
    return a.Tevrin_Cloud == b.Tevrin_Cloud && a.Cloud_DeviceID == b.Cloud_DeviceID &&
           a.Cloud_Path == b.Cloud_Path && a.Post_Interval == b.Post_Interval;
}

// Only these PABX fields decide whether the PABX settings are applied again.
bool samePbx(const PBXHostSettingsRecord& a, const PBXHostSettingsRecord& b) {
    return a.PBX_Communicate == b.PBX_Communicate && a.PBX_Active == b.PBX_Active &&
           a.PBX_Passive == b.PBX_Passive && a.PBX_IPAddress == b.PBX_IPAddress && a.PBX_Port == b.PBX_Port &&
           a.PBX_LineEnding == b.PBX_LineEnding && a.PBX_SilenceLimit == b.PBX_SilenceLimit &&
           a.PBX_Login == b.PBX_Login && a.PBX_LoginPassword == b.PBX_LoginPassword &&
           a.PBX_Ignore == b.PBX_Ignore && a.PBX_LoginFailure == b.PBX_LoginFailure;
}
} // namespace

void StatusMonitor::checkStoredSettings() {
    // tevrin.ini changed: [Warnings] and [Status] are read again.
    if (fileStamp(m_context.settingsFile) != m_iniStamp) {
        qCInfo(lcApp).noquote() << m_context.settingsFile << "changed: [Warnings] and [Status] read again";
        reloadSettings();
    }
    // False reuses the certificate paths and password already read, and only notices files
    // rewritten, created or removed in place.
    checkClientCertificate(false);
    Database& db = m_context.db;
    const qint64 version = dataVersion(db);
    if (version == m_dataVersion)
        return;
    // The version is stored before loading, so a load that fails below is not tried again until
    // another commit moves the version.
    m_dataVersion = version;
    PCHostRecord host;
    EthernetRecord eth;
    // When the host record cannot be loaded, the cloud and PABX checks are skipped for this
    // version as well.
    if (!ConfigStore::LoadHostConfig(db, host, eth))
        return;
    if (!sameHost(host, m_storedHost)) {
        // The stored copy is updated before applying, so the same change is applied once and not
        // again on later rounds.
        m_storedHost = host;
        qCInfo(lcApp) << "host port settings changed in the database by another program: applied";
        guarded(QStringLiteral("frmMain"), "applyHostSettings", [&] { m_context.settings.putToWork(host); });
    }
    if (!sameEthernet(eth, m_storedEth)) {
        m_storedEth = eth;
        qCInfo(lcApp) << "buffer device network settings changed in the database by another program: applied";
        guarded(QStringLiteral("frmMain"), "applyEthernetSettings",
                [&] { m_context.settings.putToWork(eth); });
    }
    CloudSettings cloud;
    // The cloud and PABX records are compared only when their load succeeds; a failed load leaves
    // the stored copy as it was.
    if (ConfigStore::LoadCloudSettings(db, cloud, nullptr) && !sameCloud(cloud, m_storedCloud)) {
        m_storedCloud = cloud;
        qCInfo(lcApp) << "platform settings changed in the database by another program: applied";
        guarded(QStringLiteral("frmMain"), "applyCloudSettings",
                [&] { m_context.settings.putToWork(cloud); });
    }
    PBXHostSettingsRecord pbx;
    if (ConfigStore::LoadPbxSettings(db, pbx, nullptr) && !samePbx(pbx, m_storedPbx)) {
        m_storedPbx = pbx;
        qCInfo(lcApp) << "PABX settings changed in the database by another program: applied";
        guarded(QStringLiteral("frmMain"), "applyPbxSettings", [&] { m_context.settings.putToWork(pbx); });
    }
}

// Wires both timers and the uploader's results. m_timer gets its interval only in reloadSettings.
// Until then the evaluator uses default thresholds, and reloadSettings replaces it while carrying
// its standing warnings over.
StatusMonitor::StatusMonitor(const StatusMonitorContext& context) : m_context(context) {
    m_timer.setObjectName(QStringLiteral("Timer_StatusPublish"));
    connect(&m_timer, &QTimer::timeout, this, &StatusMonitor::tick);
    m_settingsTimer.setObjectName(QStringLiteral("Timer_StoredSettings"));
    m_settingsTimer.setInterval(SettingsCheckInterval);
    connect(&m_settingsTimer, &QTimer::timeout, this, &StatusMonitor::checkStoredSettings);
    connect(&m_context.uploader, &CloudUploader::postFinished, this, &StatusMonitor::onPostFinished);
    m_evaluator = std::make_unique<WarningEvaluator>(m_context.clock, WarningThresholds());
    // The device id is read when each call happens, not captured once, so mails and heartbeats
    // follow the current cloud settings.
    auto deviceId = [this]() { return m_context.cloud.Cloud_DeviceID; };
    m_mail = std::make_unique<MailAlerts>(
        MailAlerts::Context{m_context.clock, m_context.appFolder, deviceId,
                            [this]() { return StatusFormat::summary(m_current); }});
    // A mail that fails raises its warning at once, not at the next round.
    connect(m_mail.get(), &MailAlerts::attempted, this, [this]() {
        // Before start() nothing has been published, so a mail attempt then raises no round.
        if (m_started)
            tick();
    });
    // The heartbeat reads m_current when it runs; it is given its settings only from start() or
    // from a reload after the first state exists.
    m_heartbeat = std::make_unique<Heartbeat>([this]() { return m_current; }, deviceId);
}

StatusMonitor::~StatusMonitor() = default;

QString StatusMonitor::statusFile() const {
    // No separator is added, so appFolder is used as a prefix exactly as given.
    return m_context.appFolder + QString::fromLatin1(StatusFileName);
}

quint16 StatusMonitor::metricsPort() const {
    // 0 means nothing is being served; gather publishes this value as metricsPort.
    return m_http ? m_http->port() : 0;
}

// With reread true, the certificate and key paths and the key password are read from the ini file
// again. The stamp joins both names, both file stamps and a SHA-256 digest of the password. The
// pair is loaded again only when that stamp changes. The resulting problem text is kept for the
// warning facts.
void StatusMonitor::checkClientCertificate(bool reread) {
    if (reread) {
        const LocalCloudSettings local =
            LocalCloudSettings::read(m_context.settingsFile, m_context.appFolder);
        m_clientCertFile = local.clientCertFile;
        m_clientKeyFile = local.clientKeyFile;
        m_clientKeyPassword = local.clientKeyPassword;
    }
    // The password is part of the stamp only as a digest of itself.
    const QString stamp =
        m_clientCertFile + QLatin1Char('\n') + fileStamp(m_clientCertFile) + QLatin1Char('\n') +
        m_clientKeyFile + QLatin1Char('\n') + fileStamp(m_clientKeyFile) + QLatin1Char('\n') +
        QString::fromLatin1(
            QCryptographicHash::hash(m_clientKeyPassword, QCryptographicHash::Sha256).toHex());
    // Nothing changed since the last load: the previous problem text stands.
    if (stamp == m_clientCertStamp)
        return;
    m_clientCertStamp = stamp;
    QString problem;
    const ClientCertificate pair =
        ClientCertificate::load(m_clientCertFile, m_clientKeyFile, m_clientKeyPassword, &problem);
    // Logged only when the problem text changes. An empty problem with a loaded pair reports the
    // certificate ready once.
    if (problem != m_clientCertProblem) {
        if (!problem.isEmpty())
            qCWarning(lcApp).noquote() << "client certificate:" << problem;
        else if (!pair.isNull())
            qCInfo(lcApp).noquote() << "client certificate" << m_clientCertFile << "is ready";
    }
    m_clientCertProblem = problem;
}

// Called from start() and whenever the ini stamp changes. The stamp is taken before reading, so a
// write that lands while reading gives a new stamp and another reload at the next check.
void StatusMonitor::reloadSettings() {
    m_iniStamp = fileStamp(m_context.settingsFile);
    checkClientCertificate(true);
    const StatusSettings settings = StatusSettings::read(m_context.settingsFile);
    // Said once per reading of the file, never per round.
    for (const QString& problem : settings.problems)
        qCWarning(lcApp).noquote() << problem;
    m_timer.setInterval(settings.publish);

    // Standing warnings stay standing across a reload: only the thresholds change.
    const WarningThresholds thresholds = WarningThresholds::fromIni(m_context.settingsFile);
    // The new evaluator takes over the old one's standing warnings, so a reload neither clears
    // them nor raises them again.
    auto evaluator = std::make_unique<WarningEvaluator>(m_context.clock, thresholds);
    if (m_evaluator)
        evaluator->adopt(*m_evaluator);
    m_evaluator = std::move(evaluator);

    const MailSettings mail = MailSettings::fromIni(m_context.settingsFile, m_context.appFolder);
    // A mail settings problem is logged when it first appears or changes. Its clearing is silent,
    // but the stored value is still reset.
    if (mail.problem != m_mailProblem && !mail.problem.isEmpty())
        qCWarning(lcApp).noquote() << "[Mail] of" << m_context.settingsFile + ":" << mail.problem;
    m_mailProblem = mail.problem;
    m_mail->setSettings(mail);
    const HeartbeatSettings heartbeat =
        HeartbeatSettings::fromIni(m_context.settingsFile, m_context.appFolder);
    if (heartbeat.problem != m_heartbeatProblem && !heartbeat.problem.isEmpty())
        qCWarning(lcApp).noquote() << "[Heartbeat] of" << m_context.settingsFile + ":" << heartbeat.problem;
    m_heartbeatProblem = heartbeat.problem;
    // Started with the first state published.
    if (m_started && !m_current.isEmpty())
        m_heartbeat->setSettings(heartbeat);

    // A refused token leaves the address empty, which means no server is run.
    const QString listen = settings.tokenRefused ? QString() : settings.listen;
    MetricsServer::Exposure exposure;
    exposure.allowRemote = settings.allowRemote;
    exposure.token = settings.token;
    // The key joins the address, the remote flag and the token, so a change to any of them
    // restarts the server. The second condition retries a listen that failed before, even when the
    // settings are unchanged.
    const QString serving = listen + QLatin1Char('\n') + QString::number(exposure.allowRemote) +
                            QLatin1Char('\n') + exposure.token;
    if (serving != m_listen || (!listen.isEmpty() && !m_http)) {
        // The old server is dropped first. If the new one fails to listen, none is serving until a
        // later reload succeeds.
        m_http.reset();
        m_listen = serving;
        if (!listen.isEmpty()) {
            QString error;
            auto server = std::make_unique<MetricsServer>([this]() { return m_current; });
            // Well below the open-file limit, whatever readers come.
            MetricsServer::Limits limits;
            if (const auto files = ProcessLimits::openFiles())
                limits.connections = int(std::clamp<std::uint64_t>(files->soft / 16, 4, 32));
            server->setLimits(limits);
            if (server->listen(listen, exposure, &error)) {
                qCInfo(lcApp).noquote() << "status and metrics served on http://" + listen;
                m_http = std::move(server);
            } else {
                qCWarning(lcApp).noquote() << "cannot serve status on" << listen + ":" << error;
            }
        }
    }
}

// Order matters here. Counters and last times come from the ledger before the first tick. The
// stored settings copies and the data version are taken so the first settings check applies only
// later commits. Gaps are resumed before tick() so they raise nothing new. The heartbeat is set
// after tick() so m_current is filled. A second call does nothing.
void StatusMonitor::start() {
    if (m_started)
        return;
    m_started = true;
    const QDateTime now = m_context.clock.now();
    m_startedAt = now;
    m_day = now.date();
    Database& db = m_context.db;
    // Counts for today resume from the ledger, so a restart mid-day continues the day's totals
    // rather than starting at zero.
    m_device.today = LedgerStore::TakenOn(db, m_day, QLatin1String(LedgerStore::SourceDevice));
    m_pabx.today = LedgerStore::TakenOn(db, m_day, QLatin1String(LedgerStore::SourcePabx));
    m_device.lastRecord = LedgerStore::LastRecord(db, QLatin1String(LedgerStore::SourceDevice));
    m_pabx.lastRecord = LedgerStore::LastRecord(db, QLatin1String(LedgerStore::SourcePabx));
    m_lastAccepted = LedgerStore::LastAcceptedPost(db);
    reloadSettings();
    ConfigStore::LoadHostConfig(db, m_storedHost, m_storedEth);
    ConfigStore::LoadCloudSettings(db, m_storedCloud, nullptr);
    ConfigStore::LoadPbxSettings(db, m_storedPbx, nullptr);
    m_dataVersion = dataVersion(db);
    // A gap in a source's numbering is kept in the database and was
    // announced when it opened: a restart raises nothing new.
    m_evaluator->resume(WarningKind::PabxSequenceGap, Completeness::MissingWarning(db, RecordSource::Pabx),
                        now);
    m_evaluator->resume(WarningKind::DeviceSequenceGap,
                        Completeness::MissingWarning(db, RecordSource::Device), now);
    tick();
    m_heartbeat->setSettings(HeartbeatSettings::fromIni(m_context.settingsFile, m_context.appFolder));
    m_timer.start();
    m_settingsTimer.start();
}

// Stops publishing, drops the server and writes the counters not yet flushed. The status file is
// removed so no reader sees the last state as a running collector. A second call does nothing.
void StatusMonitor::stop() {
    if (!m_started)
        return;
    m_started = false;
    m_timer.stop();
    m_settingsTimer.stop();
    m_heartbeat->stop();
    m_http.reset();
    flushLedger();
    QFile::remove(statusFile());
}

void StatusMonitor::deviceConnectionChanged(bool connected) {
    // Stamped only by the link's own connect event; sourceJson fills in the current time when the
    // link looks connected without a stamp.
    m_device.connectedSince = connected ? m_context.clock.now() : QDateTime();
}

void StatusMonitor::recordTaken(RecordSource source) {
    SourceState& s = state(source);
    const QDateTime now = m_context.clock.now();
    // The day is checked here as well as in tick(): the previous day's counts are flushed under
    // the old m_day before it moves on. For example, a record at five past midnight ahead of the
    // next tick closes yesterday's row first and is then counted as the new day's first.
    if (now.date() != m_day) {
        // The counters of the day that ended go to its own ledger row.
        flushLedger();
        m_day = now.date();
        m_device.today = 0;
        m_pabx.today = 0;
    }
    s.lastRecord = now;
    ++s.today;
    // unflushed counts records not yet written to the ledger; flushLedger adds it to the day's row
    // and resets it only on success.
    ++s.unflushed;
    s.unflushedLast = now;
}

void StatusMonitor::postAccepted() {
    // Clearing failingSince and the refused message removes the upload-failing and refusal facts
    // from the next evaluation.
    ++m_postsAccepted;
    m_lastAccepted = m_context.clock.now();
    m_failingSince = QDateTime();
    m_refusedMessage.clear();
}

void StatusMonitor::postRejected(const QString& error) {
    // failingSince keeps the first failure's time across later failures; only the error text
    // follows each one.
    ++m_postsRejected;
    m_lastError = error;
    if (!m_failingSince.isValid())
        m_failingSince = m_context.clock.now();
}

void StatusMonitor::postFailed(const QString& error) {
    ++m_postsFailed;
    m_lastError = error;
    if (!m_failingSince.isValid())
        m_failingSince = m_context.clock.now();
}

// A false ok is a transport failure. A reply counts as accepted only when its FileSuccess tag
// reads "True", trimmed and in any case. Any other reply is a rejection, explained by its
// ErrorMessage tag or else by its first 200 characters.
void StatusMonitor::onPostFinished(bool ok, const QString& replyOrError) {
    if (!ok) {
        postFailed(replyOrError);
        return;
    }
    const QString success = CloudUploader::tagValue(replyOrError, QStringLiteral("FileSuccess"));
    if (success.trimmed().compare(QLatin1String("True"), Qt::CaseInsensitive) != 0) {
        const QString message = CloudUploader::tagValue(replyOrError, QStringLiteral("ErrorMessage"));
        const QString why = message.isEmpty() ? replyOrError.left(200) : message;
        postRejected(QStringLiteral("rejected by the platform: ") + why);
        // The first refusal is a warning at once, not at the next round.
        const bool first = m_refusedMessage.isEmpty();
        // why is empty only when the reply itself is empty, and the text then falls back to the
        // FileSuccess value as it came.
        m_refusedMessage = why.isEmpty() ? QStringLiteral("FileSuccess \"%1\"").arg(success) : why;
        // Only the first refusal of a run forces a round; later ones wait for the timer.
        // postAccepted clears the message, which starts a new run.
        if (first && m_started)
            tick();
        return;
    }
    postAccepted();
}

// Adds each source's unflushed count to m_day's ledger row, with the time of the latest record. On
// success the count is zeroed; on failure it stays and is added in a later round. Both sources are
// tried even when one fails.
void StatusMonitor::flushLedger() {
    Database& db = m_context.db;
    // A closed database leaves the counters in memory for a later flush.
    if (!db.isOpen())
        return;
    QString error;
    // Records taken and the latest record time; what is captured, uploaded
    // and confirmed is counted by the stores where the rows are written and
    // deleted.
    for (auto [source, s] :
         {std::pair{LedgerStore::SourceDevice, &m_device}, std::pair{LedgerStore::SourcePabx, &m_pabx}}) {
        LedgerStore::Counts taken;
        taken.taken = s->unflushed;
        if (LedgerStore::Add(db, m_day, QLatin1String(source), taken, s->unflushedLast, &error)) {
            s->unflushed = 0;
            s->unflushedLast = QDateTime();
        }
    }
    // A failure is logged when it starts and when it ends, never per round.
    if (!error.isEmpty() && !m_ledgerFailing)
        qCWarning(lcStorage) << "ledger counters kept for the next round:" << error;
    else if (error.isEmpty() && m_ledgerFailing)
        qCInfo(lcStorage) << "ledger counters written again";
    m_ledgerFailing = !error.isEmpty();
}

// Besides building the JSON, this updates the source's state: it logs each change of connection
// and keeps connectedSince consistent with it.
QJsonObject StatusMonitor::sourceJson(const char* name, SourceState& s, bool enabled, bool connected,
                                      const QDateTime& now) {
    if (connected != s.connected) {
        s.connected = connected;
        qCInfo(lcApp).noquote() << name << (connected ? "connected" : "not connected");
    }
    // Stamped by the link's own connect event; a link seen connected without
    // one counts from now.
    if (!connected)
        s.connectedSince = QDateTime();
    else if (!s.connectedSince.isValid())
        s.connectedSince = now;
    return {{QStringLiteral("enabled"), enabled},
            {QStringLiteral("connected"), connected},
            {QStringLiteral("connectedSince"), timeJson(s.connectedSince)},
            {QStringLiteral("lastRecord"), timeJson(s.lastRecord)},
            {QStringLiteral("recordsToday"), s.today}};
}

// Builds the whole published state and, as a side effect, runs the warning evaluator and acts on
// each change. tick() calls it once per round.
QJsonObject StatusMonitor::gather() {
    const QDateTime now = m_context.clock.now();
    const StatusMonitorContext& c = m_context;
    const DeviceLinkSnapshot link = c.device.snapshot();

    const int commDevice = c.host.Comm_Device;
    // The device counts as enabled only for a link kind from serial through TCP, and only when
    // Host_Transport is 0. For TCP, connected follows the socket state; for the others, it needs
    // the port open and the device enabled.
    const bool deviceEnabled = commDevice >= DeviceLink::DeviceSerial &&
                               commDevice <= DeviceLink::DeviceTcp && c.host.Host_Transport == 0;
    const bool deviceConnected = commDevice == DeviceLink::DeviceTcp
                                     ? link.tcpState == QAbstractSocket::ConnectedState
                                     : (deviceEnabled && link.serialOpen);
    QJsonObject device = sourceJson("buffer device", m_device, deviceEnabled, deviceConnected, now);
    device.insert(QStringLiteral("link"), linkName(deviceEnabled ? commDevice : 0));
    const OrvelSnapshot orvel = c.device.session().snapshot();
    device.insert(QStringLiteral("bufferRecords"), orvel.BufferRecordCount);
    // An empty power source and a negative fill percentage are published as null, meaning not
    // known.
    device.insert(QStringLiteral("powerSource"),
                  orvel.PowerSource.isEmpty() ? QJsonValue() : QJsonValue(orvel.PowerSource));
    device.insert(QStringLiteral("bufferPercentFull"),
                  orvel.BufferPercentFull < 0 ? QJsonValue() : QJsonValue(orvel.BufferPercentFull));

    const bool pabxEnabled = c.pbxSettings.PBX_Communicate;
    const bool pabxConnected = c.pbx.isConnected();
    // The PABX link keeps its own connect time, so it is read again every round instead of waiting
    // for an event.
    m_pabx.connectedSince = pabxConnected ? c.pbx.connectedSince() : QDateTime();
    QJsonObject pabx = sourceJson("PABX link", m_pabx, pabxEnabled, pabxConnected, now);

    // Rows stay -1 when the pending count cannot be read. The failure is logged when it starts and
    // again when it ends.
    qint64 pendingRows = -1;
    QDateTime oldest;
    QString error;
    const bool pendingRead = LedgerStore::Pending(c.db, pendingRows, oldest, &error);
    if (!pendingRead && !m_pendingUnreadable)
        qCWarning(lcStorage) << "status: pending rows not readable:" << error;
    else if (pendingRead && m_pendingUnreadable)
        qCInfo(lcStorage) << "status: pending rows readable again";
    m_pendingUnreadable = !pendingRead;
    QJsonObject pending{{QStringLiteral("rows"), pendingRows},
                        {QStringLiteral("oldest"), timeJson(oldest)},
                        {QStringLiteral("oldestAgeSeconds"),
                         oldest.isValid() ? QJsonValue(oldest.secsTo(now)) : QJsonValue()}};

    QJsonObject upload{{QStringLiteral("enabled"), c.cloud.Tevrin_Cloud},
                       {QStringLiteral("stage"), c.uploader.stage()},
                       {QStringLiteral("attempts"), c.uploader.postAttempts()},
                       {QStringLiteral("lastAccepted"), timeJson(m_lastAccepted)},
                       {QStringLiteral("failingSince"), timeJson(m_failingSince)},
                       {QStringLiteral("lastError"), m_lastError},
                       {QStringLiteral("postsAccepted"), m_postsAccepted},
                       {QStringLiteral("postsFailed"), m_postsFailed},
                       {QStringLiteral("postsRejected"), m_postsRejected},
                       {QStringLiteral("address"), c.uploader.currentAddress()},
                       {QStringLiteral("onSecondary"), c.uploader.onSecondaryAddress()},
                       {QStringLiteral("lastAcceptedBy"), c.uploader.lastAcceptedBy()}};

    const qint64 freeBytes = QStorageInfo(c.appFolder).bytesAvailable();

    WarningFacts facts;
    facts.deviceEnabled = deviceEnabled;
    facts.deviceLastRecord = m_device.lastRecord;
    facts.pabxEnabled = pabxEnabled;
    facts.pabxLastRecord = m_pabx.lastRecord;
    // Upload facts are passed only while cloud upload is enabled, so turning it off removes the
    // upload warnings.
    facts.uploadsFailingSince = c.cloud.Tevrin_Cloud ? m_failingSince : QDateTime();
    facts.uploadsRefused = c.cloud.Tevrin_Cloud ? m_refusedMessage : QString();
    facts.oldestPending = oldest;
    // -1 stands for no fill reading, here whenever the device is disabled.
    facts.bufferPercentFull = deviceEnabled ? orvel.BufferPercentFull : -1;
    facts.freeDiskBytes = freeBytes;
    // Either callback may be empty; without it the reserve counts as not in use.
    facts.diskReserveInUse = c.diskReserveInUse && c.diskReserveInUse();
    facts.pabxLoginFailure = pabxEnabled ? c.pbx.loginFailure() : QString();
    facts.rejectedFolderProblem = c.uploader.rejectedFolderProblem();
    facts.pabxMissing = Completeness::MissingWarning(c.db, RecordSource::Pabx);
    facts.deviceMissing = Completeness::MissingWarning(c.db, RecordSource::Device);
    // Clock skew is checked only when a callback is given, against the threshold in minutes from
    // the settings.
    if (c.clockSkewText) {
        const int limit = m_evaluator->thresholds().clockSkewMinutes;
        facts.pabxClockSkew = c.clockSkewText(RecordSource::Pabx, limit);
        facts.deviceClockSkew = c.clockSkewText(RecordSource::Device, limit);
    }
    facts.clientCertificateProblem = m_clientCertProblem;
    facts.mailFailure = m_mail->failure();
    // Changes are acted on before the standing list is read, so the published warnings already
    // reflect this round.
    for (const WarningChange& change : m_evaluator->tick(facts))
        act(change);

    QJsonArray warnings;
    for (const StandingWarning& w : m_evaluator->standing())
        warnings.append(QJsonObject{{QStringLiteral("id"), WarningEvaluator::kindName(w.kind)},
                                    {QStringLiteral("text"), w.text},
                                    {QStringLiteral("since"), timeJson(w.since)}});

    LedgerStore::Totals totals;
    const QDate since = ledgerStart(now.date());
    // A failed read is not reported; the ledger section then shows whatever totals holds.
    LedgerStore::Read(c.db, since, totals, nullptr);

    return {
        {QStringLiteral("collector"),
         QJsonObject{{QStringLiteral("running"), true},
                     {QStringLiteral("pid"), QCoreApplication::applicationPid()},
                     {QStringLiteral("appFolder"), c.appFolder},
                     {QStringLiteral("startedAt"), timeJson(m_startedAt)},
                     {QStringLiteral("published"), timeJson(now)},
                     {QStringLiteral("publishSeconds"), qint64(m_timer.intervalAsDuration().count() / 1000)},
                     {QStringLiteral("responding"), true},
                     {QStringLiteral("version"), QString::fromLatin1(BuildInfo::version())},
                     {QStringLiteral("metricsPort"), int(metricsPort())}}},
        {QStringLiteral("device"), device},
        {QStringLiteral("pabx"), pabx},
        {QStringLiteral("pending"), pending},
        {QStringLiteral("upload"), upload},
        {QStringLiteral("ledger"), StatusFormat::ledgerJson(totals, since)},
        {QStringLiteral("disk"), diskJson(freeBytes, facts.diskReserveInUse)},
        {QStringLiteral("warnings"), warnings}};
}

// Without a reserve callback, the reserve size and its room left both read 0.
QJsonObject StatusMonitor::diskJson(qint64 freeBytes, bool reserveInUse) const {
    const auto [size, left] =
        m_context.diskReserveRoom ? m_context.diskReserveRoom() : std::pair<qint64, qint64>{0, 0};
    return QJsonObject{{QStringLiteral("freeBytes"), freeBytes},
                       {QStringLiteral("reserveBytes"), size},
                       {QStringLiteral("reserveLeftBytes"), left},
                       {QStringLiteral("reserveInUse"), reserveInUse}};
}

// Each raised or cleared warning is logged, audited, shown in the view, passed to the optional
// command, mailed (except mail failures) and emitted, in that order.
void StatusMonitor::act(const WarningChange& change) {
    const QString id = WarningEvaluator::kindName(change.kind);
    if (change.raised)
        qCWarning(lcApp).noquote() << "WARNING" << id + ":" << change.text;
    else
        qCInfo(lcApp).noquote() << "notice" << id + ":" << change.text;
    m_context.audit.WriteAudit(change.raised ? AuditWarningRaised : AuditWarningCleared, change.text);
    m_context.view.notify(change.raised ? QStringLiteral("Tevrin Cloud Parser warning")
                                        : QStringLiteral("Tevrin Cloud Parser notice"),
                          change.text, change.raised);
    const QString command = m_evaluator->thresholds().command;
    if (!command.isEmpty()) {
        // Split as a command line (quotes and backslashes as a shell would
        // take them) but never run through a shell; the warning's own words
        // follow as three more arguments, the text one argument whatever it holds.
        QStringList args = QProcess::splitCommand(command);
        const QString program = args.isEmpty() ? QString() : args.takeFirst();
        args << (change.raised ? QStringLiteral("warning") : QStringLiteral("cleared")) << id << change.text;
        // A failed start is logged for every change, since each change runs the command again.
        if (program.isEmpty() || !QProcess::startDetached(program, args))
            qCWarning(lcApp).noquote() << "cannot run the warning command" << command;
    }
    // Mail about mail that fails would only wait behind the mails that fail.
    if (change.kind != WarningKind::MailFailing)
        m_mail->add({id, change.raised, change.text, change.since, m_context.clock.now()});
    emit warningChanged(change);
}

void StatusMonitor::publish() {
    // QSaveFile writes to a temporary file and replaces the status file only on commit, so readers
    // see either the old state or the new one, never a partial write.
    QSaveFile file(statusFile());
    const bool ok = file.open(QIODevice::WriteOnly) &&
                    file.write(QJsonDocument(m_current).toJson(QJsonDocument::Indented)) >= 0 &&
                    file.commit();
    // A disk that stays full is said once, and once when it is over.
    if (!ok && !m_publishFailing)
        qCWarning(lcApp).noquote() << "cannot write" << statusFile() + ":" << file.errorString();
    else if (ok && m_publishFailing)
        qCInfo(lcApp).noquote() << statusFile() << "written again";
    // Write failures are logged when they start and when they end, not every round.
    m_publishFailing = !ok;
}

void StatusMonitor::tickSoon() {
    // Calls made before the event loop runs again share one queued tick. Nothing is queued before
    // start().
    if (!m_started || m_tickQueued)
        return;
    m_tickQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_tickQueued = false;
        // stop() may come between queueing and running; the check skips the tick then.
        if (m_started)
            tick();
    });
}

void StatusMonitor::tick() {
    const QDate today = m_context.clock.today();
    // Rolls the day over by the clock's date: the old day's counters are flushed under the old
    // m_day before the day changes and the counts reset.
    if (today != m_day) {
        flushLedger();
        m_day = today;
        m_device.today = 0;
        m_pabx.today = 0;
    }
    // The per-round flush; after a rollover it writes anything counted since under the new day.
    flushLedger();
    // m_current is replaced before publishing, so the metrics server, heartbeat and mail summary
    // read the new state from here on.
    m_current = gather();
    publish();
    emit published(m_current);
    m_context.view.showHealth(m_current);
}
