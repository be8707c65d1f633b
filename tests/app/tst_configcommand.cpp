// config show and config set against the built program: values stored as the
// setup dialogs store them, refused with the dialogs' messages, and taken up
// by a collector that runs on the folder.

#include "support/program.h"
#include "support/ptypair.h"
#include "support/testenv.h"
#include "support/toolprocess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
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
    void newKeysAreStoredAsTheDialogsStoreThem_data();
    void newKeysAreStoredAsTheDialogsStoreThem();
    void urlCredentialsAreNotShown();
    void runningCollectorTakesEveryNewKey();
    void alertKeysGoToTheIniAndThePasswordIsNeverShown();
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
                                         << 5 << "platform.url: Http Post Path: enter an http:// or https://";
    for (const char* url : {"http://127.0.0.1:/post.php", "http://127.0.0.1:70000/p", "http://127.0.0.1:8o/p",
                            "https:///p", "http://[::1/p", "http://h:0/p"})
        QTest::newRow(url) << QStringList{"platform.device-id=D1", QStringLiteral("platform.url=") + url} << 5
                           << "platform.url: Http Post Path: enter an http:// or https://";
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
    // Addresses are four numbers from 0 to 255, whatever the field.
    for (const char* address : {"hello", "999.1.1.1", "1.2.3", "1.2.3.4.5", "01.2.3.4", "1.2.3.-4", " "}) {
        const QString a = QString::fromLatin1(address);
        QTest::newRow(qPrintable("device.address " + a))
            << QStringList{"device.link=tcp", "device.address=" + a, "device.port=2101"} << 5
            << (a.trimmed().isEmpty() ? "device.address: QXD IP Address: enter an address other than 0.0.0.0."
                                      : "device.address: QXD IP Address: enter four numbers from 0 to 255");
        if (a.trimmed().isEmpty())
            continue;
        QTest::newRow(qPrintable("pabx.address " + a))
            << QStringList{"pabx.address=" + a} << 5 << "pabx.address: PABX IP Address: enter four numbers";
        QTest::newRow(qPrintable("ethernet.pabx-address " + a))
            << QStringList{"ethernet.pabx-address=" + a} << 5
            << "ethernet.pabx-address: PABX IP Address: enter four numbers";
    }
    QTest::newRow("ethernet.address 300") << QStringList{"ethernet.dhcp=no", "ethernet.address=300.1.1.1"}
                                          << 5 << "ethernet.address: QXD IP Address: enter four numbers";
    // With DHCP the address still goes to the device: its form counts.
    QTest::newRow("ethernet.address 300 dhcp")
        << QStringList{"ethernet.dhcp=yes", "ethernet.address=300.1.1.1"} << 5
        << "ethernet.address: QXD IP Address: enter four numbers";
    QTest::newRow("ethernet.subnet") << QStringList{"ethernet.subnet=255.255.255.256"} << 5
                                     << "ethernet.subnet: QXD Subnet Mask: enter four numbers";
    QTest::newRow("ethernet.port keyed")
        << QStringList{"ethernet.port=0"} << 5 << "ethernet.port: QXD Port: enter a port number";
    // The serial line: QXD Setup's lists, for the link that uses them.
    QTest::newRow("baud off the list") << QStringList{"device.link=serial", "device.baud=9601"} << 5
                                       << "device.baud: give 1200, 2400, 4800, 9600, 19200, 38400 (serial)";
    QTest::newRow("baud of the USB list on serial")
        << QStringList{"device.link=serial", "device.baud=115200"} << 5 << "device.baud: give 1200";
    QTest::newRow("baud on tcp") << QStringList{"device.link=tcp", "device.address=10.0.0.9",
                                                "device.port=2101", "device.baud=9600"}
                                 << 5 << "device.baud is used with device.link=serial or usb";
    QTest::newRow("data bits") << QStringList{"device.link=usb", "device.data-bits=9"} << 5
                               << "device.data-bits: give 5, 6, 7, 8 (USB)";
    QTest::newRow("parity") << QStringList{"device.link=serial", "device.parity=evn"} << 5
                            << "device.parity: give even, odd, none, mark, space";
    QTest::newRow("stop bits") << QStringList{"device.link=serial", "device.stop-bits=1.5"} << 5
                               << "device.stop-bits: give 1, 2";
    QTest::newRow("flow") << QStringList{"device.link=serial", "device.flow=xon"} << 5
                          << "device.flow: give none";
    QTest::newRow("raw data") << QStringList{"device.raw-data=perhaps"} << 5
                              << "device.raw-data: give yes or no";
    // The PABX login page.
    QTest::newRow("login without |") << QStringList{"pabx.login=login:"} << 5
                                     << "pabx.login: give each step as WAIT-FOR|SEND";
    QTest::newRow("login with two |") << QStringList{"pabx.login=a|b|c"} << 5 << "pabx.login: one | too many";
    QTest::newRow("login of five steps")
        << QStringList{"pabx.login=a|1;b|2;c|3;d|4;e|5"} << 5 << "pabx.login: at most 4 steps";
    QTest::newRow("login text of 61") << QStringList{"pabx.login=" + QString(61, QLatin1Char('x')) + "|y"}
                                      << 5 << "pabx.login: a text of a step holds at most 60 characters";
    QTest::newRow("login with a tab") << QStringList{"pabx.login=a\tb|c"} << 5 << "pabx.login: control";
    QTest::newRow("login ending in a backslash")
        << QStringList{"pabx.login=a|b\\"} << 5 << "pabx.login: a backslash at the end";
    QTest::newRow("password of 31") << QStringList{"pabx.password=" + QString(31, QLatin1Char('p'))} << 5
                                    << "pabx.password: at most 30 characters";
    QTest::newRow("skip lines with a line break")
        << QStringList{"pabx.skip-lines=a\nb"} << 5 << "pabx.skip-lines: control";
    // The record patterns.
    QTest::newRow("pattern without seq") << QStringList{"pabx.record-pattern=^(\\d{3}) "} << 5
                                         << "pabx.record-pattern: the pattern needs a named group (?<seq>";
    QTest::newRow("pattern that does not compile") << QStringList{"device.record-pattern=^((?<seq>\\d+)"} << 5
                                                   << "device.record-pattern: the pattern does not compile";
    QTest::newRow("modulus of 1") << QStringList{"pabx.sequence-modulus=1"} << 5
                                  << "pabx.sequence-modulus: give";
    QTest::newRow("modulus not a number")
        << QStringList{"pabx.record-pattern=^(?<seq>\\d+)", "pabx.sequence-modulus=lots"} << 5
        << "pabx.sequence-modulus: give";
    QTest::newRow("stamp without the hour") << QStringList{"pabx.stamp-format=dd/MM/yy"} << 5
                                            << "pabx.stamp-format: the stamp format needs the hour";
    QTest::newRow("mail server without a port number")
        << QStringList{"mail.Server=mail.example.com:smtp"} << 5 << "mail.Server: give host:port";
    QTest::newRow("mail security unknown")
        << QStringList{"mail.Security=ssl"} << 5 << "mail.Security: give none, starttls or tls";
    QTest::newRow("mail recipient no address")
        << QStringList{"mail.To=ops@example.com, ops"} << 5 << "mail.To: \"ops\" is no mail address";
    QTest::newRow("mail sender no address")
        << QStringList{"mail.From=collector"} << 5 << "mail.From: \"collector\" is no mail address";
    QTest::newRow("mail interval negative")
        << QStringList{"mail.MinIntervalMinutes=-1"} << 5 << "mail.MinIntervalMinutes: give a whole number";
    QTest::newRow("mail password with a line break")
        << QStringList{"mail.Password=pass\nBcc: x"} << 5 << "mail.Password: control";
    QTest::newRow("mail CA file missing")
        << QStringList{"mail.CaFile=/nonexistent/ca.pem"} << 5 << "mail.CaFile: there is no file";
    QTest::newRow("heartbeat not http") << QStringList{"heartbeat.Url=ftp://127.0.0.1/x"} << 5
                                        << "heartbeat.Url: give an http or https address";
    QTest::newRow("heartbeat interval 0") << QStringList{"heartbeat.IntervalSeconds=0"} << 5
                                          << "heartbeat.IntervalSeconds: give a whole number of seconds";
    QTest::newRow("a login over an open line to another machine")
        << QStringList{"mail.Server=mail.example.com:25", "mail.Security=none", "mail.User=alerts"} << 5
        << "mail.Security: a login (mail.User) to a server on another machine needs starttls or tls";
    QTest::newRow("a good key with a bad mail key")
        << QStringList{"pabx.port=9200", "mail.Security=ssl"} << 5 << "mail.Security";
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
    // Panels are logged at the debug level only.
    run.setEnv(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("tevrin.status.debug=true"));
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

