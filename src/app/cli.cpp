/*
 * Cli reads the command line into an Invocation: run the collector, show help or the version, run
 * a command, or refuse with a reason. runCommand starts a QCoreApplication and calls the kCommands
 * row named by the first word, passing the resolved application folder and the remaining words.
 * The status command reads the state file a running collector publishes, found through the
 * instance lock, and judges whether it still responds. With no running collector, it builds the
 * state from the database, adding only the warnings that need no collector. resend puts refused
 * batches back into the queue. Commands exit with ExitOk, ExitWarning, ExitUsage or ExitBusy.
 */
#include "app/cli.h"
#include "app/commandio.h"

#include "app/appfolder.h"
#include "app/configcommand.h"
#include "app/diagnose.h"
#include "app/importcommand.h"
#include "app/statusformat.h"
#include "app/statusmonitor.h"
#include "app/warnings.h"
#include "cloud/rejectedbatches.h"
#include "core/clock.h"
#include "devicelink/devicelink.h"
#include "platform/instancelock.h"
#include "storage/completeness.h"
#include "storage/configstore.h"
#include "storage/database.h"
#include "storage/ledgerstore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSettings>
#include <QStorageInfo>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

namespace Cli {

namespace {

// The application folder of a command: --app-dir, else the default one, as
// an absolute path with a trailing "/".
QString appFolderOf(const QString& appDir, const char* argv0) {
    // A relative --app-dir is made absolute against the current folder.
    const QString folder = appDir.isEmpty() ? AppFolder::defaultFolder(argv0) : QDir(appDir).absolutePath();
    const QString canonical = QDir(folder).canonicalPath();
    // canonicalPath is empty for a folder that does not exist; the absolute form is used then. The
    // trailing "/" lets file names be appended directly, as with the lock and status file.
    return (canonical.isEmpty() ? folder : canonical) + QLatin1Char('/');
}

} // namespace

qint64 runningCollector(const QString& appFolder) {
    // The process id holding the folder's lock; currentState treats 0 as no running collector.
    return InstanceLock::heldBy(appFolder + QStringLiteral("tevrin-cloud-parser.lock"));
}

namespace {

// A day as YYYY-MM-DD and nothing else.
QDate strictDay(const QString& text) {
    static const QRegularExpression day(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    // The pattern only checks the shape. fromString still checks the calendar, so "2026-02-30"
    // matches the pattern and yields an invalid date.
    return day.match(text).hasMatch() ? QDate::fromString(text, QStringLiteral("yyyy-MM-dd")) : QDate();
}

QJsonValue timeJson(const QDateTime& t) {
    // An invalid time becomes JSON null rather than an empty string.
    return t.isValid() ? QJsonValue(StatusFormat::isoTime(t)) : QJsonValue();
}

// The state as the database holds it, when no collector publishes one.
QJsonObject stateFromDatabase(Database& db, const QString& appFolder, const QDate& since) {
    const SystemClock clock;
    const QDateTime now = clock.now();
    CloudSettings cloud;
    PBXHostSettingsRecord pbx;
    PCHostRecord host;
    EthernetRecord eth;
    // The error pointers are null: a failed load is not reported, and the record keeps what it
    // holds after the call.
    ConfigStore::LoadCloudSettings(db, cloud, nullptr);
    ConfigStore::LoadPbxSettings(db, pbx, nullptr);
    ConfigStore::LoadHostConfig(db, host, eth);

    // With no collector, a source is never connected. Its last record and today's count come from
    // the ledger under the source's name.
    auto source = [&](const char* name, bool enabled) {
        return QJsonObject{
            {QStringLiteral("enabled"), enabled},
            {QStringLiteral("connected"), false},
            {QStringLiteral("connectedSince"), QJsonValue()},
            {QStringLiteral("lastRecord"), timeJson(LedgerStore::LastRecord(db, QLatin1String(name)))},
            {QStringLiteral("recordsToday"), LedgerStore::TakenOn(db, now.date(), QLatin1String(name))}};
    };
    // The device counts as enabled only when Comm_Device lies from DeviceSerial to DeviceTcp and
    // Host_Transport is 0.
    const bool deviceEnabled = host.Comm_Device >= DeviceLink::DeviceSerial &&
                               host.Comm_Device <= DeviceLink::DeviceTcp && host.Host_Transport == 0;
    QJsonObject device = source(LedgerStore::SourceDevice, deviceEnabled);
    static const char* links[] = {"none", "serial", "usb", "tcp"};
    // The link name is looked up by Comm_Device only when the device is enabled; otherwise it is
    // "none".
    device.insert(QStringLiteral("link"), QString::fromLatin1(links[deviceEnabled ? host.Comm_Device : 0]));

    qint64 rows = -1;
    QDateTime oldest;
    LedgerStore::Pending(db, rows, oldest, nullptr);
    LedgerStore::Totals totals;
    LedgerStore::Read(db, since, totals, nullptr);
    const qint64 freeBytes = QStorageInfo(appFolder).bytesAvailable();

    // What can be judged without a collector: the backlog and the disk.
    WarningThresholds thresholds = WarningThresholds::fromIni(appFolder + QStringLiteral("tevrin.ini"));
    // These three thresholds are zeroed because their facts are never set here. The facts cover
    // only the backlog, the disk and the numbering gaps.
    thresholds.quietSourceHours = 0;
    thresholds.uploadFailingMinutes = 0;
    thresholds.bufferFullPercent = 0;
    WarningEvaluator evaluator(clock, thresholds);
    WarningFacts facts;
    facts.deviceEnabled = deviceEnabled;
    facts.pabxEnabled = pbx.PBX_Communicate;
    facts.oldestPending = oldest;
    facts.freeDiskBytes = freeBytes;
    // The numbering's gaps are in the database too.
    facts.pabxMissing = Completeness::MissingWarning(db, RecordSource::Pabx);
    facts.deviceMissing = Completeness::MissingWarning(db, RecordSource::Device);
    // A single tick judges the facts once; standing() then lists what that tick raised.
    evaluator.tick(facts);
    // "collector-stopped" always comes first. So a state built here always has at least one
    // warning, and status then exits with ExitWarning.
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
    // A missing or non-positive publishSeconds falls back to the monitor's default interval.
    qint64 interval = collector.value(QStringLiteral("publishSeconds")).toInteger();
    if (interval <= 0)
        interval = StatusMonitor::DefaultPublishInterval.count();
    const QDateTime published =
        QDateTime::fromString(collector.value(QStringLiteral("published")).toString(), Qt::ISODate);
    // The later of the two: a file copied in keeps an older time of its own.
    QDateTime last = published.isValid() && (!written.isValid() || published > written) ? published : written;
    // interval * 3000 is three intervals in milliseconds. For example, at 10 s the limit is 30000
    // ms, so a last publication 45 s ago is not responding. With no known time at all, the
    // collector counts as responding.
    const bool responding = !last.isValid() || last.msecsTo(QDateTime::currentDateTime()) <= interval * 3000;
    collector.insert(QStringLiteral("responding"), responding);
    state.insert(QStringLiteral("collector"), collector);
    if (responding)
        return;
    QJsonArray warnings = state.value(QStringLiteral("warnings")).toArray();
    // prepend puts this warning before any the collector published, so it is read first.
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
            // Unlike resend, --since here takes whatever Qt::ISODate accepts. A --since with
            // nothing after it falls to the unknown-argument branch.
            since = QDate::fromString(args[++i], Qt::ISODate);
            if (!since.isValid()) {
                err(QStringLiteral("--since needs a day as YYYY-MM-DD, not \"%1\"").arg(args[i]));
                return ExitUsage;
            }
        } else {
            err(QStringLiteral("unknown status argument: %1").arg(args[i]));
            printUsage(stderr);
            return ExitUsage;
        }
    }
    Database db;
    QString noDatabase;
    // On failure, JSON mode still prints the folder and the reason. Text mode prints nothing here
    // and returns the open's exit code.
    if (const int rc = openDatabase(appFolder, db, &noDatabase); rc != ExitOk) {
        // A health check reading JSON still learns which folder was read.
        if (json)
            out(QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("appDir"), appFolder},
                                                            {QStringLiteral("error"), noDatabase}})
                                      .toJson(QJsonDocument::Indented)));
        return rc;
    }
    const QJsonObject state = currentState(appFolder, db, since);
    out(json ? QString::fromUtf8(QJsonDocument(state).toJson(QJsonDocument::Indented))
             : StatusFormat::text(state));
    // Any warning at all, a stopped collector included, gives ExitWarning.
    return state.value(QStringLiteral("warnings")).toArray().isEmpty() ? ExitOk : ExitWarning;
}

} // namespace

