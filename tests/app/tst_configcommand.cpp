// config show and config set against the built program: values stored as the
// setup dialogs store them, refused with the dialogs' messages, and taken up
// by a collector that runs on the folder.

#include "support/program.h"
#include "support/testenv.h"
#include "support/toolprocess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTest>

namespace {

CommandResult cli(const QString& appDir, const QStringList& args) {
    return runProgramCommand(appDir, args);
}

QString shown(const QString& appDir, const QString& key) {
    for (const QString& line :
         cli(appDir, {QStringLiteral("config"), QStringLiteral("show")}).out.split('\n'))
        if (line.startsWith(key + QLatin1Char('=')))
            return line.mid(key.size() + 1);
    return QStringLiteral("<missing>");
}

void firstStart(const QString& appDir) {
    ProgramRun first(appDir);
    QVERIFY(first.start(true));
    QVERIFY(first.waitForAudit(3000));
    QCOMPARE(first.terminate(), 0);
}

} // namespace

class TestConfigCommand : public QObject {
    Q_OBJECT
private slots:
    void badValuesAreRefusedWithTheDialogsMessageAndNothingIsStored_data();
    void badValuesAreRefusedWithTheDialogsMessageAndNothingIsStored();
    void storedValuesAreShownAndThePasswordIsMasked();
    void collectorStartedAfterASetUsesTheValues();
    void runningCollectorSwitchesWithoutARestart();
    void runningCollectorTakesPlatformAndPabxChanges();
};

void TestConfigCommand::badValuesAreRefusedWithTheDialogsMessageAndNothingIsStored_data() {
    QTest::addColumn<QStringList>("pairs");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::newRow("port 0") << QStringList{"device.link=tcp", "device.address=127.0.0.1", "device.port=0"}
                            << 5 << "QXD Port: enter a port number from 1 to 65535.";
    QTest::newRow("port 70000") << QStringList{"device.link=tcp", "device.address=10.0.0.9",
                                               "device.port=70000"}
                                << 5 << "QXD Port: enter a port number from 1 to 65535.";
    QTest::newRow("no address") << QStringList{"device.link=tcp", "device.address=0.0.0.0",
                                               "device.port=2101"}
                                << 5 << "QXD IP Address: enter an address other than 0.0.0.0.";
    QTest::newRow("lan gateway") << QStringList{"ethernet.gateway=0.0.0.0"} << 5
                                 << "QXD Default Gateway: enter an address other than 0.0.0.0.";
    QTest::newRow("lan port with a good one before")
        << QStringList{"device.link=tcp", "device.address=10.0.0.9", "device.port=2101", "ethernet.port=abc"}
        << 5 << "QXD Port: enter a port number from 1 to 65535.";
    QTest::newRow("unknown link") << QStringList{"device.link=modem"} << 5
                                  << "device.link: give none, serial, usb or tcp";
    QTest::newRow("COM 101") << QStringList{"device.link=serial", "device.com=101"} << 5
                             << "device.com: give a COM number from 0 (none) to 100";
    QTest::newRow("unknown key") << QStringList{"device.speed=9600"} << 2
                                 << "unknown setting \"device.speed\"";
    QTest::newRow("no value") << QStringList{"device.port"} << 2 << "not KEY=VALUE";
    QTest::newRow("platform without id")
        << QStringList{"platform.enabled=yes", "platform.device-id= "} << 5 << "Missing Device ID";
    QTest::newRow("platform id with a slash") << QStringList{"platform.device-id=ab/cd"} << 5 << "Device ID";
    QTest::newRow("platform url scheme") << QStringList{"platform.device-id=D1", "platform.url=ftp://h/x"}
                                         << 5 << "platform.url: give an http:// or https:// address";
    QTest::newRow("platform batch 0") << QStringList{"platform.device-id=D1", "platform.batch-size=0"} << 5
                                      << "platform.batch-size: give a whole number of records, 1 or more";
    QTest::newRow("platform flag") << QStringList{"platform.enabled=maybe"} << 5
                                   << "platform.enabled: give yes or no";
    QTest::newRow("pabx port") << QStringList{"pabx.enabled=yes", "pabx.port=0"} << 5
                               << "PABX Port: enter a port number from 1 to 65535.";
    QTest::newRow("pabx listen without address")
        << QStringList{"pabx.enabled=yes", "pabx.port=9100", "pabx.mode=listen", "pabx.address="} << 5
        << "PABX IP Address: enter the address of the PABX that may connect.";
    QTest::newRow("pabx mode") << QStringList{"pabx.mode=server"} << 5 << "pabx.mode: give client or listen";
    QTest::newRow("pabx line ending") << QStringList{"pabx.line-ending=nl"} << 5 << "pabx.line-ending: give";
    QTest::newRow("pabx silence") << QStringList{"pabx.silence-limit=-1"} << 5 << "Silence Limit: enter 0 to";
}