void TestConfigCommand::newKeysAreStoredAsTheDialogsStoreThem_data() {
    QTest::addColumn<QStringList>("pairs");
    // key=value as config show prints it afterwards.
    QTest::addColumn<QStringList>("shownAfter");
    // A column of the settings tables and the value stored in it.
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QVariant>("stored");
    QTest::newRow("serial line") << QStringList{"device.link=serial", "device.com=5",
                                                "device.baud=19200",  "device.data-bits=7",
                                                "device.parity=ODD",  "device.stop-bits=2",
                                                "device.flow=none"}
                                 << QStringList{"device.baud=19200", "device.data-bits=7",
                                                "device.parity=odd", "device.stop-bits=2", "device.flow=none"}
                                 << "SELECT Host_Baud || ',' || Host_DataBits || ',' || Host_Parity || ',' "
                                    "|| Host_StopBits FROM SystemConfig"
                                 << QVariant(QStringLiteral("4,2,1,2"));
    QTest::newRow("USB line, beyond the serial speeds")
        << QStringList{"device.link=usb", "device.usb-com=40", "device.baud=115200", "device.parity=mark"}
        << QStringList{"device.link=usb", "device.baud=115200", "device.parity=mark"}
        << "SELECT USB_Baud || ',' || USB_Parity FROM SystemConfig" << QVariant(QStringLiteral("7,3"));
    QTest::newRow("raw data on") << QStringList{"device.raw-data=yes"} << QStringList{"device.raw-data=yes"}
                                 << "SELECT Host_SaveRaw FROM SystemConfig" << QVariant(1);
    QTest::newRow("login steps") << QStringList{"pabx.login=login: |admin;Password:|{password}"}
                                 << QStringList{"pabx.login=login: |admin;Password:|{password}"}
                                 << "SELECT PBX_Login FROM PBXConfig_Table"
                                 << QVariant(QStringLiteral("login: \tadmin\nPassword:\t{password}"));
    QTest::newRow("login with escapes and a wait-only step")
        << QStringList{"pabx.login=a\\;b|c\\|d;\\\\x|;;"} << QStringList{"pabx.login=a\\;b|c\\|d;\\\\x|"}
        << "SELECT PBX_Login FROM PBXConfig_Table" << QVariant(QStringLiteral("a;b\tc|d\n\\x\t"));
    QTest::newRow("no login") << QStringList{"pabx.login="} << QStringList{"pabx.login="}
                              << "SELECT PBX_Login FROM PBXConfig_Table" << QVariant(QString());
    QTest::newRow("password, spaces kept")
        << QStringList{"pabx.password= s3 cret "} << QStringList{"pabx.password=********"}
        << "SELECT PBX_LoginPassword FROM PBXConfig_Table" << QVariant(QStringLiteral(" s3 cret "));
    QTest::newRow("skip lines") << QStringList{"pabx.skip-lines=PAGE;Date  Time|Ext;a\\;b"}
                                << QStringList{"pabx.skip-lines=PAGE;Date  Time\\|Ext;a\\;b"}
                                << "SELECT PBX_Ignore FROM PBXConfig_Table"
                                << QVariant(QStringLiteral("PAGE\nDate  Time|Ext\na;b"));
    QTest::newRow("record pattern")
        << QStringList{"pabx.record-pattern=^(?<seq>\\d{3}) (?<stamp>\\S+ \\S+)",
                       "pabx.sequence-modulus=1000", "pabx.stamp-format=dd/MM/yy HH:mm"}
        << QStringList{"pabx.record-pattern=^(?<seq>\\d{3}) (?<stamp>\\S+ \\S+)",
                       "pabx.sequence-modulus=1000", "pabx.stamp-format=dd/MM/yy HH:mm"}
        << "SELECT Seq_Pattern || '|' || Seq_Modulus || '|' || Seq_StampFormat FROM "
           "Sequence_Table WHERE Seq_Source = 'pabx'"
        << QVariant(QStringLiteral("^(?<seq>\\d{3}) (?<stamp>\\S+ \\S+)|1000|dd/MM/yy HH:mm"));
    QTest::newRow("device pattern off again")
        << QStringList{"device.record-pattern="} << QStringList{"device.record-pattern="}
        << "SELECT Seq_Pattern FROM Sequence_Table WHERE Seq_Source = 'device'" << QVariant(QString());
    QTest::newRow("address 0.0.0.0 where the dialog lets it pass")
        << QStringList{"ethernet.pabx-address=0.0.0.0"} << QStringList{"ethernet.pabx-address=0.0.0.0"}
        << "SELECT ETH_PabxIP FROM SystemConfig" << QVariant(QStringLiteral("0.0.0.0"));
}

