// What a site installs: the systemd units as systemd-analyze reads them, and
// the Debian package CPack builds from this build folder, inspected, unpacked
// and installed and removed by dpkg in a throwaway root. Each check is
// skipped where its tool is missing.

#include "support/testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Result of one child process: its exit code (-1 when it crashed, timed out or never ran) and its
// standard output and error, decoded with the local 8-bit codec.
struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs a program to completion and collects its output. Input, if any, is written before the write
// channel closes. On timeout (120 s by default) the process is killed and a default Run comes back
// with exitCode -1 and empty text, so a check for exit code 0 fails instead of hanging.
Run run(const QString& program, const QStringList& args, const QString& workDir = {}, int timeoutMs = 120000,
        const QByteArray& input = {}) {
    QProcess p;
    // An empty workDir keeps the test's own working directory.
    if (!workDir.isEmpty())
        p.setWorkingDirectory(workDir);
    p.start(program, args);
    if (!input.isEmpty()) {
        p.write(input);
    }
    // The channel is closed even when nothing was written, so a child that reads stdin sees end of
    // input and does not wait for more.
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        // After kill, the process is waited for again so it is reaped before the QProcess goes out
        // of scope.
        p.waitForFinished();
        return {};
    }
    // A crash counts as -1, so a crashing program can never pass a check for zero. Both streams
    // are read only after the process has finished, and QProcess buffers them until then.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromLocal8Bit(p.readAllStandardOutput()),
            QString::fromLocal8Bit(p.readAllStandardError())};
}

// Both units are read straight from the source tree's deploy folder, not from installed copies:
// the templated instance unit here, and the unit with a fixed folder below.
const QString kUnit = QStringLiteral(TEVRIN_SOURCE_DIR "/deploy/tevrin-cloud-parser@.service");
const QString kDefaultUnit = QStringLiteral(TEVRIN_SOURCE_DIR "/deploy/tevrin-cloud-parser.service");

// A missing or unreadable file gives an empty string, so later contains checks fail instead of
// crashing.
QString readText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The settings of a unit's [Service] section, comments left out.
QStringList serviceLines(const QString& unitText) {
    // Both headers are matched with their surrounding newlines, so each must stand alone on its
    // own line. For example, "\n[Service]\nType=notify\n# c\n\n[Install]\n" yields just
    // "Type=notify": the header, the comment and the empty pieces are filtered out below.
    const qsizetype start = unitText.indexOf(QLatin1String("\n[Service]\n"));
    const qsizetype end = unitText.indexOf(QLatin1String("\n[Install]\n"));
    QStringList lines;
    for (const QString& line : unitText.mid(start, end - start).split(QLatin1Char('\n')))
        if (!line.isEmpty() && !line.startsWith(QLatin1Char('#')) && !line.startsWith(QLatin1Char('[')))
            lines << line;
    return lines;
}

// A copy of a unit that runs the program of this build (systemd checks that
// the command exists), under the name it gets on a machine.
QString unitCopy(const QTemporaryDir& dir, const QString& unit, const QString& name) {
    // Only the exact ExecStart prefix is rewritten, so the arguments after it, such as --headless
    // --app-dir %f, stay as the unit has them.
    QString text = readText(unit);
    text.replace(QStringLiteral("ExecStart=/usr/bin/tevrin-cloud-parser"),
                 QStringLiteral("ExecStart=") + TestEnv::programPath());
    // The file gets a name as it would on a machine, because systemd derives %f from the instance
    // part of the name. An empty path comes back when the copy cannot be written.
    const QString path = dir.filePath(name);
    QFile copy(path);
    if (!copy.open(QIODevice::WriteOnly))
        return {};
    copy.write(text.toUtf8());
    return path;
}

} // namespace

