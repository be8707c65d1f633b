#include "app/cli.h"

#include "app/configcommand.h"
#include "app/diagnose.h"
#include "app/statusformat.h"
#include "app/statusmonitor.h"
#include "app/warnings.h"
#include "cloud/rejectedbatches.h"
#include "core/clock.h"
#include "storage/configstore.h"
#include "storage/database.h"
#include "storage/ledgerstore.h"
#include "transport/hostport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLockFile>
#include <QLoggingCategory>
#include <QSettings>
#include <QStorageInfo>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace Cli {

namespace {

constexpr const char* kUsage =
    "Usage: tevrin-cloud-parser [--app-dir DIR] status [--json] [--since YYYY-MM-DD]\n"
    "       tevrin-cloud-parser [--app-dir DIR] config show\n"
    "       tevrin-cloud-parser [--app-dir DIR] config set KEY=VALUE ...\n"
    "       tevrin-cloud-parser [--app-dir DIR] resend [--since YYYY-MM-DD]\n"
    "       tevrin-cloud-parser [--app-dir DIR] diagnose [--out FILE] [--with-records]\n"
    "       tevrin-cloud-parser [--app-dir DIR] mail-test\n";

void out(const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
}
void err(const QString& text) {
    std::fputs(("tevrin-cloud-parser: " + text + "\n").toLocal8Bit().constData(), stderr);
}

struct Command {
    QString appDir;
    QStringList words; // subcommand and its arguments
};

// Finds a subcommand: the first argument that is not an option (or the value
// of --app-dir). Nothing when there is none.
std::optional<Command> findCommand(int argc, char** argv) {
    Command c;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (!c.words.isEmpty()) {
            c.words << arg;
        } else if (arg == QLatin1String("--app-dir") && i + 1 < argc) {
            c.appDir = QString::fromLocal8Bit(argv[++i]);
        } else if (arg.startsWith(QLatin1String("--app-dir="))) {
            c.appDir = arg.mid(10);
        } else if (arg == QLatin1String("status") || arg == QLatin1String("config") ||
                   arg == QLatin1String("resend") || arg == QLatin1String("diagnose") ||
                   arg == QLatin1String("mail-test")) {
            c.words << arg;
        } else if (!arg.startsWith(QLatin1Char('-'))) {
            return std::nullopt;
        }
    }
    if (c.words.isEmpty())
        return std::nullopt;
    return c;
}

QString appFolderOf(const Command& c, const char* argv0) {
    QString folder;
    if (!c.appDir.isEmpty()) {
        folder = QDir(c.appDir).absolutePath();
    } else {
        QFileInfo self(QStringLiteral("/proc/self/exe"));
        const QString path = self.exists() ? self.canonicalFilePath()
                                           : QFileInfo(QString::fromLocal8Bit(argv0)).absoluteFilePath();
        folder = QFileInfo(path).absolutePath();
    }
    const QString canonical = QDir(folder).canonicalPath();
    return (canonical.isEmpty() ? folder : canonical) + QLatin1Char('/');
}

} // namespace

qint64 runningCollector(const QString& appFolder) {
    QLockFile lock(appFolder + QStringLiteral("tevrin-cloud-parser.lock"));
    qint64 pid = 0;
    QString host, app;
    if (!lock.getLockInfo(&pid, &host, &app) || pid <= 0)
        return 0;
    if (::kill(pid_t(pid), 0) != 0 && errno != EPERM)
        return 0;
    return pid;
}

