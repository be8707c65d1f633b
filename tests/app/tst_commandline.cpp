// The command line of the built program as a user types it, typos and all,
// and the application folder it picks when none is named: a copy of the
// program in a folder of its own stands for an unpacked build, the same copy
// in a folder nobody may write (immutable) for an installed one.

#include "app/appfolder.h"
#include "support/testenv.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Outcome of one run. A default Run (exit -1, empty text) means the process timed out or did not
// exit normally.
struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

Run run(const QString& program, const QStringList& args, const QString& workDir, int timeoutMs = 20000) {
    QProcess p;
    p.setWorkingDirectory(workDir);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A collector started by mistake would stay headless and be seen.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    p.setProcessEnvironment(env);
    p.start(program, args);
    // On timeout the process is killed and a default Run returned, so tests comparing exit codes
    // fail instead of hanging.
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    // A crash gives -1, which no expected exit code equals.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromLocal8Bit(p.readAllStandardOutput()),
            QString::fromLocal8Bit(p.readAllStandardError())};
}

// Everything below folder, as relative paths.
QStringList tree(const QString& folder) {
    // Recurses into folders but does not follow symlinked folders, giving names like
    // "data/tevrin.db". An empty or missing folder yields an empty list, which is what the tests
    // compare against.
    QStringList found;
    QDir dir(folder);
    for (const QFileInfo& entry :
         dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        found << entry.fileName();
        if (entry.isDir() && !entry.isSymLink())
            for (const QString& below : tree(entry.filePath()))
                found << entry.fileName() + QLatin1Char('/') + below;
    }
    return found;
}

// A copy of the built program alone in folder.
QString copyProgram(const QString& folder) {
    // Returns an empty string when the copy fails, for instance when the target already exists;
    // callers check this with QVERIFY.
    const QString copy = folder + QStringLiteral("/tevrin-cloud-parser");
    if (!QFile::copy(TestEnv::programPath(), copy))
        return {};
    // Owner execute is added so the copy can be started whatever permissions it came out with.
    QFile::setPermissions(copy, QFile::permissions(copy) | QFile::ExeOwner);
    return copy;
}

// Three ways to ask for help. Each is split on spaces into separate arguments, so "status --help"
// becomes two.
const QStringList kCommandLines = {QStringLiteral("--help"), QStringLiteral("-h"),
                                   QStringLiteral("status --help")};

} // namespace

// Runs a private copy of the program from a temporary folder, with a separate working folder. Each
// test checks both what the program prints and that nothing appears on disk.
class TestCommandLine : public QObject {
    Q_OBJECT
private slots:
    void mistypedCommandLineIsRefusedAndChangesNothing_data();
    void mistypedCommandLineIsRefusedAndChangesNothing();
    void helpListsEveryCommandOnALineOfItsOwn();
    void defaultFolderFollowsWhereTheProgramLives_data();
    void defaultFolderFollowsWhereTheProgramLives();
    void programInAWritableFolderKeepsItsFolder();
    void programInAFolderNobodyMayWriteUsesTheSystemFolder();
};

void TestCommandLine::mistypedCommandLineIsRefusedAndChangesNothing_data() {
    // Each row gives the arguments as typed and a text that the error output must contain.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("why");
    // "DIR" stands for a folder that does not exist yet: it must not be made.
    QTest::newRow("typo of status") << QStringList{"stauts"} << "unknown command: stauts";
    QTest::newRow("help as a word") << QStringList{"help"} << "unknown command: help";
    QTest::newRow("unknown option") << QStringList{"--bogus"} << "unknown option: --bogus";
    QTest::newRow("unknown option after headless")
        << QStringList{"--headless", "--bogus"} << "unknown option: --bogus";
    QTest::newRow("typo before headless") << QStringList{"stauts", "--headless"} << "unknown command: stauts";
    QTest::newRow("typo after headless") << QStringList{"--headless", "stauts"} << "unknown command: stauts";
    QTest::newRow("typo with a folder")
        << QStringList{"--app-dir", "DIR", "stauts"} << "unknown command: stauts";
    QTest::newRow("typo before the folder")
        << QStringList{"stauts", "--app-dir", "DIR"} << "unknown command: stauts";
    // --help does not win over a typo: wherever it stands, a bad command still makes the whole
    // line refused.
    QTest::newRow("help before a typo") << QStringList{"--help", "stauts"} << "unknown command: stauts";
    QTest::newRow("typo before help") << QStringList{"stauts", "--help"} << "unknown command: stauts";
    QTest::newRow("typo after a window option")
        << QStringList{"-platform", "offscreen", "stauts"} << "unknown command: stauts";
    // A single dash is not accepted as shorthand for a double-dash option.
    QTest::newRow("single-dash typo") << QStringList{"-headless"} << "unknown option: -headless";
    QTest::newRow("folder without its value") << QStringList{"--app-dir"} << "--app-dir needs a folder";
    // "--app-dir=" with nothing after the sign counts the same as no value at all.
    QTest::newRow("empty folder") << QStringList{"--app-dir="} << "--app-dir needs a folder";
    QTest::newRow("window option without its value") << QStringList{"-platform"} << "-platform needs a value";
    // --headless starts the collector, so it cannot be combined with a command.
    QTest::newRow("headless with a command")
        << QStringList{"--headless", "status"} << "--headless runs the collector";
    QTest::newRow("window option with a command")
        << QStringList{"-platform", "offscreen", "status"} << "-platform is an option of the window";
    QTest::newRow("headless as an argument of status")
        << QStringList{"status", "--headless"} << "unknown status argument: --headless";
    QTest::newRow("unknown argument of status")
        << QStringList{"status", "--jsno"} << "unknown status argument: --jsno";
    QTest::newRow("unknown argument of resend")
        << QStringList{"--app-dir", "DIR", "resend", "--all"} << "unknown resend argument: --all";
}

