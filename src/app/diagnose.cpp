/*
 * Builds a support bundle and sends a test mail from the command line. diagnose parses its options
 * and opens the folder's database read-only: immutable when no collector runs, or re-opened as the
 * file lies when the running collector's journal cannot be read. It then gathers the secrets found
 * in tevrin.ini and the stored settings. Each report goes into a temporary folder through the put
 * lambda, which masks those secrets and URL credentials, and tar packs that folder into one
 * .tar.gz. mailTest reads [Mail] from tevrin.ini, takes the device ID from the database when it
 * can, and sends one message through SmtpSender.
 */
#include "app/diagnose.h"

#include "app/buildinfo.h"
#include "app/cli.h"
#include "app/inifile.h"
#include "app/mailalerts.h"
#include "app/mailmessage.h"
#include "core/clock.h"
#include "core/release.h"
#include "platform/process.h"
#include "platform/servicemanager.h"
#include "storage/configstore.h"
#include "storage/database.h"
#include "storage/diagnosticreader.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QSysInfo>
#include <QTemporaryDir>
#include <cstdio>

namespace Cli {

namespace {
// The one replacement text for every masked value, used by maskedIniLine, withoutSecrets and
// maskedUrls alike.
const QString kMask = QStringLiteral("********");
// Caps on each report: audit-trail entries, post results, and the lines kept from the service
// journal and from each error log.
constexpr int kAuditEntries = 500;
constexpr int kPostResults = 100;
constexpr int kServiceLogLines = 500;
constexpr int kErrorLogLines = 200;

// Flushes at once, so the text is out before anything written afterwards to the unbuffered stderr.
void say(const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
}
// Prefixes the program name and adds the newline; stderr is unbuffered, so no flush is needed.
void complain(const QString& text) {
    std::fputs(("tevrin-cloud-parser: " + text + "\n").toLocal8Bit().constData(), stderr);
}

// A substring match that ignores case, so any key that merely contains one of the words counts:
// "SMDRPassword" matches through "pass", and "ApiKey" matches "apikey".
bool secretKey(const QString& key) {
    static const QRegularExpression secret(QStringLiteral("pass|pwd|token|secret|apikey|api_key|credential"),
                                           QRegularExpression::CaseInsensitiveOption);
    return secret.match(key).hasMatch();
}

// user:password@ of URLs, and the values of query items that name a secret.
QString maskedUrls(QString text) {
    static const QRegularExpression userinfo(
        QStringLiteral("([A-Za-z][A-Za-z0-9+.-]*://[^/\\s:@]*):[^@\\s/]*@"));
    text.replace(userinfo, QStringLiteral("\\1:") + kMask + QLatin1Char('@'));
    // Masks the value of a query item whose name holds one of the words, up to the next &,
    // whitespace or double quote: "?id=4&apikey=abc" becomes "?id=4&apikey=********". The list
    // includes "key", "auth" and "sig", so it is wider than secretKey's.
    static const QRegularExpression query(
        QStringLiteral("([?&][^=&\\s]*(?:pass|pwd|token|secret|key|auth|sig)[^=&\\s]*=)[^&\\s\"]*"),
        QRegularExpression::CaseInsensitiveOption);
    text.replace(query, QStringLiteral("\\1") + kMask);
    return text;
}

// Gives an ls-style type and rights string followed by the mode in octal. ok is false only when
// the path neither exists nor is a symbolic link; a dangling link still has ok true, because
// exists() follows the link while isSymLink() does not.
QString modeText(const QString& path, bool* ok) {
    const QFileInfo info(path);
    *ok = info.exists() || info.isSymLink();
    if (!*ok)
        return QStringLiteral("?---------");
    // A symbolic link's own rights are always rwxrwxrwx; Qt reports its target's.
    int m = 0777;
    if (!info.isSymLink()) {
        const QFile::Permissions p = info.permissions();
        const QFile::Permission bits[9] = {QFile::ReadOwner, QFile::WriteOwner, QFile::ExeOwner,
                                           QFile::ReadGroup, QFile::WriteGroup, QFile::ExeGroup,
                                           QFile::ReadOther, QFile::WriteOther, QFile::ExeOther};
        m = 0;
        for (int i = 0; i < 9; ++i)
            if (p.testFlag(bits[i]))
                m |= 0400 >> i;
    }
    QString t;
    t += info.isSymLink() ? 'l' : info.isDir() ? 'd' : info.isFile() ? '-' : '?';
    const char* rwx = "rwxrwxrwx";
    for (int i = 0; i < 9; ++i)
        t += (m & (0400 >> i)) ? QLatin1Char(rwx[i]) : QLatin1Char('-');
    // Four octal digits padded with zeros: a file with rw-r----- gives "-rw-r----- 0640", and a
    // link always gives "lrwxrwxrwx 0777".
    return t + QStringLiteral(" %1").arg(m, 4, 8, QLatin1Char('0'));
}

// Lists everything below the folder, hidden and system entries included. Entries are sorted by
// full path, so the listing keeps the same order from run to run. Folders show size 0, and paths
// are given relative to appFolder.
QStringList folderListing(const QString& appFolder) {
    QStringList out{QStringLiteral("mode size modified path")};
    QDirIterator it(appFolder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    QStringList paths;
    while (it.hasNext())
        paths << it.next();
    paths.sort();
    QStringList lines;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        bool ok = false;
        const QString mode = modeText(path, &ok);
        lines << QStringLiteral("%1 %2 %3 %4")
                     .arg(mode)
                     .arg(info.isDir() ? 0 : info.size(), 12)
                     .arg(info.lastModified().toString(Qt::ISODate))
                     .arg(QDir(appFolder).relativeFilePath(path));
    }
    return out + lines;
}

// Keeps the last count lines, or all of them when there are fewer. With 3 lines and a count of 5,
// the start is max(0, -2) = 0.
QStringList tailOf(const QStringList& lines, int count) {
    return lines.mid(std::max<qsizetype>(0, lines.size() - count));
}

// When the file cannot be opened, the tail is a single line naming the error. A file that ends in
// a newline splits into an empty last element, and that element counts as one of the lines.
QStringList fileTail(const QString& path, int count) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {QStringLiteral("(cannot be read: %1)").arg(f.errorString())};
    // The last megabyte is plenty for the last lines.
    if (f.size() > 1024 * 1024)
        f.seek(f.size() - 1024 * 1024);
    return tailOf(QString::fromUtf8(f.readAll()).split(QLatin1Char('\n')), count);
}

// Shows the Qt version in use at run time next to the one the program was built against.
QStringList versionLines() {
    return {QStringLiteral("program: %1 %2")
                .arg(QLatin1String(Release::ProgramName), QLatin1String(BuildInfo::version())),
            QStringLiteral("build: revision %1 %2")
                .arg(QLatin1String(BuildInfo::revision()), QLatin1String(BuildInfo::buildType())),
            QStringLiteral("program file: %1").arg(ProcessFacts::programFile()),
            QStringLiteral("Qt: %1 (built with %2)")
                .arg(QLatin1String(qVersion()), QLatin1String(QT_VERSION_STR)),
            QStringLiteral("system: %1, kernel %2 %3, %4")
                .arg(QSysInfo::prettyProductName(), QSysInfo::kernelType(), QSysInfo::kernelVersion(),
                     QSysInfo::currentCpuArchitecture()),
            QStringLiteral("host: %1").arg(QSysInfo::machineHostName())};
}

// Describes the volume that holds the folder. The MB values are truncated by integer division, so
// 1572864 bytes shows as "1 MB"; this is why the available space is also given in exact bytes.
QStringList diskLines(const QString& appFolder) {
    const QStorageInfo disk(appFolder);
    auto mb = [](qint64 bytes) { return QStringLiteral("%1 MB").arg(bytes / (1024 * 1024)); };
    return {QStringLiteral("folder: %1").arg(appFolder),
            QStringLiteral("mounted at: %1 (%2, %3)")
                .arg(disk.rootPath(), QString::fromLocal8Bit(disk.device()),
                     QString::fromLocal8Bit(disk.fileSystemType())),
            QStringLiteral("size: %1").arg(mb(disk.bytesTotal())),
            QStringLiteral("free: %1").arg(mb(disk.bytesFree())),
            QStringLiteral("available to the collector: %1 (%2 bytes)")
                .arg(mb(disk.bytesAvailable()))
                .arg(disk.bytesAvailable()),
            QStringLiteral("read-only: %1")
                .arg(disk.isReadOnly() ? QStringLiteral("yes") : QStringLiteral("no"))};
}
} // namespace

