// The built program, started as a user starts it, on a temporary folder.

#include "support/program.h"
#include "support/testenv.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

// Each slot makes its own QTemporaryDir, so no two slots share a folder, database or lock file;
// within one slot several runs use the same folder on purpose.
class TestProgram : public QObject {
    Q_OBJECT
private slots:
    void startsAndStopsOnSignal_data();
    void startsAndStopsOnSignal();
    void secondCollectorOnTheSameFolderIsRefused();
    void lockFileLeftBehindNeverBlocksAStart_data();
    void lockFileLeftBehindNeverBlocksAStart();
    void operatorMessagesGoToTheLogAndNothingWaits();
    void statusChangesAreLoggedWhenTheHostPortOpens();
};

// The same start-and-stop check runs twice, once with start(true) and once with start(false).
void TestProgram::startsAndStopsOnSignal_data() {
    QTest::addColumn<bool>("headless");
    QTest::newRow("headless") << true;
    QTest::newRow("windowed offscreen") << false;
}

// One full run: start, wait for audit entry 3000, terminate with exit code 0, then read the
// database and folder the run left. Each check prints the program's log or the audit text on
// failure.
void TestProgram::startsAndStopsOnSignal() {
    QFETCH(bool, headless);
    QTemporaryDir dir;
    ProgramRun run(dir.path());
    QVERIFY(run.start(headless));
    QVERIFY2(run.waitForAudit(3000), qPrintable(run.log()));
    QCOMPARE(run.terminate(), 0);
    // After a clean stop the start entry 3000 and the close entry 3001 must be the only audit ids
    // apart from warnings, in that order.
    QCOMPARE(run.auditIdsBesideWarnings(), (QList<int>{3000, 3001}));
    // Names starting with "sqlite" are SQLite's own tables and are left out. ORDER BY fixes the
    // order so the list can be compared as it stands.
    const auto tables =
        run.rows(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT "
                                "LIKE 'sqlite_%' ORDER BY name"));
    QStringList names;
    for (const auto& r : tables)
        names << r.value(0).toString();
    // The order follows SQLite's default binary collation. For example, "SystemConfig" sorts
    // before "System_Table" because 'C' (0x43) is below '_' (0x5F), and "PBXConfig_Table" sorts
    // before "PostResults_Table" because 'B' is below 'o'.
    QCOMPARE(names, (QStringList{"Audit_Trail", "Captured_Table", "CloudData_Table", "Ledger_Table",
                                 "PBXConfig_Table", "PostResults_Table", "Sequence_Table", "Skipped_Table",
                                 "SystemConfig", "System_Table", "Version_Tables"}));
    // The format's slashes make the dated folder three nested levels (year, month, day) under
    // TevrinParse.
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyy/MM/dd"));
    QVERIFY(QFileInfo(dir.path() + QStringLiteral("/TevrinParse/") + today).isDir());
    // group_concat folds every AuditText into one row with one column, joined by '|'.
    // value(0).value(0) takes that single cell, and the close text is then found after a
    // separator.
    const QString texts = run.rows(QStringLiteral("SELECT group_concat(AuditText, '|') FROM Audit_Trail"))
                              .value(0)
                              .value(0)
                              .toString();
    QVERIFY2(texts.startsWith(QStringLiteral("Application Started: ")) &&
                 texts.contains(QStringLiteral("|Application Closed: ")),
             qPrintable(texts));
    QVERIFY2(!run.log().contains(QStringLiteral("[error]")), qPrintable(run.log()));
}

// While a first collector holds the folder, later starts in either mode must be refused. Once the
// first is killed, its lock must not stop a third start.
void TestProgram::secondCollectorOnTheSameFolderIsRefused() {
    QTemporaryDir dir;
    ProgramRun first(dir.path());
    QVERIFY(first.start(true));
    QVERIFY2(first.waitForAudit(3000), qPrintable(first.log()));

    for (bool headless : {true, false}) {
        ProgramRun second(dir.path());
        QVERIFY(second.start(headless));
        // Exit code 3 is what a refused start must return, in both headless and windowed mode.
        QCOMPARE(second.waitForExit(), 3);
        QVERIFY2(second.log().contains(QStringLiteral("another collector")), qPrintable(second.log()));
    }
    // The refused starts wrote nothing to the shared database: only the first run's 3000 is there.
    QCOMPARE(first.auditIdsBesideWarnings(), QList<int>{3000});

    // A lock left by a killed collector does not block the next start.
    first.kill();
    ProgramRun third(dir.path());
    QVERIFY(third.start(true));
    // The timed compare below then waits up to 20000 ms for a second 3000 entry, which only the
    // third run's own start can add.
    QVERIFY2(third.waitForLog(QStringLiteral("Application Started"), 100) || third.waitForAudit(3000),
             qPrintable(third.log()));
    QTRY_COMPARE_WITH_TIMEOUT(third.auditIdsBesideWarnings(), (QList<int>{3000, 3000}), 20000);
    QCOMPARE(third.terminate(), 0);
    // The killed first run never wrote a 3001, so the folder holds two starts and one close.
    QCOMPARE(third.auditIdsBesideWarnings(), (QList<int>{3000, 3000, 3001}));
}