namespace {

bool openDatabase(const QString& appFolder, Database& db) {
    const QString dataFolder = appFolder + QStringLiteral("data/");
    // An empty file (0 bytes) is no database: the collector builds one in its place.
    const QFileInfo file(dataFolder + QString::fromLatin1(Database::FileName));
    if (!file.exists() || file.size() == 0) {
        err(QStringLiteral("no database in %1: no collector has run on this folder yet").arg(dataFolder));
        return false;
    }
    QString error;
    if (!db.open(dataFolder, nullptr, &error)) {
        err(QStringLiteral("cannot open the database: %1").arg(error));
        return false;
    }
    if (!db.tableExists(QStringLiteral("Version_Tables"))) {
        err(QStringLiteral("no database in %1: the file %2 has no tables").arg(dataFolder, file.fileName()));
        db.close();
        return false;
    }
    return true;
}

QJsonValue timeJson(const QDateTime& t) {
    return t.isValid() ? QJsonValue(t.toString(Qt::ISODate)) : QJsonValue();
}

// The state as the database holds it, when no collector publishes one.
QJsonObject stateFromDatabase(Database& db, const QString& appFolder, const QDate& since) {
    const SystemClock clock;
    const QDateTime now = clock.now();
    CloudSettings cloud;
    PBXHostSettingsRecord pbx;
    PCHostRecord host;
    EthernetRecord eth;
    ConfigStore::LoadCloudSettings(db, cloud, nullptr);
    ConfigStore::LoadPbxSettings(db, pbx, nullptr);
    ConfigStore::LoadHostConfig(db, host, eth);

    auto source = [&](const char* name, bool enabled) {
        return QJsonObject{
            {QStringLiteral("enabled"), enabled},
            {QStringLiteral("connected"), false},
            {QStringLiteral("connectedSince"), QJsonValue()},
            {QStringLiteral("lastRecord"), timeJson(LedgerStore::LastRecord(db, QLatin1String(name)))},
            {QStringLiteral("recordsToday"), LedgerStore::TakenOn(db, now.date(), QLatin1String(name))}};
    };
    const bool deviceEnabled = host.Comm_Device >= HostPort::DeviceSerial &&
                               host.Comm_Device <= HostPort::DeviceTcp && host.Host_Transport == 0;
    QJsonObject device = source(LedgerStore::SourceDevice, deviceEnabled);
    static const char* links[] = {"none", "serial", "usb", "tcp"};
    device.insert(QStringLiteral("link"), QString::fromLatin1(links[deviceEnabled ? host.Comm_Device : 0]));

    qint64 rows = -1;
    QDateTime oldest;
    LedgerStore::Pending(db, rows, oldest, nullptr);
    LedgerStore::Totals totals;
    LedgerStore::Read(db, since, totals, nullptr);
    const qint64 freeBytes = QStorageInfo(appFolder).bytesAvailable();

    // What can be judged without a collector: the backlog and the disk.
    WarningThresholds thresholds = WarningThresholds::fromIni(appFolder + QStringLiteral("tevrin.ini"));
    thresholds.quietSourceHours = 0;
    thresholds.uploadFailingMinutes = 0;
    thresholds.bufferFullPercent = 0;
    WarningEvaluator evaluator(clock, thresholds);
    WarningFacts facts;
    facts.deviceEnabled = deviceEnabled;
    facts.pabxEnabled = pbx.PBX_Communicate;
    facts.oldestPending = oldest;
    facts.freeDiskBytes = freeBytes;
    evaluator.tick(facts);
    QJsonArray warnings{
        QJsonObject{{QStringLiteral("id"), QStringLiteral("collector-stopped")},
                    {QStringLiteral("text"), QStringLiteral("No collector is running on this folder")},
                    {QStringLiteral("since"), QJsonValue()}}};
    for (const StandingWarning& w : evaluator.standing())
        warnings.append(QJsonObject{{QStringLiteral("id"), WarningEvaluator::kindName(w.kind)},
                                    {QStringLiteral("text"), w.text},
                                    {QStringLiteral("since"), timeJson(w.since)}});

    return {{QStringLiteral("collector"),
             QJsonObject{{QStringLiteral("running"), false}, {QStringLiteral("appFolder"), appFolder}}},
            {QStringLiteral("device"), device},
            {QStringLiteral("pabx"), source(LedgerStore::SourcePabx, pbx.PBX_Communicate)},
            {QStringLiteral("pending"),
             QJsonObject{{QStringLiteral("rows"), rows},
                         {QStringLiteral("oldest"), timeJson(oldest)},
                         {QStringLiteral("oldestAgeSeconds"),
                          oldest.isValid() ? QJsonValue(oldest.secsTo(now)) : QJsonValue()}}},
            {QStringLiteral("upload"),
             QJsonObject{{QStringLiteral("enabled"), cloud.Tevrin_Cloud},
                         {QStringLiteral("lastAccepted"), timeJson(LedgerStore::LastAcceptedPost(db))}}},
            {QStringLiteral("ledger"), StatusFormat::ledgerJson(totals, since)},
            {QStringLiteral("disk"), QJsonObject{{QStringLiteral("freeBytes"), freeBytes}}},
            {QStringLiteral("warnings"), warnings}};
}

// A collector that holds the lock but has not published its state for three
// of its publish intervals is not responding (stopped, or its event loop
// stuck): the state it last published is shown with a warning that says
// since when.
void judgeLiveness(QJsonObject& state, const QDateTime& written, qint64 pid) {
    QJsonObject collector = state.value(QStringLiteral("collector")).toObject();
    qint64 interval = collector.value(QStringLiteral("publishSeconds")).toInteger();
    if (interval <= 0)
        interval = StatusMonitor::DefaultPublishInterval.count();
    const QDateTime published =
        QDateTime::fromString(collector.value(QStringLiteral("published")).toString(), Qt::ISODate);
    // The later of the two: a file copied in keeps an older time of its own.
    QDateTime last = published.isValid() && (!written.isValid() || published > written) ? published : written;
    const bool responding = !last.isValid() || last.msecsTo(QDateTime::currentDateTime()) <= interval * 3000;
    collector.insert(QStringLiteral("responding"), responding);
    state.insert(QStringLiteral("collector"), collector);
    if (responding)
        return;
    QJsonArray warnings = state.value(QStringLiteral("warnings")).toArray();
    warnings.prepend(
        QJsonObject{{QStringLiteral("id"), QStringLiteral("not-responding")},
                    {QStringLiteral("text"),
                     QStringLiteral("The collector (process %1) is not responding: it has published "
                                    "no state since %2 (every %3 s expected)")
                         .arg(pid)
                         .arg(last.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
                         .arg(interval)},
                    {QStringLiteral("since"), timeJson(last)}});
    state.insert(QStringLiteral("warnings"), warnings);
}

int status(const QString& appFolder, const QStringList& args) {
    bool json = false;
    QDate since;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--json")) {
            json = true;
        } else if (args[i] == QLatin1String("--since") && i + 1 < args.size()) {
            since = QDate::fromString(args[++i], Qt::ISODate);
            if (!since.isValid()) {
                err(QStringLiteral("--since needs a day as YYYY-MM-DD, not \"%1\"").arg(args[i]));
                return ExitUsage;
            }
        } else {
            err(QStringLiteral("unknown status argument: %1").arg(args[i]));
            std::fputs(kUsage, stderr);
            return ExitUsage;
        }
    }
    Database db;
    if (!openDatabase(appFolder, db))
        return ExitNoDatabase;
    const QJsonObject state = currentState(appFolder, db, since);
    out(json ? QString::fromUtf8(QJsonDocument(state).toJson(QJsonDocument::Indented))
             : StatusFormat::text(state));
    return state.value(QStringLiteral("warnings")).toArray().isEmpty() ? ExitOk : ExitWarning;
}

} // namespace