// Masks a line only when all of these hold: the key before the first '=' is non-empty, the line is
// not a ';' or '#' comment, the key names a secret, and the value is not blank. The masked line is
// returned trimmed: "  Password = x " becomes "Password =********". A secret key with an empty
// value, such as "Token=", keeps its text, so an unset value still reads as unset.
QString maskedIniLine(const QString& line) {
    const QString trimmed = line.trimmed();
    const qsizetype eq = trimmed.indexOf(QLatin1Char('='));
    if (eq > 0 && !trimmed.startsWith(QLatin1Char(';')) && !trimmed.startsWith(QLatin1Char('#')) &&
        secretKey(trimmed.left(eq)) && !trimmed.mid(eq + 1).trimmed().isEmpty())
        return trimmed.left(eq) + QLatin1Char('=') + kMask;
    return maskedUrls(line);
}

// Skips secrets shorter than 3 characters, so a one- or two-character value does not mask every
// matching fragment of the text. Secrets are replaced in list order, which is why diagnose sorts
// them longest first.
QString withoutSecrets(QString text, const QStringList& secrets) {
    for (const QString& secret : secrets)
        if (secret.size() >= 3)
            text.replace(secret, kMask);
    return maskedUrls(text);
}

int diagnose(const QString& appFolder, const QStringList& args) {
    QString outFile;
    bool withRecords = false;
    // Accepts "--out FILE", "--out=FILE" and "--with-records". A "--out" given as the last
    // argument has no value, falls through to the unknown case and gets the usage message.
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--out") && i + 1 < args.size()) {
            outFile = args[++i];
        } else if (args[i].startsWith(QLatin1String("--out="))) {
            outFile = args[i].mid(6);
        } else if (args[i] == QLatin1String("--with-records")) {
            withRecords = true;
        } else {
            complain(QStringLiteral("unknown diagnose argument: %1").arg(args[i]));
            std::fputs("Usage: tevrin-cloud-parser [--app-dir DIR] diagnose [--out FILE] [--with-records]\n",
                       stderr);
            return ExitUsage;
        }
    }
    // Any later path is built by appending to appFolder, so it must name an existing folder that
    // ends in "/".
    if (!QFileInfo(appFolder).isDir()) {
        complain(QStringLiteral("there is no application folder %1").arg(appFolder));
        return ExitNoDatabase;
    }
    const QDateTime now = QDateTime::currentDateTime();
    // The name serves both as the default bundle file name and as the single top folder inside the
    // archive.
    const QString name =
        QStringLiteral("tevrin-diagnose-%1").arg(now.toString(QStringLiteral("yyyyMMdd-HHmmss")));
    if (outFile.isEmpty())
        outFile = QDir::current().filePath(name + QStringLiteral(".tar.gz"));
    // Made absolute, so the message at the end names the full path whatever the working directory
    // is.
    outFile = QFileInfo(outFile).absoluteFilePath();

    // The working folder is removed when work goes out of scope, on every return below, failures
    // included.
    QTemporaryDir work;
    if (!work.isValid()) {
        complain(QStringLiteral("cannot make a working folder: %1").arg(work.errorString()));
        return ExitWarning;
    }
    // Ends in "/", so put only has to append a file name.
    const QString root = work.filePath(name) + QLatin1Char('/');
    QDir().mkpath(root);

    const QString iniFile = appFolder + QStringLiteral("tevrin.ini");
    const QString dbFile = appFolder + QStringLiteral("data/") + QString::fromLatin1(Database::FileName);
    // A result of 0 is taken as "no collector running", both here and in the readme text below.
    const qint64 pid = runningCollector(appFolder);

    // Read-only; without a collector nobody writes the file, and SQLite is
    // told so: it then takes no lock and makes no file beside it.
    Database db;
    QString dbError;
    bool dbOpen = db.openReadOnly(dbFile, pid == 0, &dbError);
    QString dbHow = dbOpen ? (pid == 0 ? QStringLiteral("read-only, no collector running (immutable)")
                                       : QStringLiteral("read-only, beside the running collector"))
                           : QStringLiteral("not opened: %1").arg(dbError);
    // A journal left by a collector that did not stop cleanly is not read
    // without a collector: reading it would write beside the database.
    const QFileInfo wal(dbFile + QStringLiteral("-wal"));
    // Only the immutable case can leave a non-empty journal unread, so only that case gets the
    // note.
    if (dbOpen && pid == 0 && wal.exists() && wal.size() > 0)
        dbHow += QStringLiteral(
                     "; %1 holds %2 bytes not yet in the database file (left by a collector that did not "
                     "stop cleanly): not read, the next start takes them in")
                     .arg(wal.fileName())
                     .arg(wal.size());
    // Checks the running collector's case with DiagnosticReader::readable. When the file cannot be
    // read that way, it is opened again immutable.
    if (dbOpen && pid != 0) {
        // The collector's WAL index may be out of reach (another user): read
        // the file as it lies instead.
        if (!DiagnosticReader::readable(db)) {
            dbOpen = db.openReadOnly(dbFile, true, &dbError);
            dbHow =
                dbOpen
                    ? QStringLiteral("read-only as the file lies (the running collector's journal not read)")
                    : QStringLiteral("not opened: %1").arg(dbError);
        }
    }

    // The secrets found, taken out of every file of the bundle.
    QStringList secrets;
    {
        // Unlike maskedIniLine, this also takes values from commented-out lines and empty values.
        // The empty ones are removed further down.
        QFile ini(iniFile);
        if (ini.open(QIODevice::ReadOnly | QIODevice::Text))
            for (const QString& line : QString::fromUtf8(ini.readAll()).split(QLatin1Char('\n'))) {
                const QString t = line.trimmed();
                const qsizetype eq = t.indexOf(QLatin1Char('='));
                if (eq > 0 && secretKey(t.left(eq)))
                    secrets << t.mid(eq + 1).trimmed();
            }
    }
    // Adds the PBX login password and the SMDR password stored in the database, each only when its
    // settings load.
    if (dbOpen) {
        PBXHostSettingsRecord pbx;
        PCHostRecord host;
        EthernetRecord eth;
        if (ConfigStore::LoadPbxSettings(db, pbx, nullptr))
            secrets << pbx.PBX_LoginPassword;
        if (ConfigStore::LoadHostConfig(db, host, eth))
            secrets << eth.SMDRPassword;
    }
    // A null QString compares equal to an empty one, so this removes empty values as well as null
    // ones. The sort below then orders what is left: with "abc" and "abcdef", "abcdef" is masked
    // whole instead of becoming "********def".
    secrets.removeAll(QString());
    // The longest first: a secret that holds another is masked whole.
    std::sort(secrets.begin(), secrets.end(),
              [](const QString& a, const QString& b) { return a.size() > b.size(); });

    QStringList written;
    QStringList failures;
    // A failed open or a short write does not stop the bundle. The file name and error go to
    // failures, and each success goes to written; both lists end up in README.txt.
    auto put = [&](const QString& file, const QString& text, bool mask = true) {
        QFile f(root + file);
        const QByteArray bytes = (mask ? withoutSecrets(text, secrets) : text).toUtf8();
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            failures << QStringLiteral("%1: %2").arg(file, f.errorString());
        else
            written << file;
    };
    // Joins the lines and ends them with a newline, so every report file ends in one.
    auto lines = [](const QStringList& l) { return l.join(QLatin1Char('\n')) + QLatin1Char('\n'); };

    // status --json
    if (dbOpen) {
        // The same state that status --json shows, computed from the open database with a null
        // date. When the database cannot be opened, the folder's published status.json is copied
        // instead, or an object holding the open error is written.
        put(QStringLiteral("status.json"),
            QString::fromUtf8(
                QJsonDocument(currentState(appFolder, db, QDate())).toJson(QJsonDocument::Indented)));
    } else {
        QFile published(appFolder + QStringLiteral("status.json"));
        put(QStringLiteral("status.json"),
            published.open(QIODevice::ReadOnly)
                ? QString::fromUtf8(published.readAll())
                : QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("error"), dbError}})
                                        .toJson(QJsonDocument::Indented)));
    }
    // config show
    put(QStringLiteral("config-show.txt"),
        dbOpen ? configText(appFolder, db)
               : QStringLiteral("(the database cannot be read: %1)\n").arg(dbError));
    // tevrin.ini, masked
    {
        QFile ini(iniFile);
        QStringList out;
        if (ini.open(QIODevice::ReadOnly | QIODevice::Text)) {
            for (const QString& line : QString::fromUtf8(ini.readAll()).split(QLatin1Char('\n')))
                out << maskedIniLine(line);
        } else {
            out << QStringLiteral("; no tevrin.ini (%1)").arg(ini.errorString());
        }
        put(QStringLiteral("tevrin.ini"), out.join(QLatin1Char('\n')));
    }
    // Each database report falls back to dbHow, so a reader of the bundle sees why it is empty.
    put(QStringLiteral("audit-trail.txt"),
        dbOpen ? lines(DiagnosticReader::auditTail(db, kAuditEntries)) : dbHow + QLatin1Char('\n'));
    put(QStringLiteral("post-results.txt"),
        dbOpen ? lines(DiagnosticReader::postResults(db, kPostResults)) : dbHow + QLatin1Char('\n'));
    put(QStringLiteral("integrity-check.txt"),
        dbHow + QLatin1Char('\n') + (dbOpen ? lines(DiagnosticReader::integrityCheck(db)) : QString()));
    put(QStringLiteral("tables.txt"),
        dbOpen ? lines(DiagnosticReader::tableCounts(db)) : dbHow + QLatin1Char('\n'));
    // records.csv is the one file written with mask false, so secret masking is not applied to it.
    if (withRecords)
        put(QStringLiteral("records.csv"),
            dbOpen ? lines(DiagnosticReader::callRecords(db)) : dbHow + QLatin1Char('\n'), false);
    // Everything after this point reads only files and the system, so the database is closed
    // first.
    db.close();

    put(QStringLiteral("folder-listing.txt"), lines(folderListing(appFolder)));
    put(QStringLiteral("disk.txt"), lines(diskLines(appFolder)));
    put(QStringLiteral("version.txt"), lines(versionLines()));

    QString why;
    QStringList journal = ServiceManager::journal(&why);
    // Journal lines of the frames category are dropped unless --with-records was given. The error
    // log below is built from the already filtered journal.
    if (!withRecords) {
        // Frame dumps may carry call records.
        journal.erase(std::remove_if(journal.begin(), journal.end(),
                                     [](const QString& l) {
                                         return l.contains(QLatin1String("tevrin.devicelink.frames"));
                                     }),
                      journal.end());
    }
    // An empty journal is replaced by the reason ServiceManager::journal gave.
    put(QStringLiteral("service-log.txt"),
        journal.isEmpty() ? why + QLatin1Char('\n') : lines(tailOf(journal, kServiceLogLines)));
    {
        QStringList errors;
        for (const QString& l : journal)
            if (l.contains(QLatin1String("tevrin.errorlog")))
                errors << l;
        QStringList out{QStringLiteral("== the error log in the service's journal")};
        out += errors.isEmpty() ? QStringList{journal.isEmpty() ? why : QStringLiteral("(no entry)")}
                                : tailOf(errors, kErrorLogLines);
        // Only *.log files directly in the application folder are read, not those in subfolders.
        // Each one adds a heading and its last lines.
        for (const QString& log : QDir(appFolder).entryList({QStringLiteral("*.log")}, QDir::Files)) {
            out << QString() << QStringLiteral("== the last lines of %1").arg(log);
            out += fileTail(appFolder + log, kErrorLogLines);
        }
        put(QStringLiteral("error-log.txt"), lines(out));
    }

    // written is read here, before README.txt itself is put, so the readme's file list does not
    // name the readme.
    QStringList readme{
        QStringLiteral("Diagnostic bundle of %1, made %2").arg(appFolder, now.toString(Qt::ISODate)),
        pid > 0 ? QStringLiteral("collector: running (process %1)").arg(pid)
                : QStringLiteral("collector: not running"),
        QStringLiteral("database: %1").arg(dbHow),
        withRecords ? QStringLiteral("call records: included (records.csv)")
                    : QStringLiteral("call records: not included (diagnose --with-records adds them)"),
        QStringLiteral("passwords and tokens: masked as ********"),
        QStringLiteral("files: %1").arg(written.join(QStringLiteral(", ")))};
    if (!failures.isEmpty())
        readme << QStringLiteral("not written: %1").arg(failures.join(QStringLiteral("; ")));
    put(QStringLiteral("README.txt"), lines(readme));

    QProcess tar;
    tar.setProcessChannelMode(QProcess::MergedChannels);
    // -C makes tar add only the name folder from the working folder, so the archive holds one top
    // folder and no temporary path.
    tar.start(QStringLiteral("tar"),
              {QStringLiteral("-czf"), outFile, QStringLiteral("-C"), work.path(), name});
    // Waits up to 120 s. A timeout, a crash or a non-zero exit counts as failure, and any partly
    // written archive is then removed.
    if (!tar.waitForFinished(120000) || tar.exitStatus() != QProcess::NormalExit || tar.exitCode() != 0) {
        complain(QStringLiteral("cannot write the bundle %1: %2")
                     .arg(outFile, tar.error() == QProcess::FailedToStart
                                       ? QStringLiteral("tar cannot be run")
                                       : QString::fromLocal8Bit(tar.readAll()).trimmed()));
        QFile::remove(outFile);
        return ExitWarning;
    }
    say(QStringLiteral("diagnostic bundle written: %1\nSend this file with every call for help.\n")
            .arg(outFile));
    return ExitOk;
}