// Each row is the text left in the lock file before any start. Every row must still let the status
// command report no collector and let a run start.
void TestProgram::lockFileLeftBehindNeverBlocksAStart_data() {
    QTest::addColumn<QByteArray>("left");
    // A power cut between making the file and writing it leaves it empty; a
    // cut in the middle of the write leaves a part of it.
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("half written") << QByteArrayLiteral("12");
    QTest::newRow("not a number") << QByteArrayLiteral("\x01\x02garbage\n");
    // After a restart of the machine the number may belong to another process.
    QTest::newRow("naming a live process")
        << QByteArray::number(QCoreApplication::applicationPid()) + "\ntevrin-cloud-parser\nhost\n";
    // The row's name takes this number to name no running process.
    QTest::newRow("naming a process that is gone")
        << QByteArrayLiteral("999999999\ntevrin-cloud-parser\nhost\n");
}

void TestProgram::lockFileLeftBehindNeverBlocksAStart() {
    QFETCH(QByteArray, left);
    QTemporaryDir dir;
    // This is the lock path inside the folder root. The last check expects the program to remove
    // it after a clean terminate.
    const QString lockFile = dir.path() + QStringLiteral("/tevrin-cloud-parser.lock");
    QFile file(lockFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(left);
    file.close();

    // Nobody holds it: the status command does not take it for a collector.
    const CommandResult idle =
        runProgramCommand(dir.path(), {QStringLiteral("status"), QStringLiteral("--json")});
    const QJsonObject idleState = QJsonDocument::fromJson(idle.out.toUtf8()).object();
    QVERIFY2(
        !idleState.value(QStringLiteral("collector")).toObject().value(QStringLiteral("running")).toBool(),
        qPrintable(idle.out + idle.err));

    ProgramRun run(dir.path());
    QVERIFY(run.start(true));
    QVERIFY2(run.waitForAudit(3000), qPrintable(run.log()));
    const CommandResult busy =
        runProgramCommand(dir.path(), {QStringLiteral("status"), QStringLiteral("--json")});
    const QJsonObject collector =
        QJsonDocument::fromJson(busy.out.toUtf8()).object().value(QStringLiteral("collector")).toObject();
    QVERIFY2(collector.value(QStringLiteral("running")).toBool(), qPrintable(busy.out + busy.err));
    // The status must report the pid of the run this test started, not the number written in the
    // file. In the live-process row, the file named this test's pid.
    QCOMPARE(collector.value(QStringLiteral("pid")).toInteger(), run.process().processId());
    ProgramRun second(dir.path());
    QVERIFY(second.start(true));
    QCOMPARE(second.waitForExit(), 3);
    // The refusal message carries the holder's pid, not the stale text the file held before.
    QVERIFY2(second.log().contains(
                 QStringLiteral("another collector (process %1)").arg(run.process().processId())),
             qPrintable(second.log()));
    QCOMPARE(run.terminate(), 0);
    // A clean stop removes the lock file even though the test created it.
    QVERIFY(!QFileInfo::exists(lockFile));
}

void TestProgram::operatorMessagesGoToTheLogAndNothingWaits() {
    QTemporaryDir dir;
    // A database without its version table: the start-up error, then the host
    // message at the start-up delay; neither may hold the program.
    QVERIFY(QDir().mkpath(dir.path() + QStringLiteral("/data")));
    // The database holds only table t and lacks the version table the program reads at start.
    QVERIFY(TestEnv::execSql(dir.path() + QStringLiteral("/data/tevrin.db"),
                             {QStringLiteral("CREATE TABLE t (x INT)")}));
    // Both modes run on the same broken database. Each must log the error and the host message and
    // still be Running, so neither message waited for an operator.
    for (bool headless : {true, false}) {
        ProgramRun run(dir.path());
        QVERIFY(run.start(headless));
        QVERIFY2(run.waitForLog(QStringLiteral(
                     "[error] Problem Occured whilst trying to Read Database Table: nxTVersion.")),
                 qPrintable(run.log()));
        QVERIFY2(
            run.waitForLog(QStringLiteral("[message] Host communication equipment failed to be Read !!")),
            qPrintable(run.log()));
        QCOMPARE(run.process().state(), QProcess::Running);
        QCOMPARE(run.terminate(), 0);
    }
}

void TestProgram::statusChangesAreLoggedWhenTheHostPortOpens() {
    QTemporaryDir dir;
    QTcpServer device;
    // Listening with no port given picks a free one, which serverPort() then passes into
    // SystemConfig.
    QVERIFY(device.listen(QHostAddress::LocalHost));
    {
        // First run creates the database; then the host port is set to TCP/IP.
        ProgramRun run(dir.path());
        QVERIFY(run.start(true));
        QVERIFY(run.waitForAudit(3000));
        QCOMPARE(run.terminate(), 0);
    }
    // This runs only after the first run has ended, because that run created SystemConfig.
    QVERIFY(TestEnv::execSql(
        dir.path() + QStringLiteral("/data/tevrin.db"),
        {QStringLiteral("UPDATE SystemConfig SET Comm_Device = 3, Host_Transport = 0, "
                        "HOST_ETH_Enabled = 1, HOST_ETHIp = '127.0.0.1', HOST_ETHPort = '%1'")
             .arg(device.serverPort())}));
    ProgramRun run(dir.path());
    // Panels are logged at the debug level only.
    run.setEnv(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("tevrin.status.debug=true"));
    QVERIFY(run.start(true));
    QVERIFY2(run.waitForLog(QStringLiteral("tevrin.status: panel 3: ")), qPrintable(run.log()));
    // The connection may have come in already while the log was awaited.
    QVERIFY(device.hasPendingConnections() || device.waitForNewConnection(10000));
    // The log must name the device's address once the connection has been made.
    QVERIFY2(run.waitForLog(QStringLiteral("127.0.0.1")), qPrintable(run.log()));
    QCOMPARE(run.terminate(), 0);
}

// The test itself needs no GUI application; the program runs as a separate process.
QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