void TestConfigCommand::badValuesAreRefusedWithTheDialogsMessageAndNothingIsStored() {
    QFETCH(QStringList, pairs);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    static QTemporaryDir dir;
    static const QString app = TestEnv::folder(dir);
    static bool started = false;
    if (!started) {
        firstStart(app);
        started = true;
    }
    const QString before = cli(app, {QStringLiteral("config"), QStringLiteral("show")}).out;
    const CommandResult r = cli(app, QStringList{QStringLiteral("config"), QStringLiteral("set")} + pairs);
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    QCOMPARE(cli(app, {QStringLiteral("config"), QStringLiteral("show")}).out, before);
}

void TestConfigCommand::storedValuesAreShownAndThePasswordIsMasked() {
    QTemporaryDir dir;
    const QString app = TestEnv::folder(dir);
    QCOMPARE(cli(app, {QStringLiteral("config"), QStringLiteral("show")}).exitCode, 6);
    firstStart(app);
    const CommandResult set =
        cli(app, {QStringLiteral("config"), QStringLiteral("set"), QStringLiteral("ethernet.smdr-login=yes"),
                  QStringLiteral("ethernet.smdr-password=SECRET1"), QStringLiteral("ethernet.dhcp=yes"),
                  QStringLiteral("ethernet.port=16010")});
    QVERIFY2(set.exitCode == 0, qPrintable(set.err));
    const CommandResult show = cli(app, {QStringLiteral("config"), QStringLiteral("show")});
    QVERIFY(!show.out.contains(QStringLiteral("SECRET1")));
    QVERIFY(show.out.contains(QStringLiteral("ethernet.smdr-password=********\n")));
    QVERIFY(show.out.contains(QStringLiteral("ethernet.smdr-login=yes\n")));
    QVERIFY(show.out.contains(QStringLiteral("ethernet.dhcp=yes\n")));
    for (const char* key :
         {"platform.enabled", "platform.device-id", "platform.url", "platform.batch-size", "device.link",
          "device.com", "device.address", "device.port", "pabx.enabled", "pabx.address", "pabx.port"})
        QVERIFY2(show.out.contains(QLatin1String(key) + QLatin1Char('=')), key);
    QVERIFY(!set.out.contains(QStringLiteral("SECRET1")));

    const CommandResult platform = cli(
        app, {QStringLiteral("config"), QStringLiteral("set"), QStringLiteral("platform.enabled=yes"),
              QStringLiteral("platform.device-id=SITE-7"),
              QStringLiteral("platform.url=http://127.0.0.1:1/p"), QStringLiteral("platform.batch-size=25"),
              QStringLiteral("pabx.enabled=yes"), QStringLiteral("pabx.mode=listen"),
              QStringLiteral("pabx.address=127.0.0.1"), QStringLiteral("pabx.port=9100"),
              QStringLiteral("pabx.line-ending=crlf"), QStringLiteral("pabx.silence-limit=60")});
    QVERIFY2(platform.exitCode == 0, qPrintable(platform.err));
    const QList<std::pair<QString, QString>> stored{{"platform.enabled", "yes"},
                                                    {"platform.device-id", "SITE-7"},
                                                    {"platform.url", "http://127.0.0.1:1/p"},
                                                    {"platform.batch-size", "25"},
                                                    {"pabx.enabled", "yes"},
                                                    {"pabx.mode", "listen"},
                                                    {"pabx.address", "127.0.0.1"},
                                                    {"pabx.port", "9100"},
                                                    {"pabx.line-ending", "crlf"},
                                                    {"pabx.silence-limit", "60"}};
    for (const auto& [key, value] : stored)
        QCOMPARE(shown(app, key), value);
}