// package() builds the package at most once per run and shares it among the three package tests.
// The two unit tests need no package.
class TestDeploy : public QObject {
    Q_OBJECT
private slots:
    void unitOfAnInstanceVerifiesCleanWithAnAbsoluteFolder();
    void unitsAreSandboxedAndDifferOnlyInTheirFolder();
    void packageHoldsTheProgramToolsUnitAndDocsAndStartsNothing();
    void removingThePackageDisablesTheCollectorsServices();
    void removalScriptsStopAndDisableEveryServiceWithSystemdRunning();

private:
    // The package CPack builds from this build folder, built once; empty
    // (with the reason in m_packageMissing) where the tools are missing.
    QString package();
    // Lives as long as the test object, so the built .deb stays on disk for every test that uses
    // it.
    QTemporaryDir m_packageDir;
    QString m_package;
    // Set when no package could be made. The words "not installed" in it tell the callers to skip
    // instead of fail.
    QString m_packageMissing;
};

// Checks the instance unit's key settings as text, then has systemd-analyze verify both units. The
// instance copy is named for var-lib-tevrin, so %f resolves to an absolute folder.
void TestDeploy::unitOfAnInstanceVerifiesCleanWithAnAbsoluteFolder() {
    const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    // QSKIP returns from the test function, so nothing below runs without the tool.
    if (analyze.isEmpty())
        QSKIP("systemd-analyze is not installed");
    const QString text = readText(kUnit);
    QVERIFY(text.contains(QStringLiteral("ExecStart=/usr/bin/tevrin-cloud-parser --headless --app-dir %f")));
    QVERIFY(text.contains(QStringLiteral("\nType=notify\n")));
    QVERIFY(text.contains(QStringLiteral("\nWatchdogSec=60\n")));
    QVERIFY(text.contains(QStringLiteral("\nReadWritePaths=%f\n")));
    // The fixed unit writes the default folder out instead of using %f.
    QVERIFY(readText(kDefaultUnit)
                .contains(QStringLiteral("ExecStart=/usr/bin/tevrin-cloud-parser --headless --app-dir "
                                         "/var/lib/tevrin-cloud-parser\n")));
    QTemporaryDir dir;
    // A copy that could not be written shows up as an empty path and fails the check that follows.
    for (const QString& instance :
         {unitCopy(dir, kUnit, QStringLiteral("tevrin-cloud-parser@var-lib-tevrin.service")),
          unitCopy(dir, kDefaultUnit, QStringLiteral("tevrin-cloud-parser.service"))}) {
        QVERIFY(!instance.isEmpty());
        // --man=no stops verify from looking up the man pages named in Documentation= lines.
        const Run verify = run(analyze, {QStringLiteral("verify"), QStringLiteral("--man=no"), instance});
        QVERIFY2(verify.exitCode == 0, qPrintable(verify.err));
        // Clean: not a single remark (a relative folder would say "path is not absolute").
        QVERIFY2(verify.err.trimmed().isEmpty() && verify.out.trimmed().isEmpty(),
                 qPrintable(instance + QLatin1Char('\n') + verify.out + verify.err));
    }
}