void TestCommandLine::mistypedCommandLineIsRefusedAndChangesNothing() {
    QFETCH(QStringList, args);
    QFETCH(QString, why);
    // The program's folder is its default application folder here (writable,
    // no system folder): a collector started by the typo would build its
    // database there.
    QTemporaryDir programDir, workDir, parent;
    const QString program = copyProgram(programDir.path());
    QVERIFY(!program.isEmpty());
    const QString named = parent.filePath(QStringLiteral("app"));
    // Only an argument that is exactly DIR is replaced, and only by a path inside parent that does
    // not exist yet. parent must still be empty afterwards.
    args.replaceInStrings(QRegularExpression(QStringLiteral("^DIR$")), named);

    const Run r = run(program, args, workDir.path());
    // Every refused line must exit with code 2, with the usage text on stderr and nothing on
    // stdout.
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(why), qPrintable(r.err));
    QVERIFY2(r.err.contains(QLatin1String("Usage: tevrin-cloud-parser")), qPrintable(r.err));
    QVERIFY2(r.out.isEmpty(), qPrintable(r.out));
    // The program folder must still hold only the copy, and the working and parent folders must
    // stay empty: no database, log or named folder may be created.
    QCOMPARE(tree(programDir.path()), QStringList{QStringLiteral("tevrin-cloud-parser")});
    QCOMPARE(tree(workDir.path()), QStringList());
    QCOMPARE(tree(parent.path()), QStringList());
}

void TestCommandLine::helpListsEveryCommandOnALineOfItsOwn() {
    QTemporaryDir programDir, workDir;
    const QString program = copyProgram(programDir.path());
    QVERIFY(!program.isEmpty());
    for (const QString& line : kCommandLines) {
        // Every help form must succeed with exit 0 and print nothing on stderr.
        const Run r = run(program, line.split(QLatin1Char(' ')), workDir.path());
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
        const QStringList lines = r.out.split(QLatin1Char('\n'));
        for (const char* synopsis :
             {"status [--json] [--since YYYY-MM-DD]", "config show", "config set KEY=VALUE ...",
              "resend [--since YYYY-MM-DD]", "import FILE --source pabx|device [--dry-run]", "mail-test",
              "diagnose [--out FILE]", "--app-dir DIR", "--headless", "--version"}) {
            // One line each: the synopsis, then a few words saying what it does.
            const QStringList hits = lines.filter(QRegularExpression(
                QStringLiteral("^  %1 +\\S").arg(QRegularExpression::escape(QLatin1String(synopsis)))));
            // The synopsis is escaped because it holds [, ], | and "." characters. Requiring
            // exactly one hit fails both when the synopsis is missing and when it is listed twice.
            // For example, "  mail-test   Sends a test mail" matches, while "  mail-test" with
            // nothing after it does not.
            QVERIFY2(hits.size() == 1, qPrintable(QLatin1String(synopsis) + QLatin1Char('\n') + r.out));
        }
        // The help text must also name the system default folder.
        QVERIFY(r.out.contains(QLatin1String(AppFolder::SystemDefault)));
    }
    QCOMPARE(tree(programDir.path()), QStringList{QStringLiteral("tevrin-cloud-parser")});
    QCOMPARE(tree(workDir.path()), QStringList());
}