void TestConfigCommand::newKeysAreStoredAsTheDialogsStoreThem() {
    QFETCH(QStringList, pairs);
    QFETCH(QStringList, shownAfter);
    QFETCH(QString, sql);
    QFETCH(QVariant, stored);
    static QTemporaryDir dir;
    static const QString app = TestEnv::folder(dir);
    static bool started = false;
    if (!started) {
        firstStart(app);
        started = true;
    }
    const CommandResult set = cli(app, QStringList{QStringLiteral("config"), QStringLiteral("set")} + pairs);
    QVERIFY2(set.exitCode == 0, qPrintable(set.err));
    for (const QString& pair : shownAfter) {
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        QCOMPARE(shown(app, pair.left(eq)), pair.mid(eq + 1));
    }
    const QList<QVariantList> rows = ProgramRun(app).rows(sql);
    QVERIFY2(rows.size() == 1, qPrintable(sql));
    QCOMPARE(rows[0][0].toString(), stored.toString());
    // Shown values are taken back as they are.
    if (!pairs.first().startsWith(QLatin1String("pabx.password"))) {
        QStringList again;
        for (const QString& pair : shownAfter)
            again << pair;
        if (pairs.first().startsWith(QLatin1String("device.link")))
            again.prepend(pairs.first());
        const CommandResult back =
            cli(app, QStringList{QStringLiteral("config"), QStringLiteral("set")} + again);
        QVERIFY2(back.exitCode == 0, qPrintable(back.err));
        QCOMPARE(ProgramRun(app).rows(sql)[0][0].toString(), stored.toString());
    }
}