// First compares the two [Service] sections as text with the instance folder filled in. Then,
// where systemd-analyze exists, it rates each unit's exposure offline.
void TestDeploy::unitsAreSandboxedAndDifferOnlyInTheirFolder() {
    // The same sandbox for both: only the folder's own lines differ.
    QStringList instance = serviceLines(readText(kUnit));
    QStringList fixed = serviceLines(readText(kDefaultUnit));
    // A count above twenty guards against serviceLines finding an empty or cut-short section,
    // which would let the comparison below pass with nothing in it.
    QVERIFY(instance.size() > 20);
    // Substituting the default folder makes each instance line read as the fixed unit's line
    // would. For example, "ReadWritePaths=%f" becomes
    // "ReadWritePaths=/var/lib/tevrin-cloud-parser".
    for (QString& line : instance)
        line.replace(QStringLiteral("%f"), QStringLiteral("/var/lib/tevrin-cloud-parser"));
    // Only the fixed unit declares a state directory, so its two lines are dropped first. QCOMPARE
    // then demands the same lines in the same order.
    fixed.removeAll(QStringLiteral("StateDirectory=tevrin-cloud-parser"));
    fixed.removeAll(QStringLiteral("StateDirectoryMode=0700"));
    QCOMPARE(fixed, instance);
    // Each sandbox setting must appear as a whole line. Checking the instance unit covers the
    // fixed one too, since the two were just found equal.
    for (const char* line :
         {"ProtectSystem=strict", "ProtectHome=yes", "PrivateTmp=yes", "NoNewPrivileges=yes",
          "CapabilityBoundingSet=", "DevicePolicy=closed", "DeviceAllow=char-ttyS rw",
          "DeviceAllow=char-ttyUSB rw", "DeviceAllow=char-ttyACM rw", "SupplementaryGroups=dialout",
          "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX AF_NETLINK", "SystemCallFilter=@system-service",
          "UMask=0077"})
        QVERIFY2(instance.contains(QLatin1String(line)), line);

    const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    if (analyze.isEmpty())
        QSKIP("systemd-analyze is not installed");
    QTemporaryDir dir;
    for (const QString& unit :
         {unitCopy(dir, kUnit, QStringLiteral("tevrin-cloud-parser@var-lib-tevrin.service")),
          unitCopy(dir, kDefaultUnit, QStringLiteral("tevrin-cloud-parser.service"))}) {
        // --offline=yes rates the unit file itself rather than a loaded unit, so no running
        // systemd is needed.
        const Run score = run(analyze, {QStringLiteral("security"), QStringLiteral("--offline=yes"),
                                        QStringLiteral("--no-pager"), unit});
        // Captures a score with one decimal. For example, "Overall exposure level for x.service:
        // 2.1" gives "2.1", which is below the bound of 5.0 and passes.
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("Overall exposure level for \\S+: (\\d+\\.\\d)"))
                .match(score.out);
        // Output without such a line leads to a skip rather than a failure.
        if (!m.hasMatch())
            QSKIP("this systemd-analyze cannot rate a unit file offline");
        // Logs each score, so a passing run still shows it.
        qInfo().noquote() << QFileInfo(unit).fileName() << "exposure" << m.captured(1);
        QVERIFY2(m.captured(1).toDouble() < 5.0, qPrintable(score.out));
    }
}

// Builds on the first call and remembers the outcome either way. Later calls return the cached
// path, or an empty string while m_packageMissing holds the reason, without running CPack again.
QString TestDeploy::package() {
    if (!m_package.isEmpty() || !m_packageMissing.isEmpty())
        return m_package;
    const QString cpack = QStandardPaths::findExecutable(QStringLiteral("cpack"));
    const QString dpkgDeb = QStandardPaths::findExecutable(QStringLiteral("dpkg-deb"));
    const QString shlibdeps = QStandardPaths::findExecutable(QStringLiteral("dpkg-shlibdeps"));
    // All three tools must be present. The reason given for a missing tool contains "not
    // installed", which makes the callers skip.
    if (cpack.isEmpty() || dpkgDeb.isEmpty() || shlibdeps.isEmpty()) {
        m_packageMissing = QStringLiteral("cpack, dpkg-deb or dpkg-shlibdeps (dpkg-dev) is not installed");
        return {};
    }
    // CPack runs in the build folder with its generated config, and -B puts the .deb into
    // m_packageDir.
    const Run pack = run(cpack,
                         {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("--config"),
                          QStringLiteral(TEVRIN_BINARY_DIR "/CPackConfig.cmake"), QStringLiteral("-B"),
                          m_packageDir.path()},
                         QStringLiteral(TEVRIN_BINARY_DIR));
    const QStringList debs = QDir(m_packageDir.path()).entryList({QStringLiteral("*.deb")}, QDir::Files);
    // Exactly one .deb must result. None or several counts as a failure, recorded with CPack's
    // output, so the tests fail with it instead of skipping.
    if (pack.exitCode != 0 || debs.size() != 1) {
        m_packageMissing = QStringLiteral("cpack failed:\n") + pack.out + pack.err;
        return {};
    }
    m_package = m_packageDir.filePath(debs.first());
    return m_package;
}