void TestCommandLine::defaultFolderFollowsWhereTheProgramLives_data() {
    QTest::addColumn<QString>("programFolder");
    // writable is the answer the probe gives for any folder it is asked about in that row.
    QTest::addColumn<bool>("writable");
    QTest::addColumn<QString>("expected");
    const QString system = QString::fromLatin1(AppFolder::SystemDefault);
    QTest::newRow("package, run by root") << "/usr/bin" << true << system;
    QTest::newRow("package, run by a user") << "/usr/bin" << false << system;
    QTest::newRow("copied by hand, run by root") << "/usr/local/bin" << true << system;
    QTest::newRow("sbin") << "/sbin" << true << system;
    QTest::newRow("the root folder") << "/" << true << system;
    // Under /usr, /sbin or at the root, the system folder is chosen even when the program folder
    // is writable. Elsewhere, the program folder is kept only if it is writable: /opt/tevrin gives
    // itself when writable and the system folder when not.
    QTest::newRow("a build") << "/home/site/tevrin/build/bin" << true << "/home/site/tevrin/build/bin";
    QTest::newRow("unpacked in opt") << "/opt/tevrin" << true << "/opt/tevrin";
    QTest::newRow("unpacked in opt, read-only") << "/opt/tevrin" << false << system;
    // /usrdata is not /usr: the expected result treats "usr" as a whole path component, not a
    // string prefix, so this folder is kept.
    QTest::newRow("only a name like usr") << "/usrdata/bin" << true << "/usrdata/bin";
}

void TestCommandLine::defaultFolderFollowsWhereTheProgramLives() {
    QFETCH(QString, programFolder);
    QFETCH(bool, writable);
    QFETCH(QString, expected);
    // defaultFor takes the writability check as a function, so these cases run without touching
    // the disk. The lambda ignores the path and returns the row's answer.
    QCOMPARE(AppFolder::defaultFor(programFolder, [&](const QString&) { return writable; }), expected);
}

void TestCommandLine::programInAWritableFolderKeepsItsFolder() {
    QTemporaryDir programDir, workDir;
    const QString program = copyProgram(programDir.path());
    QVERIFY(!program.isEmpty());
    // canonicalPath resolves symlinks in the temporary path, and the trailing slash matches the
    // form the program is expected to print.
    const QString folder = QDir(programDir.path()).canonicalPath() + QLatin1Char('/');
    const Run r = run(program, {QStringLiteral("status"), QStringLiteral("--json")}, workDir.path());
    // Exit 6 is what status gives when the folder has no database. The JSON is still printed and
    // must name the program's own folder.
    QCOMPARE(r.exitCode, 6);
    QVERIFY2(r.err.contains(QStringLiteral("no database in %1data/").arg(folder)), qPrintable(r.err));
    QCOMPARE(QJsonDocument::fromJson(r.out.toUtf8()).object().value(QStringLiteral("appDir")).toString(),
             folder);
}