QJsonObject currentState(const QString& appFolder, Database& db, const QDate& since) {
    QJsonObject state;
    const qint64 pid = runningCollector(appFolder);
    if (pid > 0) {
        QFile file(appFolder + QString::fromLatin1(StatusMonitor::StatusFileName));
        if (file.open(QIODevice::ReadOnly))
            state = QJsonDocument::fromJson(file.readAll()).object();
        if (!state.isEmpty())
            judgeLiveness(state, QFileInfo(file).lastModified(), pid);
        if (state.isEmpty()) {
            // Starting, or too old to publish: what the database holds, and
            // that the collector does not say how it is.
            state = stateFromDatabase(
                db, appFolder, since.isValid() ? since : StatusMonitor::ledgerStart(QDate::currentDate()));
            QJsonObject collector{{QStringLiteral("running"), true},
                                  {QStringLiteral("pid"), pid},
                                  {QStringLiteral("appFolder"), appFolder}};
            state.insert(QStringLiteral("collector"), collector);
            QJsonArray warnings{QJsonObject{
                {QStringLiteral("id"), QStringLiteral("no-status")},
                {QStringLiteral("text"),
                 QStringLiteral("The running collector (process %1) publishes no status").arg(pid)},
                {QStringLiteral("since"), QJsonValue()}}};
            state.insert(QStringLiteral("warnings"), warnings);
        }
    } else {
        state = stateFromDatabase(db, appFolder,
                                  since.isValid() ? since : StatusMonitor::ledgerStart(QDate::currentDate()));
    }
    if (since.isValid()) {
        LedgerStore::Totals totals;
        LedgerStore::Read(db, since, totals, nullptr);
        state.insert(QStringLiteral("ledger"), StatusFormat::ledgerJson(totals, since));
    }
    return state;
}

namespace {

// Puts the batches the platform refused back into the upload queue.
int resend(const QString& appFolder, const QStringList& args) {
    QDate since;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--since") && i + 1 < args.size()) {
            since = QDate::fromString(args[++i], Qt::ISODate);
            if (!since.isValid()) {
                err(QStringLiteral("--since needs a day as YYYY-MM-DD, not \"%1\"").arg(args[i]));
                return ExitUsage;
            }
        } else {
            err(QStringLiteral("unknown resend argument: %1").arg(args[i]));
            std::fputs(kUsage, stderr);
            return ExitUsage;
        }
    }
    Database db;
    if (!openDatabase(appFolder, db))
        return ExitNoDatabase;
    const RejectedBatches::Outcome o = RejectedBatches::putBack(db, appFolder, since);
    for (const QString& line : o.skipped)
        out(QStringLiteral("left aside: %1\n").arg(line));
    for (const QString& line : o.errors)
        err(line);
    out(RejectedBatches::describe(o) + QLatin1Char('\n'));
    return o.errors.isEmpty() ? ExitOk : ExitWarning;
}

} // namespace

std::optional<int> run(int argc, char** argv) {
    const std::optional<Command> command = findCommand(argc, argv);
    if (!command)
        return std::nullopt;
    QCoreApplication app(argc, argv);
    // The answer goes to standard output; the storage's own notes stay out of it.
    QLoggingCategory::setFilterRules(QStringLiteral("tevrin.*.info=false"));
    const QString appFolder = appFolderOf(*command, argv[0]);
    const QString verb = command->words.first();
    const QStringList args = command->words.mid(1);
    if (verb == QLatin1String("status"))
        return status(appFolder, args);
    if (verb == QLatin1String("config"))
        return config(appFolder, args);
    if (verb == QLatin1String("resend"))
        return resend(appFolder, args);
    if (verb == QLatin1String("diagnose"))
        return diagnose(appFolder, args);
    if (verb == QLatin1String("mail-test"))
        return mailTest(appFolder, args);
    std::fputs(kUsage, stderr);
    return ExitUsage;
}

} // namespace Cli
