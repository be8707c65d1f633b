// Alert mails against the built program: what reaches the loopback SMTP
// sink, and what the program says when the mail server is away or hangs.

#include "alertfixture.h"

#include <QTcpServer>
#include <QTest>

using namespace AlertFixture;

// Each test runs the program against its own temporary folder with loopback servers: an SMTP sink,
// an upload platform or a silent TCP listener. It then checks the mails, the status JSON and the
// log lines.
class TestAlertsEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void aBurstGivesOneMailAndAClearGivesOneMore();
    void aMailServerThatIsDownRaisesItsWarningAndUploadsGoOn();
    void aMailServerThatHangsSlowsNothing();
    void mailTestSaysWhatFailed();
};

void TestAlertsEndToEnd::aBurstGivesOneMailAndAClearGivesOneMore() {
    QTemporaryDir dir;
    const QString folder = TestEnv::folder(dir);
    SmtpSink sink;
    QVERIFY(sink.start());
    mailTo(folder, sink.port());
    // No source in use and a disk always "low": two warnings at the first round.
    setIni(folder, QStringLiteral("Warnings"),
           {{QStringLiteral("MinFreeDiskMB"), QStringLiteral("100000000")}});
    ProgramRun program(folder);
    QVERIFY(program.start(true));
    // The first round can take a while, hence the 40 s wait. Both warnings must arrive together in
    // this first mail, not one per mail.
    QVERIFY(waitFor([&] { return sink.mails().size() >= 1; }, 40000));
    const QString first = subjectOf(sink.mails().first());
    QVERIFY2(first.contains(QStringLiteral("no-source raised")) &&
                 first.contains(QStringLiteral("disk-low raised")),
             qPrintable(first));

    // A source in use: no-source clears, one mail says so.
    const quint16 pabxPort = TestEnv::freePort();
    // Runs config set as a separate process on the running collector's folder. Turning the PABX
    // source on is what should clear no-source; the port is just a free one.
    const CommandResult set = runProgramCommand(
        folder, {QStringLiteral("config"), QStringLiteral("set"), QStringLiteral("pabx.enabled=yes"),
                 QStringLiteral("pabx.address=127.0.0.1"), QStringLiteral("pabx.port=%1").arg(pabxPort)});
    QVERIFY2(set.exitCode == 0, qPrintable(set.err));
    QVERIFY(waitFor([&] { return sink.mails().size() >= 2; }, 40000));
    const QByteArray second = sink.mails()[1];
    // The exact subject names only the cleared warning, since that is the only change in this
    // mail.
    QCOMPARE(subjectOf(second), QStringLiteral("Tevrin Cloud Parser (no device ID): no-source cleared"));
    QVERIFY(second.contains("Cleared: A call-record source is in use again."));
    // And nothing more.
    QTest::qWait(8000);
    QCOMPARE(sink.mails().size(), 2);
    QVERIFY(program.log().contains(QStringLiteral("alert mail sent to ops@example.com (2 changes)")));
    QCOMPARE(program.terminate(), 0);
}

void TestAlertsEndToEnd::aMailServerThatIsDownRaisesItsWarningAndUploadsGoOn() {
    QTemporaryDir dir;
    const QString folder = TestEnv::folder(dir);
    PlatformServer server;
    QVERIFY(server.start());
    // The folder uploads to the platform server. The wait below expects all 30 records accepted,
    // showing uploads go on while mail fails.
    QVERIFY(prepareAppFolder(folder, server.url(), 10, 30));
    // A free port with nothing listening stands for a mail server that is down.
    mailTo(folder, TestEnv::freePort());
    setIni(folder, QStringLiteral("Warnings"),
           {{QStringLiteral("MinFreeDiskMB"), QStringLiteral("100000000")}});
    ProgramRun program(folder);
    QVERIFY(program.start(true));
    QVERIFY(waitFor([&] { return acceptedRecords(server).size() == 30; }, 30000));
    QVERIFY(
        waitFor([&] { return warningIds(statusJson(folder)).contains(QStringLiteral("alert-mail-failing")); },
                40000));
    const QJsonObject state = statusJson(folder);
    // The alert-mail-failing warning's text must say that the server cannot be reached.
    for (const QJsonValue& w : state.value(QStringLiteral("warnings")).toArray())
        if (w.toObject().value(QStringLiteral("id")).toString() == QLatin1String("alert-mail-failing"))
            QVERIFY2(w.toObject()
                         .value(QStringLiteral("text"))
                         .toString()
                         .contains(QStringLiteral("cannot be reached")),
                     qPrintable(w.toObject().value(QStringLiteral("text")).toString()));
    QVERIFY(program.waitForLog(QStringLiteral("alert-mail-failing"), 5000));
    // Exactly one "alert mail not sent" line: the failure must not be logged again every round.
    QVERIFY2(program.log().count(QStringLiteral("alert mail not sent")) == 1, qPrintable(program.log()));
    QCOMPARE(program.terminate(), 0);
    // What was not sent waits for the next start.
    QVERIFY(QFile::exists(folder + QStringLiteral("mailqueue.json")));
}