// The copy's folder is made immutable (root may write anywhere else), and a
// mount namespace of its own puts an empty /var/lib under the program, so the
// machine's own folders stay as they are.
void TestCommandLine::programInAFolderNobodyMayWriteUsesTheSystemFolder() {
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    const QString chattr = QStandardPaths::findExecutable(QStringLiteral("chattr"));
    if (unshare.isEmpty() || chattr.isEmpty())
        QSKIP("unshare or chattr is not installed");
    // unshare -m true checks that a mount namespace can be made at all before anything is changed.
    if (run(unshare, {QStringLiteral("-m"), QStringLiteral("true")}, QDir::tempPath()).exitCode != 0)
        QSKIP("no mount namespace can be made here (not root, or no CAP_SYS_ADMIN)");
    QTemporaryDir programDir, results;
    const QString program = copyProgram(programDir.path());
    QVERIFY(!program.isEmpty());
    // An immutable folder cannot be written even by root, who may otherwise write anywhere.
    if (run(chattr, {QStringLiteral("+i"), programDir.path()}, QDir::tempPath()).exitCode != 0)
        QSKIP("the temporary folder's file system cannot make a folder immutable");
    // Declared after programDir, so it is destroyed first: the flag is removed before
    // QTemporaryDir tries to delete the folder. This also happens when a QVERIFY returns early.
    struct Unfreeze {
        QString chattr, folder;
        ~Unfreeze() { QProcess::execute(chattr, {QStringLiteral("-i"), folder}); }
    } unfreeze{chattr, programDir.path()};
    QFile probe(programDir.filePath(QStringLiteral("probe")));
    // Confirms the flag took effect before the program is run.
    QVERIFY2(!probe.open(QIODevice::WriteOnly), "the immutable folder can still be written");

    // Run as sh -c SCRIPT sh PROG OUT, so $0 is sh and $1 and $2 are the program and the results
    // folder. Inside the private namespace a tmpfs hides the real /var/lib. The script prints each
    // step as key=value on stdout, waits up to 200 × 0.1 s = 20 s for a non-empty status.json,
    // then stops the collector with SIGTERM.
    const QString script = QStringLiteral(R"sh(
        set -u
        prog="$1"; out="$2"; state=/var/lib/tevrin-cloud-parser
        mount -t tmpfs -o mode=0755 tevrin-test /var/lib || exit 90
        "$prog" status --json >"$out/before.out" 2>"$out/before.err"; echo "before=$?"
        [ -e "$state" ] && echo "made-by-status"
        "$prog" --headless >"$out/collector.log" 2>&1 &
        pid=$!
        for i in $(seq 200); do [ -s "$state/status.json" ] && break; sleep 0.1; done
        "$prog" status --json >"$out/status.out" 2>"$out/status.err"; echo "status=$?"
        "$prog" config show >/dev/null 2>"$out/config.err"; echo "config=$?"
        echo "mode=$(stat -c %a "$state")"
        kill -TERM $pid; wait $pid; echo "collector=$?"
    )sh");
    // The 60 s timeout covers the 20 s wait plus starting and stopping the collector.
    const Run r = run(unshare,
                      {QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"), script,
                       QStringLiteral("sh"), program, results.path()},
                      QDir::tempPath(), 60000);
    // The collector's own output, added to failure messages so they show what it printed.
    const QString collectorLog = [&] {
        QFile f(results.filePath(QStringLiteral("collector.log")));
        return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString();
    }();
    // Exit 0 means the script reached its last echo; exit 90 means the tmpfs could not be mounted.
    QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err + collectorLog));
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);

    // Before any collector ran: status names the system folder and makes nothing.
    QVERIFY2(lines.contains(QStringLiteral("before=6")), qPrintable(r.out));
    QVERIFY2(!lines.contains(QStringLiteral("made-by-status")), qPrintable(r.out));
    QFile before(results.filePath(QStringLiteral("before.err")));
    QVERIFY(before.open(QIODevice::ReadOnly));
    QVERIFY(before.readAll().contains("no database in /var/lib/tevrin-cloud-parser/data/"));
    QFile beforeJson(results.filePath(QStringLiteral("before.out")));
    QVERIFY(beforeJson.open(QIODevice::ReadOnly));
    QCOMPARE(
        QJsonDocument::fromJson(beforeJson.readAll()).object().value(QStringLiteral("appDir")).toString(),
        QStringLiteral("/var/lib/tevrin-cloud-parser/"));

    // The collector, status and config agree on the folder with no option given.
    QVERIFY2(lines.contains(QStringLiteral("collector=0")), qPrintable(r.out + collectorLog));
    QVERIFY2(lines.contains(QStringLiteral("config=0")), qPrintable(r.out));
    // The collector must create the state folder with mode 700, accessible to the owner only.
    QVERIFY2(lines.contains(QStringLiteral("mode=700")), qPrintable(r.out));
    // Either 0 or 1 is accepted from status here; the folder and the running flag are checked in
    // its JSON instead.
    QVERIFY2(lines.contains(QStringLiteral("status=0")) || lines.contains(QStringLiteral("status=1")),
             qPrintable(r.out));
    QFile status(results.filePath(QStringLiteral("status.out")));
    QVERIFY(status.open(QIODevice::ReadOnly));
    const QJsonObject state = QJsonDocument::fromJson(status.readAll()).object();
    QCOMPARE(state.value(QStringLiteral("appDir")).toString(),
             QStringLiteral("/var/lib/tevrin-cloud-parser/"));
    // The collector must be reported as running, since the status call comes before the kill.
    QVERIFY2(state.value(QStringLiteral("collector")).toObject().value(QStringLiteral("running")).toBool(),
             qPrintable(QJsonDocument(state).toJson()));

    // Nothing beside the program.
    QCOMPARE(tree(programDir.path()), QStringList{QStringLiteral("tevrin-cloud-parser")});
}

// Runs the test slots with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