void TestConfigCommand::urlCredentialsAreNotShown() {
    QTemporaryDir dir;
    const QString app = TestEnv::folder(dir);
    firstStart(app);
    const struct {
        const char* url;
        const char* shown;
    } cases[] = {
        {"https://site:pa55@platform.example:8443/post.php?k=1",
         "https://site:********@platform.example:8443/post.php?k=1"},
        {"http://site@127.0.0.1/p", "http://site@127.0.0.1/p"},
        {"http://127.0.0.1/p?mail=a@b", "http://127.0.0.1/p?mail=a@b"},
        {"http://u:p:q@[::1]:81/p", "http://u:********@[::1]:81/p"},
    };
    for (const auto& c : cases) {
        const CommandResult set = cli(app, {QStringLiteral("config"), QStringLiteral("set"),
                                            QStringLiteral("platform.device-id=D1"),
                                            QStringLiteral("platform.url=") + QLatin1String(c.url)});
        QVERIFY2(set.exitCode == 0, qPrintable(set.err));
        QCOMPARE(shown(app, QStringLiteral("platform.url")), QString::fromLatin1(c.shown));
        QCOMPARE(ProgramRun(app).rows(QStringLiteral("SELECT Cloud_Path FROM System_Table"))[0][0].toString(),
                 QString::fromLatin1(c.url));
    }
}