void TestDeploy::packageHoldsTheProgramToolsUnitAndDocsAndStartsNothing() {
    const QString deb = package();
    // Only a missing tool skips. A failed build falls through to the check below and fails,
    // showing CPack's output.
    if (deb.isEmpty() && m_packageMissing.contains(QLatin1String("not installed")))
        QSKIP(qPrintable(m_packageMissing));
    QVERIFY2(!deb.isEmpty(), qPrintable(m_packageMissing));
    const QString dpkgDeb = QStandardPaths::findExecutable(QStringLiteral("dpkg-deb"));

    const Run list = run(dpkgDeb, {QStringLiteral("--contents"), deb});
    QCOMPARE(list.exitCode, 0);
    // Each path is matched together with its trailing newline, so "./usr/bin/tevrin-cloud-parser"
    // cannot match inside a longer name such as "./usr/bin/tevrin-cloud-parser-x".
    for (const char* path :
         {"./usr/bin/tevrin-cloud-parser", "./usr/bin/tevrin-qxd-simulator", "./usr/bin/tevrin-pabx-feed",
          "./usr/bin/tevrin-platform-server", "./lib/systemd/system/tevrin-cloud-parser@.service",
          "./usr/share/doc/tevrin-cloud-parser/README.md",
          "./usr/share/doc/tevrin-cloud-parser/tevrin.ini.example"})
        QVERIFY2(list.out.contains(QLatin1String(path) + QLatin1Char('\n')),
                 qPrintable(path + ("\n" + list.out)));

    // Debian's own dependencies, found from the libraries the programs use.
    const Run depends = run(dpkgDeb, {QStringLiteral("--field"), deb, QStringLiteral("Depends")});
    // These are substring matches, so an entry followed by a version constraint still counts.
    for (const char* package : {"libqt6core6", "libqt6network6", "libsystemd0", "libqt6sql6-sqlite"})
        QVERIFY2(depends.out.contains(QLatin1String(package)), qPrintable(depends.out));
    for (const char* path :
         {"./lib/systemd/system/tevrin-cloud-parser.service", "./usr/share/doc/tevrin-cloud-parser/copyright",
          "./usr/share/doc/tevrin-cloud-parser/changelog.gz"})
        QVERIFY2(list.out.contains(QLatin1String(path) + QLatin1Char('\n')),
                 qPrintable(path + ("\n" + list.out)));
    // Modes and owners: programs 0755, everything else 0644, all root's.
    for (const QString& line : list.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // simplified() collapses runs of spaces. That makes fields[0] the mode, fields[1] the
        // owner/group and the last field the path, out of at least six fields: mode, owner, size,
        // date, time and path.
        const QStringList fields = line.simplified().split(QLatin1Char(' '));
        QVERIFY2(fields.size() >= 6, qPrintable(line));
        const QString mode = fields[0], owner = fields[1], path = fields.last();
        QCOMPARE(owner, QStringLiteral("root/root"));
        // Directories must be drwxr-xr-x, files under ./usr/bin/ must be executable by all, and
        // every other file must be writable by its owner only.
        if (mode.startsWith(QLatin1Char('d')))
            QVERIFY2(mode == QLatin1String("drwxr-xr-x"), qPrintable(line));
        else if (path.startsWith(QLatin1String("./usr/bin/")))
            QVERIFY2(mode == QLatin1String("-rwxr-xr-x"), qPrintable(line));
        else
            QVERIFY2(mode == QLatin1String("-rw-r--r--"), qPrintable(line));
    }

    // A real description: the summary, then paragraphs of indented lines.
    const QString description =
        run(dpkgDeb, {QStringLiteral("--field"), deb, QStringLiteral("Description")}).out;
    // After trimming, the first line is the summary. Every later line must start with a space and
    // fit in 80 columns, and a line " ." marks a paragraph break, so at least one break must
    // exist.
    const QStringList descriptionLines = description.trimmed().split(QLatin1Char('\n'));
    QVERIFY2(descriptionLines.size() >= 8, qPrintable(description));
    QVERIFY2(descriptionLines.contains(QStringLiteral(" .")), qPrintable(description));
    for (const QString& line : descriptionLines.mid(1))
        QVERIFY2(line.startsWith(QLatin1Char(' ')) && line.size() <= 80, qPrintable(line));

    // Maintainer scripts: none at installation (it starts and enables
    // nothing); at removal, stop and disable the collector's services.
    QTemporaryDir control;
    // --control extracts the maintainer scripts into a fresh folder. A missing preinst or postinst
    // there means installing runs nothing.
    QCOMPARE(run(dpkgDeb, {QStringLiteral("--control"), deb, control.path()}).exitCode, 0);
    for (const char* script : {"preinst", "postinst"})
        QVERIFY2(!QFile::exists(control.filePath(QLatin1String(script))), script);
    for (const char* script : {"prerm", "postrm"}) {
        const QString path = control.filePath(QLatin1String(script));
        QVERIFY2(QFile::exists(path), script);
        // All three execute bits must be set, not just the owner's.
        QCOMPARE(QFile::permissions(path) & (QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther),
                 QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
        // sh -n parses the script without running it, so it catches syntax errors only.
        QCOMPARE(run(QStringLiteral("/bin/sh"), {QStringLiteral("-n"), path}).exitCode, 0);
        const QString text = readText(path);
        QVERIFY(text.startsWith(QLatin1String("#!/bin/sh\n")));
        // systemctl only where it exists, and only with systemd running.
        QVERIFY2(text.contains(QLatin1String("command -v systemctl")), script);
        QVERIFY2(text.contains(QLatin1String("[ -d /run/systemd/system ]")), script);
    }

    // The copyright file in Debian's machine-readable form.
    QTemporaryDir root;
    QCOMPARE(run(dpkgDeb, {QStringLiteral("-x"), deb, root.path()}).exitCode, 0);
    const QString doc = root.filePath(QStringLiteral("usr/share/doc/tevrin-cloud-parser/"));
    const QString copyright = readText(doc + QStringLiteral("copyright"));
    // The very first line must be the format line, word for word.
    QVERIFY(copyright.startsWith(
        QLatin1String("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n")));
    for (const char* field :
         {"\nUpstream-Name: tevrin-cloud-parser\n", "\n\nFiles: *\n", "\nCopyright: ", "\nLicense: "})
        QVERIFY2(copyright.contains(QLatin1String(field)), field);
    // The changelog, compressed as Debian keeps it; its newest entry is this version.
    const QString version =
        run(dpkgDeb, {QStringLiteral("--field"), deb, QStringLiteral("Version")}).out.trimmed();
    QVERIFY(!version.isEmpty());
    const Run changelog =
        run(QStringLiteral("gzip"), {QStringLiteral("-dc"), doc + QStringLiteral("changelog.gz")});
    QCOMPARE(changelog.exitCode, 0);
    // The newest entry comes first, so the decompressed text must open with the package name
    // followed by this version in parentheses.
    QVERIFY2(changelog.out.startsWith(QStringLiteral("tevrin-cloud-parser (%1) ").arg(version)),
             qPrintable(changelog.out.left(200)));
    // "\n -- " starts an entry's closing line.
    QVERIFY(changelog.out.contains(QLatin1String("\n -- ")));

    // Unpacked into a throwaway root, the program tells the package's version.
    const Run program =
        run(root.filePath(QStringLiteral("usr/bin/tevrin-cloud-parser")), {QStringLiteral("--version")});
    QCOMPARE(program.exitCode, 0);
    // The output must be exactly the name, a space, the version and a newline.
    QCOMPARE(program.out, QStringLiteral("tevrin-cloud-parser ") + version + QLatin1Char('\n'));
}

// dpkg itself installs the package into a throwaway root and removes it
// again, running the maintainer scripts there (without chroot, so they see
// DPKG_ROOT and leave the machine's systemd alone): every enabled link of the
// collector's units goes, other units' links and the application folder stay.
void TestDeploy::removingThePackageDisablesTheCollectorsServices() {
    const QString deb = package();
    if (deb.isEmpty() && m_packageMissing.contains(QLatin1String("not installed")))
        QSKIP(qPrintable(m_packageMissing));
    QVERIFY2(!deb.isEmpty(), qPrintable(m_packageMissing));
    const QString dpkg = QStandardPaths::findExecutable(QStringLiteral("dpkg"));
    if (dpkg.isEmpty())
        QSKIP("dpkg is not installed");
    QTemporaryDir root;
    QDir r(root.path());
    // dpkg needs its admin database inside the root: the info and updates folders plus an empty
    // status file.
    QVERIFY(r.mkpath(QStringLiteral("var/lib/dpkg/info")) &&
            r.mkpath(QStringLiteral("var/lib/dpkg/updates")));
    QFile status(r.filePath(QStringLiteral("var/lib/dpkg/status")));
    QVERIFY(status.open(QIODevice::WriteOnly));
    status.close();
    // --force-depends is needed because the empty root has none of the dependencies registered,
    // and --force-not-root lets an ordinary user run dpkg on it.
    const QStringList dpkgOptions{QStringLiteral("--root=") + root.path(),
                                  QStringLiteral("--log=") + r.filePath(QStringLiteral("dpkg.log")),
                                  QStringLiteral("--force-script-chrootless"),
                                  QStringLiteral("--force-depends"), QStringLiteral("--force-not-root")};
    const Run install = run(dpkg, dpkgOptions + QStringList{QStringLiteral("--install"), deb});
    // Only a failure that names the chrootless option skips; any other failed install fails the
    // test.
    if (install.exitCode != 0 && install.err.contains(QLatin1String("script-chrootless")))
        QSKIP("this dpkg cannot run maintainer scripts without chroot");
    QVERIFY2(install.exitCode == 0, qPrintable(install.out + install.err));
    QVERIFY(QFile::exists(r.filePath(QStringLiteral("lib/systemd/system/tevrin-cloud-parser@.service"))));

    // Enabled as a site does it; an instance name may hold escapes.
    const QStringList ours{
        QStringLiteral("multi-user.target.wants/tevrin-cloud-parser.service"),
        QStringLiteral("multi-user.target.wants/tevrin-cloud-parser@var-lib-tevrin.service"),
        QStringLiteral("multi-user.target.wants/tevrin-cloud-parser@srv-site\\x2d2.service"),
        QStringLiteral("default.target.wants/tevrin-cloud-parser@srv-site3.service")};
    const QStringList others{QStringLiteral("multi-user.target.wants/ssh.service"),
                             QStringLiteral("multi-user.target.wants/tevrin-cloud-parser-helper.service")};
    const QString units = r.filePath(QStringLiteral("etc/systemd/system/"));
    // Each link points at its unit under /lib/systemd/system. A templated name such as
    // tevrin-cloud-parser@srv-site3.service targets tevrin-cloud-parser@.service, while
    // ssh.service targets ssh.service.
    for (const QString& link : ours + others) {
        QVERIFY(QDir().mkpath(QFileInfo(units + link).path()));
        const QString name = QFileInfo(link).fileName();
        const QString target = QStringLiteral("/lib/systemd/system/") + name.section(QLatin1Char('@'), 0, 0) +
                               (name.contains(QLatin1Char('@')) ? QStringLiteral("@.service") : QString());
        QVERIFY(QFile::link(target, units + link));
    }
    // The application folder and its records must survive even a purge.
    QVERIFY(r.mkpath(QStringLiteral("var/lib/tevrin-cloud-parser/data")));
    QFile records(r.filePath(QStringLiteral("var/lib/tevrin-cloud-parser/data/tevrin.db")));
    QVERIFY(records.open(QIODevice::WriteOnly));
    records.write("call records");
    records.close();

    // --purge removes the package together with its configuration files, running prerm and postrm
    // inside the root.
    const Run remove = run(
        dpkg, dpkgOptions + QStringList{QStringLiteral("--purge"), QStringLiteral("tevrin-cloud-parser")});
    QVERIFY2(remove.exitCode == 0, qPrintable(remove.out + remove.err));
    QVERIFY(!QFile::exists(r.filePath(QStringLiteral("lib/systemd/system/tevrin-cloud-parser@.service"))));
    QVERIFY(!QFile::exists(r.filePath(QStringLiteral("usr/bin/tevrin-cloud-parser"))));
    // isSymLink is used rather than exists because the absolute targets do not resolve inside the
    // throwaway root, so exists would report false even for a link that is still there.
    for (const QString& link : ours)
        QVERIFY2(!QFileInfo(units + link).isSymLink(), qPrintable(link));
    for (const QString& link : others)
        QVERIFY2(QFileInfo(units + link).isSymLink(), qPrintable(link));
    QVERIFY(QFile::exists(r.filePath(QStringLiteral("var/lib/tevrin-cloud-parser/data/tevrin.db"))));
}

// The same scripts on a machine where systemd runs: a mount namespace of
// their own gives them a /run that says so and an /etc/systemd/system with
// enabled links, and a stand-in systemctl writes down what it is asked.
// Every loaded or enabled service of the collector is stopped and disabled
// once, nothing else is touched, and an upgrade stops nothing.
void TestDeploy::removalScriptsStopAndDisableEveryServiceWithSystemdRunning() {
    const QString deb = package();
    if (deb.isEmpty() && m_packageMissing.contains(QLatin1String("not installed")))
        QSKIP(qPrintable(m_packageMissing));
    QVERIFY2(!deb.isEmpty(), qPrintable(m_packageMissing));
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    // Trying unshare -m with true shows whether a mount namespace can be made at all.
    if (unshare.isEmpty() || run(unshare, {QStringLiteral("-m"), QStringLiteral("true")}).exitCode != 0)
        QSKIP("no mount namespace can be made here (unshare missing, not root, or no CAP_SYS_ADMIN)");
    // The script below mounts over this folder, and mounting needs it to exist.
    if (!QFileInfo(QStringLiteral("/etc/systemd/system")).isDir())
        QSKIP("this machine has no /etc/systemd/system to cover");
    QTemporaryDir work;
    const QString control = work.filePath(QStringLiteral("control"));
    QCOMPARE(run(QStandardPaths::findExecutable(QStringLiteral("dpkg-deb")),
                 {QStringLiteral("--control"), deb, control})
                 .exitCode,
             0);
    // A systemctl script in its own folder, put first on PATH below, appends each call's arguments
    // to SYSTEMCTL_LOG. For list-units it prints two units: one instance that has failed and the
    // fixed unit, running.
    const QString fakeBin = work.filePath(QStringLiteral("bin"));
    QVERIFY(QDir().mkpath(fakeBin));
    QFile systemctl(fakeBin + QStringLiteral("/systemctl"));
    QVERIFY(systemctl.open(QIODevice::WriteOnly));
    systemctl.write("#!/bin/sh\n"
                    "echo \"$*\" >> \"$SYSTEMCTL_LOG\"\n"
                    "if [ \"$1\" = list-units ]; then\n"
                    "  printf '%s\\n' '\xe2\x97\x8f tevrin-cloud-parser@srv-site\\x2d2.service loaded failed "
                    "failed Tevrin'\n"
                    "  printf '%s\\n' '  tevrin-cloud-parser.service loaded active running Tevrin'\n"
                    "fi\n");
    systemctl.close();
    // Owner-only rights are enough, because the scripts run as the same user.
    QVERIFY(systemctl.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString log = work.filePath(QStringLiteral("systemctl.log"));

    // Inside the namespace, DPKG_ROOT is unset so the scripts act on the real paths. A tmpfs over
    // /run holding /run/systemd/system makes systemd look like it is running, and a tmpfs over
    // /etc/systemd/system hides the machine's links behind three made here. Marker lines in the
    // log separate the three script runs, and ls shows which links remain.
    const QString script = QStringLiteral(R"sh(
        set -eu
        control="$1"; export SYSTEMCTL_LOG="$2"; PATH="$3:$PATH"
        unset DPKG_ROOT || true
        mount -t tmpfs tevrin-test /run && mkdir -p /run/systemd/system
        mount -t tmpfs tevrin-test /etc/systemd/system
        wants=/etc/systemd/system/multi-user.target.wants
        mkdir "$wants"
        ln -s /lib/systemd/system/tevrin-cloud-parser@.service "$wants/tevrin-cloud-parser@var-lib-tevrin.service"
        ln -s /lib/systemd/system/tevrin-cloud-parser.service "$wants/tevrin-cloud-parser.service"
        ln -s /lib/systemd/system/ssh.service "$wants/ssh.service"
        sh "$control/prerm" upgrade
        echo "-- remove" >> "$SYSTEMCTL_LOG"
        sh "$control/prerm" remove
        echo "-- postrm" >> "$SYSTEMCTL_LOG"
        sh "$control/postrm" remove
        ls "$wants"
    )sh");
    // The words after the script become $0 ("sh"), then $1 the control folder, $2 the log path and
    // $3 the folder put on PATH.
    const Run r = run(unshare, {QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"), script,
                                QStringLiteral("sh"), control, log, fakeBin});
    QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
    // The collector's links are gone (the stand-in removes none: postrm did).
    QCOMPARE(r.out, QStringLiteral("ssh.service\n"));

    const QStringList calls = readText(log).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const qsizetype removeAt = calls.indexOf(QStringLiteral("-- remove"));
    const qsizetype postrmAt = calls.indexOf(QStringLiteral("-- postrm"));
    // The remove marker must be the log's first line, so prerm upgrade made no systemctl call at
    // all.
    QVERIFY2(removeAt == 0, qPrintable(calls.join(QLatin1Char('\n')))); // an upgrade asks nothing
    // The calls between the two markers belong to prerm remove. The first must be list-units, and
    // it is taken off before comparing.
    QStringList atRemove = calls.mid(removeAt + 1, postrmAt - removeAt - 1);
    QVERIFY2(!atRemove.isEmpty() && atRemove.takeFirst().startsWith(QLatin1String("list-units ")),
             qPrintable(calls.join(QLatin1Char('\n'))));
    // Three units, two from list-units and two from the enabled links, with
    // tevrin-cloud-parser.service in both. Each gets exactly one stop and one --no-reload disable,
    // which makes six calls.
    QStringList expected;
    for (const char* unit : {"tevrin-cloud-parser.service", "tevrin-cloud-parser@srv-site\\x2d2.service",
                             "tevrin-cloud-parser@var-lib-tevrin.service"})
        expected << QStringLiteral("stop ") + QLatin1String(unit)
                 << QStringLiteral("--no-reload disable ") + QLatin1String(unit);
    // Sorting both lists makes the order of the calls free while each call still has to appear
    // exactly as often as expected.
    atRemove.sort();
    expected.sort();
    QCOMPARE(atRemove, expected);
    // postrm remove must call daemon-reload somewhere after its marker.
    QVERIFY2(calls.mid(postrmAt + 1).contains(QStringLiteral("daemon-reload")),
             qPrintable(calls.join(QLatin1Char('\n'))));
}

// A core application is enough, since nothing here needs a GUI.
QTEST_GUILESS_MAIN(TestDeploy)
#include "tst_deploy.moc"