QJsonObject currentState(const QString& appFolder, Database& db, const QDate& since) {
    QJsonObject state;
    // A non-zero pid means a process holds the folder's lock.
    const qint64 pid = runningCollector(appFolder);
    if (pid != 0) {
        QFile file(appFolder + QString::fromLatin1(StatusMonitor::StatusFileName));
        if (file.open(QIODevice::ReadOnly))
            state = QJsonDocument::fromJson(file.readAll()).object();
        if (!state.isEmpty())
            judgeLiveness(state, QFileInfo(file).lastModified(), pid);
        // Here the database state's collector entry and warnings are replaced. "collector-stopped"
        // gives way to "running" and the single "no-status" warning.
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
    // With --since, the ledger is always recomputed from the database, even over a collector's
    // published one.
    if (since.isValid()) {
        LedgerStore::Totals totals;
        LedgerStore::Read(db, since, totals, nullptr);
        state.insert(QStringLiteral("ledger"), StatusFormat::ledgerJson(totals, since));
    }

    // The folder read, whoever published the state: with no --app-dir it
    // is chosen from where the program lives.
    state.insert(QStringLiteral("appDir"), appFolder);
    return state;
}

namespace {

// Puts the batches the platform refused back into the upload queue.
int resend(const QString& appFolder, const QStringList& args) {
    // An invalid QDate means no --since was given.
    QDate since;
    for (qsizetype i = 0; i < args.size(); ++i) {
        // A --since with no value after it is reported as an unknown argument.
        if (args[i] == QLatin1String("--since") && i + 1 < args.size()) {
            // The day alone: "2026-05-01x" or "2026-05-01 later" is no day.
            since = strictDay(args[++i]);
            if (!since.isValid()) {
                err(QStringLiteral("--since needs a day as YYYY-MM-DD, not \"%1\"").arg(args[i]));
                printUsage(stderr);
                return ExitUsage;
            }
        } else {
            err(QStringLiteral("unknown resend argument: %1").arg(args[i]));
            printUsage(stderr);
            return ExitUsage;
        }
    }
    Database db;
    if (const int rc = openDatabase(appFolder, db); rc != ExitOk)
        return rc;
    const RejectedBatches::Outcome o = RejectedBatches::putBack(db, appFolder, since);
    // Skipped batches go to standard output; errors go to standard error.
    for (const QString& line : o.skipped)
        out(QStringLiteral("left aside: %1\n").arg(line));
    bool busy = false;
    for (const QString& line : o.errors) {
        err(line);
        // One busy error is enough for ExitBusy, which wins over ExitWarning.
        busy = busy || Database::isBusyError(line);
    }
    out(RejectedBatches::describe(o) + QLatin1Char('\n'));
    if (busy)
        return ExitBusy;
    return o.errors.isEmpty() ? ExitOk : ExitWarning;
}

// The commands, one row each: the word that names it, its synopsis and one
// line of help (both shown by --help), and the function that runs it on the
// application folder with the words after its name. Rows sharing a word run
// the same function. A command is added by adding its row.
struct CommandRow {
    const char* word;
    const char* synopsis;
    const char* summary;
    int (*run)(const QString& appFolder, const QStringList& args);
};

// Both config rows run config. commandNamed stops at the first row with a word, while printUsage
// lists every row.
constexpr CommandRow kCommands[] = {
    {"status", "status [--json] [--since YYYY-MM-DD]", "the collector's state, backlog, ledger and warnings",
     status},
    {"config", "config show", "every setting in the database (passwords hidden)", config},
    {"config", "config set KEY=VALUE ...", "changes settings; when one value is refused nothing is stored",
     config},
    {"resend", "resend [--since YYYY-MM-DD]", "puts the batches the platform refused back for upload",
     resend},
    {"import", "import FILE --source pabx|device [--dry-run]", "stores the call records of a capture file",
     importCapture},
    {"mail-test", "mail-test", "sends a test e-mail with the mail settings", mailTest},
    {"diagnose", "diagnose [--out FILE] [--with-records]", "writes what a support call needs into one file",
     diagnose},
};

const CommandRow* commandNamed(const QString& word) {
    // A linear, case-sensitive search; the first matching row wins.
    for (const CommandRow& row : kCommands)
        if (word == QLatin1String(row.word))
            return &row;
    return nullptr;
}

// Qt's own options of the windowed program (QGuiApplication, QApplication,
// the xcb platform), with one or two leading dashes: whether each takes a
// value. Anything else starting with a dash is unknown.
std::optional<bool> qtOptionTakesValue(const QString& arg) {
    static const char* const withValue[] = {"platform",        "platformpluginpath",
                                            "platformtheme",   "plugin",
                                            "qwindowgeometry", "qwindowicon",
                                            "qwindowtitle",    "display",
                                            "geometry",        "style",
                                            "stylesheet",      "session"};
    static const char* const alone[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};
    // One or two leading dashes are dropped, and anything from "=" on is cut off for the lookup.
    QString name = arg.mid(arg.startsWith(QLatin1String("--")) ? 2 : 1);
    const qsizetype equals = name.indexOf(QLatin1Char('='));
    const bool valueAttached = equals >= 0;
    if (valueAttached)
        name.truncate(equals);
    // With an attached value, the option takes no separate one. For example, "-platform" returns
    // true, while "--platform=xcb" returns false.
    for (const char* option : withValue)
        if (name == QLatin1String(option))
            return !valueAttached;
    // An option that stands alone, given with "=", is unknown. So "-reverse" returns false and
    // "-reverse=1" returns none.
    if (!valueAttached)
        for (const char* option : alone)
            if (name == QLatin1String(option))
                return false;
    return std::nullopt;
}

QString local(const char* arg) {
    return QString::fromLocal8Bit(arg);
}

} // namespace

Invocation parse(int argc, char** argv) {
    Invocation inv;
    bool help = false;
    bool version = false;
    QString windowOption; // a Qt option before a command
    auto refuse = [&inv](const QString& why) {
        inv.action = Invocation::Action::Refused;
        inv.error = why;
        return inv;
    };
    // Parsing stops at the first refusal; refuse() marks inv as Refused with its reason and
    // returns it.
    for (int i = 1; i < argc; ++i) {
        const QString arg = local(argv[i]);
        // Anywhere, before or after the command.
        if (arg == QLatin1String("--app-dir") || arg.startsWith(QLatin1String("--app-dir="))) {
            if (arg == QLatin1String("--app-dir"))
                inv.appDir = i + 1 < argc ? local(argv[++i]) : QString();
            else
                inv.appDir = arg.mid(10);
            if (inv.appDir.isEmpty())
                return refuse(QStringLiteral("--app-dir needs a folder"));
            continue;
        }
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            help = true;
            continue;
        }
        if (arg == QLatin1String("--version")) {
            version = true;
            continue;
        }
        // After the command: its own arguments, which it checks itself.
        if (!inv.words.isEmpty()) {
            inv.words << arg;
            continue;
        }
        if (arg == QLatin1String("--headless")) {
            inv.headless = true;
            continue;
        }
        // A lone "-" is no option. It goes on to the command lookup, which refuses it.
        if (arg.startsWith(QLatin1Char('-')) && arg.size() > 1) {
            const std::optional<bool> takesValue = qtOptionTakesValue(arg);
            if (!takesValue)
                return refuse(QStringLiteral("unknown option: %1").arg(arg));
            // An option that takes a value uses up the next argument; one at the very end is
            // refused.
            if (*takesValue && ++i >= argc)
                return refuse(QStringLiteral("%1 needs a value").arg(arg));
            const QString name =
                arg.mid(arg.startsWith(QLatin1String("--")) ? 2 : 1).section(QLatin1Char('='), 0, 0);
            if (name == QLatin1String("platform"))
                inv.platformChosen = true;
            windowOption = arg;
            continue;
        }
        if (!commandNamed(arg))
            return refuse(QStringLiteral("unknown command: %1").arg(arg));
        inv.words << arg;
    }
    // Help wins over version, and both win over a command. A command given with --headless or a
    // window option is refused.
    if (help)
        inv.action = Invocation::Action::ShowHelp;
    else if (version)
        inv.action = Invocation::Action::ShowVersion;
    else if (inv.words.isEmpty())
        inv.action = Invocation::Action::RunCollector;
    else if (inv.headless)
        return refuse(QStringLiteral("--headless runs the collector; it takes no command"));
    else if (!windowOption.isEmpty())
        return refuse(QStringLiteral("%1 is an option of the window; it takes no command").arg(windowOption));
    else
        inv.action = Invocation::Action::RunCommand;
    return inv;
}