void TestAlertsEndToEnd::aMailServerThatHangsSlowsNothing() {
    // A server that takes the connection and never says a word.
    QTcpServer silent;
    // Accepts connections but never reads or writes, so an SMTP client waits for a greeting that
    // never comes.
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    QTemporaryDir dir;
    const QString folder = TestEnv::folder(dir);
    PlatformServer server;
    QVERIFY(server.start());
    QVERIFY(prepareAppFolder(folder, server.url(), 10, 10));
    mailTo(folder, silent.serverPort());
    setIni(folder, QStringLiteral("Warnings"),
           {{QStringLiteral("MinFreeDiskMB"), QStringLiteral("100000000")}});
    ProgramRun program(folder);
    QVERIFY(program.start(true));
    QVERIFY(waitFor([&] { return acceptedRecords(server).size() == 10; }, 30000));
    // The mail is on its way to the silent server after the gathering.
    QVERIFY(waitFor([&] { return silent.hasPendingConnections(); }, 20000));
    // More rows, posted while the mail hangs; the state is published every second.
    DbReader db(folder + QStringLiteral("data/tevrin.db"));
    // Ten more rows written straight into the database while the mail hangs; they must reach the
    // platform too.
    QVERIFY(db.addRecords(10, 10));
    QVERIFY(waitFor([&] { return acceptedRecords(server).size() == 20; }, 20000));
    const QString statusFile = folder + QStringLiteral("status.json");
    // With PublishSeconds 1 from mailTo, status.json must be rewritten within 2.5 s, showing the
    // status publishing is not held up by the hung mail.
    const QDateTime before = QFileInfo(statusFile).lastModified();
    QTest::qWait(2500);
    QVERIFY(QFileInfo(statusFile).lastModified() > before);
    QCOMPARE(program.terminate(), 0);
}

void TestAlertsEndToEnd::mailTestSaysWhatFailed() {
    QTemporaryDir dir;
    const QString folder = TestEnv::folder(dir);
    // A fresh folder has no mail settings, so mail-test must fail with exit 1 and name the missing
    // keys.
    CommandResult r = runProgramCommand(folder, {QStringLiteral("mail-test")});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(QStringLiteral("needs Server, From, To")), qPrintable(r.err));

    SmtpSink sink;
    // The sink now accepts only user u with password "right".
    QVERIFY(sink.start({QStringLiteral("--user"), QStringLiteral("u"), QStringLiteral("--password"),
                        QStringLiteral("right")}));
    mailTo(folder, sink.port());
    setIni(folder, QStringLiteral("Mail"),
           {{QStringLiteral("User"), QStringLiteral("u")},
            {QStringLiteral("Password"), QStringLiteral("WrongPw-77")}});
    r = runProgramCommand(folder, {QStringLiteral("mail-test")});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(QStringLiteral("refused the user name or password")), qPrintable(r.err));
    // The wrong password must appear in neither output stream.
    QVERIFY(!r.err.contains(QStringLiteral("WrongPw-77")) && !r.out.contains(QStringLiteral("WrongPw-77")));
    setIni(folder, QStringLiteral("Mail"), {{QStringLiteral("Password"), QStringLiteral("right")}});
    r = runProgramCommand(folder, {QStringLiteral("mail-test")});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QVERIFY(r.out.contains(QStringLiteral("test mail sent to ops@example.com")));
    // QTRY_COMPARE polls, because the sink may record the mail after the command has already
    // exited.
    QTRY_COMPARE(sink.mails().size(), 1);
    QVERIFY(subjectOf(sink.mails().first()).endsWith(QStringLiteral(": test mail")));
}

// Runs the test slots with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(TestAlertsEndToEnd)
#include "tst_alertsendtoend.moc"