// Every new key, changed while a collector runs, is in force without a
// restart: the serial line as the port's own settings say, the login as the
// PABX sees it.
void TestConfigCommand::runningCollectorTakesEveryNewKey() {
    QTemporaryDir dir;
    const QString app = TestEnv::folder(dir);
    firstStart(app);
    PtyPair pty(app);
    QVERIFY(pty.start());
    {
        QFile ini(app + QStringLiteral("tevrin.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[Ports]\nCOM5=" + pty.a.toUtf8() + "\n");
    }
    // A PABX that asks for a login on every connection and keeps what it hears.
    QTcpServer pabx;
    QVERIFY(pabx.listen(QHostAddress::LocalHost));
    QByteArray heard;
    int connections = 0;
    QObject::connect(&pabx, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* s = pabx.nextPendingConnection()) {
            ++connections;
            s->write("login: ");
            QObject::connect(s, &QTcpSocket::readyRead, s, [s, &heard] {
                const QByteArray got = s->readAll();
                heard += got;
                if (got.contains("admin"))
                    s->write("\r\nPassword: ");
            });
        }
    });
    auto set = [&](const QStringList& pairs) {
        const CommandResult r =
            cli(app, QStringList{QStringLiteral("config"), QStringLiteral("set")} + pairs);
        return r.exitCode == 0 ? QString() : r.err;
    };
    QCOMPARE(set({"device.link=serial", "device.com=5", "device.baud=9600", "device.parity=none",
                  "device.data-bits=8", "device.stop-bits=1", "pabx.enabled=yes", "pabx.mode=client",
                  "pabx.address=127.0.0.1", QStringLiteral("pabx.port=%1").arg(pabx.serverPort())}),
             QString());

    auto line = [&]() {
        QProcess stty;
        stty.start(QStringLiteral("stty"), {QStringLiteral("-a"), QStringLiteral("-F"), pty.a});
        stty.waitForFinished(5000);
        return QString::fromLocal8Bit(stty.readAllStandardOutput());
    };
    ProgramRun run(app);
    QVERIFY(run.start(true));
    QVERIFY2(run.waitForLog(QStringLiteral("host port COM 5 open on")), qPrintable(run.log()));
    QTRY_VERIFY_WITH_TIMEOUT(connections >= 1, 20000);
    QVERIFY2(line().contains(QStringLiteral("speed 9600 baud")), qPrintable(line()));

    auto applied = [&](const char* what, int times) {
        QDeadlineTimer deadline(20000);
        while (run.log().count(QLatin1String(what)) < times && !deadline.hasExpired())
            QTest::qWait(100);
        return run.log().count(QLatin1String(what)) >= times;
    };
    const char* hostApplied = "host port settings changed in the database by another program: applied";
    const char* pabxApplied = "PABX settings changed in the database by another program: applied";

    QCOMPARE(set({"device.baud=19200", "device.parity=odd", "device.data-bits=7", "device.stop-bits=2"}),
             QString());
    QVERIFY2(applied(hostApplied, 1), qPrintable(run.log()));
    // The port's own settings, as the terminal driver holds them.
    auto lineHas = [&](const QStringList& wanted) {
        const QStringList words = line().split(QRegularExpression(QStringLiteral("[\\s;]+")));
        for (const QString& w : wanted)
            if (!words.contains(w))
                return false;
        return true;
    };
    // A pseudo-terminal keeps 8 data bits and no parity whatever it is told:
    // its speed shows what the collector set.
    QTRY_VERIFY2_WITH_TIMEOUT(lineHas({"19200"}), qPrintable(line().simplified()), 10000);

    QCOMPARE(set({"device.raw-data=yes"}), QString());
    QVERIFY2(applied(hostApplied, 2), qPrintable(run.log()));

    const int before = connections;
    QCOMPARE(set({"pabx.login=login:|admin;Password:|{password}", "pabx.password=Secret-9"}), QString());
    QVERIFY2(applied(pabxApplied, 1), qPrintable(run.log()));
    // The link starts again with the new login and answers both prompts.
    QTRY_VERIFY_WITH_TIMEOUT(connections > before, 20000);
    QTRY_VERIFY2_WITH_TIMEOUT(heard.contains("Secret-9"), heard.constData(), 20000);
    QVERIFY(heard.indexOf("admin") < heard.indexOf("Secret-9"));

    QCOMPARE(set({"pabx.skip-lines=PAGE;Date  Time"}), QString());
    QVERIFY2(applied(pabxApplied, 2), qPrintable(run.log()));
    QCOMPARE(run.terminate(), 0);
    // The password was never written to the log.
    QVERIFY(!run.log().contains(QStringLiteral("Secret-9")));
}