void printUsage(std::FILE* stream) {
    // width is the longest synopsis, so every summary starts in the same column.
    int width = 0;
    for (const CommandRow& row : kCommands)
        width = std::max(width, int(std::strlen(row.synopsis)));
    QString text = QStringLiteral(
        "Usage: tevrin-cloud-parser [--app-dir DIR] [--headless]\n"
        "       tevrin-cloud-parser [--app-dir DIR] COMMAND [ARGUMENTS]\n"
        "       tevrin-cloud-parser --help | --version\n"
        "\n"
        "Without a command the collector runs: with its window, or headless (with --headless,\n"
        "or where no display can be opened) as the service runs it.\n"
        "\n"
        "Commands:\n");
    for (const CommandRow& row : kCommands)
        text += QStringLiteral("  %1  %2\n")
                    .arg(QLatin1String(row.synopsis), -width)
                    .arg(QLatin1String(row.summary));
    text +=
        QStringLiteral("\n"
                       "Options:\n"
                       "  --app-dir DIR  the application folder (database, logs, upload and archive files);\n"
                       "                 default: the program's own folder, or %1\n"
                       "                 when the program lives in a system folder or one it cannot write\n"
                       "  --headless     run the collector without any window, splash, tray icon or dialog\n"
                       "  --help, -h     print this text\n"
                       "  --version      print the program's version\n")
            .arg(QLatin1String(AppFolder::SystemDefault));
    // The text is written in the local 8-bit encoding and flushed at once.
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

int runCommand(const Invocation& invocation, int& argc, char** argv) {
    // argc is taken by reference: QCoreApplication keeps that reference for its lifetime.
    QCoreApplication app(argc, argv);
    // The answer goes to standard output; the storage's own notes stay out of it.
    QLoggingCategory::setFilterRules(QStringLiteral("tevrin.*.info=false"));
    const CommandRow* row = commandNamed(invocation.words.first());
    // A word with no row, or a row with no function, gets an error and ExitUsage.
    if (!row || !row->run) {
        err(QStringLiteral("the command %1 is not part of this build").arg(invocation.words.first()));
        return ExitUsage;
    }
    // mid(1) drops the command word itself, so each function sees only its own arguments.
    return row->run(appFolderOf(invocation.appDir, argv[0]), invocation.words.mid(1));
}

} // namespace Cli
