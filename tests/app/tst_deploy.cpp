// What a site installs: the systemd unit as systemd-analyze reads it, and
// the Debian package CPack builds from this build folder, unpacked into a
// throwaway root. Each check is skipped where its tool is missing.

#include "support/testenv.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

Run run(const QString& program, const QStringList& args, const QString& workDir = {},
        int timeoutMs = 120000) {
    QProcess p;
    if (!workDir.isEmpty())
        p.setWorkingDirectory(workDir);
    p.start(program, args);
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromLocal8Bit(p.readAllStandardOutput()),
            QString::fromLocal8Bit(p.readAllStandardError())};
}

const QString kUnit = QStringLiteral(TEVRIN_SOURCE_DIR "/deploy/tevrin-cloud-parser@.service");

} // namespace

class TestDeploy : public QObject {
    Q_OBJECT
private slots:
    void unitOfAnInstanceVerifiesCleanWithAnAbsoluteFolder();
    void packageHoldsTheProgramToolsUnitAndDocsAndStartsNothing();
};

void TestDeploy::unitOfAnInstanceVerifiesCleanWithAnAbsoluteFolder() {
    const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    if (analyze.isEmpty())
        QSKIP("systemd-analyze is not installed");
    QFile unit(kUnit);
    QVERIFY(unit.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(unit.readAll());
    QVERIFY(text.contains(QStringLiteral("ExecStart=/usr/bin/tevrin-cloud-parser --headless --app-dir %f")));
    QVERIFY(text.contains(QStringLiteral("\nType=notify\n")));
    QVERIFY(text.contains(QStringLiteral("\nWatchdogSec=60\n")));
    QVERIFY(text.contains(QStringLiteral("\nReadWritePaths=%f\n")));
    // The program as this build made it (no package is installed here): systemd
    // checks that the command exists.
    text.replace(QStringLiteral("ExecStart=/usr/bin/tevrin-cloud-parser"),
                 QStringLiteral("ExecStart=") + TestEnv::programPath());
    QTemporaryDir dir;
    const QString instance = dir.filePath(QStringLiteral("tevrin-cloud-parser@var-lib-tevrin.service"));
    QFile copy(instance);
    QVERIFY(copy.open(QIODevice::WriteOnly));
    copy.write(text.toUtf8());
    copy.close();
    const Run verify = run(analyze, {QStringLiteral("verify"), QStringLiteral("--man=no"), instance});
    QVERIFY2(verify.exitCode == 0, qPrintable(verify.err));
    // Clean: not a single remark (a relative folder would say "path is not absolute").
    QVERIFY2(verify.err.trimmed().isEmpty() && verify.out.trimmed().isEmpty(),
             qPrintable(verify.out + verify.err));
}

void TestDeploy::packageHoldsTheProgramToolsUnitAndDocsAndStartsNothing() {
    const QString cpack = QStandardPaths::findExecutable(QStringLiteral("cpack"));
    const QString dpkgDeb = QStandardPaths::findExecutable(QStringLiteral("dpkg-deb"));
    const QString shlibdeps = QStandardPaths::findExecutable(QStringLiteral("dpkg-shlibdeps"));
    if (cpack.isEmpty() || dpkgDeb.isEmpty() || shlibdeps.isEmpty())
        QSKIP("cpack, dpkg-deb or dpkg-shlibdeps (dpkg-dev) is not installed");
    QTemporaryDir out;
    const Run pack =
        run(cpack,
            {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("--config"),
             QStringLiteral(TEVRIN_BINARY_DIR "/CPackConfig.cmake"), QStringLiteral("-B"), out.path()},
            QStringLiteral(TEVRIN_BINARY_DIR));
    QVERIFY2(pack.exitCode == 0, qPrintable(pack.out + pack.err));
    const QStringList debs = QDir(out.path()).entryList({QStringLiteral("*.deb")}, QDir::Files);
    QCOMPARE(debs.size(), 1);
    const QString deb = out.filePath(debs.first());

    const Run list = run(dpkgDeb, {QStringLiteral("--contents"), deb});
    QCOMPARE(list.exitCode, 0);
    for (const char* path :
         {"./usr/bin/tevrin-cloud-parser", "./usr/bin/tevrin-qxd-simulator", "./usr/bin/tevrin-pabx-feed",
          "./usr/bin/tevrin-platform-server", "./lib/systemd/system/tevrin-cloud-parser@.service",
          "./usr/share/doc/tevrin-cloud-parser/README.md",
          "./usr/share/doc/tevrin-cloud-parser/tevrin.ini.example"})
        QVERIFY2(list.out.contains(QLatin1String(path) + QLatin1Char('\n')),
                 qPrintable(path + ("\n" + list.out)));

    // Debian's own dependencies, found from the libraries the programs use.
    const Run depends = run(dpkgDeb, {QStringLiteral("--field"), deb, QStringLiteral("Depends")});
    for (const char* package : {"libqt6core6", "libqt6network6", "libsystemd0", "libqt6sql6-sqlite"})
        QVERIFY2(depends.out.contains(QLatin1String(package)), qPrintable(depends.out));
    // No maintainer script: installing the package starts and enables nothing.
    QTemporaryDir control;
    QCOMPARE(run(dpkgDeb, {QStringLiteral("--control"), deb, control.path()}).exitCode, 0);
    for (const char* script : {"preinst", "postinst", "prerm", "postrm"})
        QVERIFY2(!QFile::exists(control.filePath(QLatin1String(script))), script);

    // Unpacked into a throwaway root, the program tells the package's version.
    QTemporaryDir root;
    QCOMPARE(run(dpkgDeb, {QStringLiteral("-x"), deb, root.path()}).exitCode, 0);
    const QString version =
        run(dpkgDeb, {QStringLiteral("--field"), deb, QStringLiteral("Version")}).out.trimmed();
    QVERIFY(!version.isEmpty());
    const Run program =
        run(root.filePath(QStringLiteral("usr/bin/tevrin-cloud-parser")), {QStringLiteral("--version")});
    QCOMPARE(program.exitCode, 0);
    QCOMPARE(program.out, QStringLiteral("tevrin-cloud-parser ") + version + QLatin1Char('\n'));
}

QTEST_GUILESS_MAIN(TestDeploy)
#include "tst_deploy.moc"