void TestConfigCommand::collectorStartedAfterASetUsesTheValues() {
    QTemporaryDir dir;
    const QString app = TestEnv::folder(dir);
    firstStart(app);
    ToolProcess device(QStringLiteral(TEVRIN_BINARY_DIR "/bin/qxd-simulator"),
                       {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--quiet")});
    const quint16 port = device.waitForReadyPort();
    QVERIFY(port != 0);
    const CommandResult set =
        cli(app, {QStringLiteral("config"), QStringLiteral("set"), QStringLiteral("device.link=tcp"),
                  QStringLiteral("device.address=127.0.0.1"), QStringLiteral("device.port=%1").arg(port)});
    QVERIFY2(set.exitCode == 0, qPrintable(set.err));
    QCOMPARE(shown(app, QStringLiteral("device.link")), QStringLiteral("tcp"));
    QCOMPARE(shown(app, QStringLiteral("device.port")), QString::number(port));

    ProgramRun run(app);
    QVERIFY(run.start(true));
    QVERIFY2(run.waitForLog(QStringLiteral("panel 3: TCP/IP: 127.0.0.1")), qPrintable(run.log()));
    // The same audit entry as QXD Setup's.
    const auto audits = run.rows(QStringLiteral("SELECT AuditText FROM Audit_Trail WHERE AuditID = 701"));
    QCOMPARE(audits.size(), 1);
    QVERIFY(audits[0][0].toString().startsWith(QStringLiteral("UPDATE SystemConfig SET: ")));
    QCOMPARE(run.terminate(), 0);
}

void TestConfigCommand::runningCollectorSwitchesWithoutARestart() {
    QTemporaryDir dir;
    const QString app = TestEnv::folder(dir);
    firstStart(app);
    ToolProcess first(QStringLiteral(TEVRIN_BINARY_DIR "/bin/qxd-simulator"),
                      {QStringLiteral("--port"), QStringLiteral("0")});
    ToolProcess second(QStringLiteral(TEVRIN_BINARY_DIR "/bin/qxd-simulator"),
                       {QStringLiteral("--port"), QStringLiteral("0")});
    const quint16 p1 = first.waitForReadyPort(), p2 = second.waitForReadyPort();
    QVERIFY(p1 != 0 && p2 != 0);
    auto point = [&](quint16 port) {
        return cli(app,
                   {QStringLiteral("config"), QStringLiteral("set"), QStringLiteral("device.link=tcp"),
                    QStringLiteral("device.address=127.0.0.1"), QStringLiteral("device.port=%1").arg(port)});
    };
    QCOMPARE(point(p1).exitCode, 0);
    ProgramRun run(app);
    QVERIFY(run.start(true));
    // The device hears the collector's commands once the link is up.
    QVERIFY2(!first.waitFor(QStringLiteral("CMD "), 20000).isEmpty(), qPrintable(run.log()));
    QCOMPARE(point(p2).exitCode, 0);
    QVERIFY2(run.waitForLog(QStringLiteral("host port settings changed in the database by another program")),
             qPrintable(run.log()));
    QVERIFY2(!second.waitFor(QStringLiteral("CMD "), 20000).isEmpty(), qPrintable(run.log()));
    // And off again: no host port at all, and the status says so.
    QCOMPARE(cli(app, {QStringLiteral("config"), QStringLiteral("set"), QStringLiteral("device.link=none")})
                 .exitCode,
             0);
    QDeadlineTimer deadline(20000);
    while (run.log().count(QStringLiteral("host port settings changed")) < 2 && !deadline.hasExpired())
        QTest::qWait(200);
    QCOMPARE(run.log().count(QStringLiteral("host port settings changed")), 2);
    QCOMPARE(shown(app, QStringLiteral("device.link")), QStringLiteral("none"));
    QCOMPARE(run.terminate(), 0);
    QCOMPARE(run.auditIds().count(701), 3);
}

void TestConfigCommand::runningCollectorTakesPlatformAndPabxChanges() {
    QTemporaryDir dir;
    const QString app = TestEnv::folder(dir);
    firstStart(app);
    ProgramRun run(app);
    QVERIFY(run.start(true));
    // The status file appears once the collector watches its stored settings.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(app + QStringLiteral("status.json")), 20000);
    QCOMPARE(cli(app, {QStringLiteral("config"), QStringLiteral("set"),
                       QStringLiteral("platform.device-id=SITE-8"),
                       QStringLiteral("platform.url=http://127.0.0.1:1/p")})
                 .exitCode,
             0);
    QVERIFY2(run.waitForLog(QStringLiteral("platform settings changed in the database by another program")),
             qPrintable(run.log()));
    QCOMPARE(cli(app, {QStringLiteral("config"), QStringLiteral("set"), QStringLiteral("pabx.enabled=yes"),
                       QStringLiteral("pabx.address=127.0.0.1"), QStringLiteral("pabx.port=9")})
                 .exitCode,
             0);
    QVERIFY2(run.waitForLog(QStringLiteral("PABX settings changed in the database by another program")),
             qPrintable(run.log()));
    QCOMPARE(run.terminate(), 0);
}

QTEST_GUILESS_MAIN(TestConfigCommand)
#include "tst_configcommand.moc"