void TestConfigCommand::alertKeysGoToTheIniAndThePasswordIsNeverShown() {
    QTemporaryDir dir;
    const QString app = TestEnv::folder(dir);
    firstStart(app);
    {
        QFile ini(app + QStringLiteral("tevrin.ini"));
        QVERIFY(ini.open(QIODevice::Append));
        ini.write("\n[Warnings]\nCommand=\"/usr/local/bin/page me\" --to \"ops, night\"\n");
    }
    const CommandResult set =
        cli(app, {QStringLiteral("config"), QStringLiteral("set"),
                  QStringLiteral("mail.Server=127.0.0.1:2525"), QStringLiteral("MAIL.security=TLS"),
                  QStringLiteral("mail.user=alerts"), QStringLiteral("mail.Password=Pw;with#odd=chars"),
                  QStringLiteral("mail.From=Site <site@example.com>"),
                  QStringLiteral("mail.To=ops@example.com,night@example.com"),
                  QStringLiteral("mail.min-interval-minutes=3"),
                  QStringLiteral("heartbeat.Url=https://beat.example.com/ping?token=BeatTok-31"),
                  QStringLiteral("heartbeat.IntervalSeconds=60")});
    QVERIFY2(set.exitCode == 0, qPrintable(set.err));
    QVERIFY(!set.out.contains(QStringLiteral("Pw;with")));
    const CommandResult show = cli(app, {QStringLiteral("config"), QStringLiteral("show")});
    for (const char* line :
         {"mail.Server=127.0.0.1:2525\n", "mail.Security=tls\n", "mail.User=alerts\n",
          "mail.Password=********\n", "mail.From=Site <site@example.com>\n",
          "mail.To=ops@example.com, night@example.com\n", "mail.MinIntervalMinutes=3\n", "mail.CaFile=\n",
          "heartbeat.Url=https://beat.example.com/ping?token=********\n", "heartbeat.IntervalSeconds=60\n"})
        QVERIFY2(show.out.contains(QLatin1String(line)), line);
    QVERIFY(!show.out.contains(QStringLiteral("Pw;with")));
    QVERIFY(!show.out.contains(QStringLiteral("BeatTok-31")));
    // Kept in tevrin.ini as written, readable by the owner alone, the rest of the file as it was.
    QFile ini(app + QStringLiteral("tevrin.ini"));
    QVERIFY(ini.open(QIODevice::ReadOnly));
    const QByteArray text = ini.readAll();
    QVERIFY(text.contains("\n[Mail]\n"));
    QVERIFY(text.contains("\nPassword=Pw;with#odd=chars\n"));
    QVERIFY(text.contains("\nCommand=\"/usr/local/bin/page me\" --to \"ops, night\"\n"));
    QCOMPARE(ini.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
             QFileDevice::Permissions());
    // An empty value takes a setting away; defaults are shown for what is not set.
    QCOMPARE(cli(app, {QStringLiteral("config"), QStringLiteral("set"), QStringLiteral("mail.Password="),
                       QStringLiteral("mail.Security=")})
                 .exitCode,
             0);
    QCOMPARE(shown(app, QStringLiteral("mail.Password")), QString());
    QCOMPARE(shown(app, QStringLiteral("mail.Security")), QStringLiteral("starttls"));
}

QTEST_GUILESS_MAIN(TestConfigCommand)
#include "tst_configcommand.moc"