// Returns ExitUsage when given any argument, ExitWarning when [Mail] is incomplete or sending
// fails, and ExitOk when the mail is sent.
int mailTest(const QString& appFolder, const QStringList& args) {
    if (!args.isEmpty()) {
        complain(QStringLiteral("mail-test takes no argument"));
        return ExitUsage;
    }
    const MailSettings mail = MailSettings::fromIni(appFolder + QStringLiteral("tevrin.ini"), appFolder);
    // A problem in the [Mail] settings is reported, but it stops the test only when configured()
    // is false.
    if (!mail.problem.isEmpty())
        complain(QStringLiteral("[Mail] of tevrin.ini: %1").arg(mail.problem));
    // Names each missing setting among Server, From and To, so one message lists everything that
    // has to be set.
    if (!mail.configured()) {
        QStringList missing;
        if (mail.server.isEmpty())
            missing << QStringLiteral("Server");
        if (mail.from.isEmpty())
            missing << QStringLiteral("From");
        if (mail.to.isEmpty())
            missing << QStringLiteral("To");
        complain(QStringLiteral(
                     "no test mail sent: [Mail] in tevrin.ini needs %1 (config set mail.Server=host:port "
                     "mail.From=... mail.To=...)")
                     .arg(missing.join(QStringLiteral(", "))));
        return ExitWarning;
    }
    QString deviceId;
    {
        Database db;
        CloudSettings cloud;
        const QString dbFile = appFolder + QStringLiteral("data/") + QString::fromLatin1(Database::FileName);
        // Opened immutable when no collector runs. If the open or the load fails, the device ID
        // stays empty, and the text shows "(no device ID)" instead.
        if (db.openReadOnly(dbFile, runningCollector(appFolder) == 0, nullptr) &&
            ConfigStore::LoadCloudSettings(db, cloud, nullptr))
            deviceId = cloud.Cloud_DeviceID;
    }
    const SmtpSender::Server server = mail.smtpServer();
    const QDateTime now = QDateTime::currentDateTime();
    const QString subject = QStringLiteral("Tevrin Cloud Parser %1: test mail")
                                .arg(deviceId.isEmpty() ? QStringLiteral("(no device ID)") : deviceId);
    const QString body = QStringLiteral("This is a test mail of the call-record collector %1 on %2.\n\n"
                                        "Warnings and their end will come to this address the same way.\n")
                             .arg(deviceId.isEmpty() ? QStringLiteral("(no device ID)") : deviceId,
                                  QSysInfo::machineHostName());
    QList<QByteArray> recipients;
    for (const QString& to : mail.to)
        recipients << to.toUtf8();
    // The envelope sender and recipients are sent as UTF-8 bytes. The message carries a Message-ID
    // made from the sender and the current time.
    const SmtpSender::Outcome outcome =
        SmtpSender::send(server, mail.from.toUtf8(), recipients,
                         MailMessage::compose(mail.from, mail.to, subject, body, now,
                                              MailMessage::newMessageId(mail.from, now)));
    if (!outcome.sent) {
        complain(QStringLiteral("the test mail was not sent: %1").arg(outcome.error));
        return ExitWarning;
    }
    say(QStringLiteral("test mail sent to %1 through %2:%3 (%4)\n")
            .arg(mail.to.join(QStringLiteral(", ")), server.host)
            .arg(server.port)
            .arg(MailSettings::securityName(server.security)));
    return ExitOk;
}

} // namespace Cli
