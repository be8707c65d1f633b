// The built program against pabx-feed behaving as a real telnet SMDR port
// (prompts without line ends, echo of what is typed, a password, failure
// answers), checked by content: which rows were stored and what was posted.

#include "app/collector.h"
#include "cloud/cloudfixture.h"
#include "support/fakes.h"
#include "support/program.h"
#include "support/testenv.h"
#include "support/toolprocess.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The password the feed is started with and, in the wrong-password test, the one finally written
// into the database; several tests check it never shows up in a stored row or in the program log.
const QString kPassword = QStringLiteral("KWTNBLQ");

// Tools are taken from the bin folder of the build directory compiled in as TEVRIN_BINARY_DIR, so
// "pabx-feed" becomes that folder plus "/bin/pabx-feed".
QString toolPath(const char* name) {
    return QStringLiteral(TEVRIN_BINARY_DIR "/bin/") + QLatin1String(name);
}

// The settings prepare writes into a new application folder; the defaults are CR line endings, no
// login, the platform on but pointed at port 9 where no test serves, and a batch of 32000.
struct Setup {
    quint16 pabxPort = 0;
    int lineEnding = 3; // PbxLineEnding: 1 CR LF, 2 LF, 3 CR, 5 Detect
    QString password;   // empty: no login
    bool platformOn = true;
    QString platformUrl = QStringLiteral("http://127.0.0.1:9/none");
    // Written to Post_Interval; the platform test sets it to 12, the number of lines it sends.
    int batch = 32000;
};

// An application folder for the program: the PABX link in client mode and
// the status published every second.
bool prepare(const QString& folder, const Setup& s) {
    {
        // The Collector with fake clock and recording views only opens the database so the UPDATEs
        // below run against its tables; it and the query go out of scope before the ini file is
        // appended to.
        FakeClock clock;
        RecordingStatusView view;
        RecordingMessages messages;
        Collector c(folder, clock, view, messages);
        c.openDatabase();
        QSqlQuery q(c.db().handle());
        // No WHERE clause, so every row of System_Table takes these values.
        q.prepare(QStringLiteral("UPDATE System_Table SET Tevrin_Cloud = ?, Cloud_DeviceID = 'PBX01', "
                                 "Cloud_Path = ?, Post_Interval = ?"));
        q.addBindValue(s.platformOn ? 1 : 0);
        q.addBindValue(s.platformUrl);
        q.addBindValue(s.batch);
        if (!q.exec()) {
            qWarning() << q.lastError().text();
            return false;
        }
        q.prepare(QStringLiteral("UPDATE PBXConfig_Table SET PBX_Communicate = 1, PBX_Active = 1, "
                                 "PBX_Passive = 0, PBX_IPAddress = '127.0.0.1', PBX_Port = ?, "
                                 "PBX_LineEnding = ?, PBX_Login = ?, PBX_LoginPassword = ?, PBX_Ignore = ?"));
        q.addBindValue(QString::number(s.pabxPort));
        q.addBindValue(s.lineEnding);
        // With a password, a two-line login script (the PABX's text, a tab, then the reply, with
        // {password} standing for the stored password); with none, a null string is bound so no
        // login is configured.
        q.addBindValue(s.password.isEmpty() ? QString()
                                            : QStringLiteral("-\tSMDR\nEnter Password:\t{password}"));
        q.addBindValue(s.password);
        q.addBindValue(QStringLiteral("------\nDate     Time"));
        if (!q.exec()) {
            qWarning() << q.lastError().text();
            return false;
        }
    }
    // The folder is joined without a separator, so it must already end with one; Append keeps the
    // existing ini, and the leading newline keeps the new section off its last line.
    QFile ini(folder + QStringLiteral("tevrin.ini"));
    if (!ini.open(QIODevice::Append))
        return false;
    ini.write("\n[Status]\nPublishSeconds=1\n");
    return true;
}

// Ordered by rowid, so the list follows insertion order and comparing it with range() checks order
// as well as content.
QStringList storedLines(ProgramRun& run) {
    QStringList out;
    for (const auto& r :
         run.rows(QStringLiteral("SELECT Record_RawData FROM CloudData_Table ORDER BY rowid")))
        out << r.value(0).toString();
    return out;
}

// The sequence numbers of the feed's generated lines (third field); -1 for a
// row that is not one.
QList<qint64> sequenceNumbers(const QStringList& lines) {
    // Built once per process; a generated line whose third field is 00000007 yields 7, while a
    // header, echo or prompt row yields -1, which makes the whole list differ from range().
    static const QRegularExpression form(QStringLiteral(
        "^\\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d (\\d{8}) \\d{4} T\\d\\d 0412\\d{6} \\d\\d:\\d\\d:\\d\\d "
        "\\d+\\.\\d\\d$"));
    QList<qint64> out;
    for (const QString& line : lines) {
        const auto m = form.match(line);
        out << (m.hasMatch() ? m.captured(1).toLongLong() : -1);
    }
    return out;
}

// Both ends are inclusive: range(1, 3) gives 1, 2, 3, and first greater than last gives an empty
// list.
QList<qint64> range(qint64 first, qint64 last) {
    QList<qint64> out;
    for (qint64 i = first; i <= last; ++i)
        out << i;
    return out;
}

// Polls every 50 ms with QTest::qWait, which keeps the event loop running so sockets, timers and
// child processes make progress; the last check after the timeout lets a condition met during the
// final wait still count.
bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        if (done())
            return true;
        QTest::qWait(50);
    }
    return done();
}

// Port 0 lets the feed choose a free port, which each test reads back with waitForReadyPort before
// writing it into Setup.
QStringList feedArgs(const QStringList& more) {
    return QStringList{QStringLiteral("--port"), QStringLiteral("0")} + more;
}

} // namespace

class TestPbxExchange : public QObject {
    Q_OBJECT
private slots:
    // Every pairing of login and record line endings is the session's table
    // (tst_pbxsession); here one pairing shows the program's wiring: the
    // choice made after a real login over TCP, and named in the log.
    void detectionStartsAfterTheLogin_data() {
        QTest::addColumn<QString>("dialogue");
        QTest::addColumn<QString>("records");
        QTest::addRow("dialogue crlf, records lf") << QStringLiteral("crlf") << QStringLiteral("lf");
    }
    // Detection mode (5) with a login: the stored rows and the log's "line ending detected"
    // message show which ending was chosen once the login dialogue was over.
    void detectionStartsAfterTheLogin() {
        QFETCH(QString, dialogue);
        QFETCH(QString, records);
        constexpr int count = 40;
        ToolProcess feed(toolPath("pabx-feed"),
                         feedArgs({QStringLiteral("--login"), kPassword, QStringLiteral("--echo"),
                                   QStringLiteral("--login-ending"), dialogue, QStringLiteral("--ending"),
                                   records, QStringLiteral("--count"), QString::number(count),
                                   QStringLiteral("--page-lines"), QStringLiteral("100")}));
        Setup s;
        s.pabxPort = feed.waitForReadyPort();
        QVERIFY(s.pabxPort);
        s.lineEnding = 5; // Detect
        s.password = kPassword;
        QTemporaryDir dir;
        const QString folder = TestEnv::folder(dir);
        QVERIFY(prepare(folder, s));
        ProgramRun run(folder);
        QVERIFY(run.start(true));
        // Waits for the feed's own report that it sent its lines, then for the program to have
        // stored at least all of them.
        QVERIFY2(!feed.waitFor(QStringLiteral("FLUSHED 1"), 30000).isNull(), qPrintable(run.log()));
        QVERIFY2(waitUntil([&] { return storedLines(run).size() >= count; }, 20000), qPrintable(run.log()));
        QCOMPARE(run.terminate(), 0);
        // Exact list equality fails on any missing, reordered, extra or non-record row, such as an
        // echoed prompt.
        QCOMPARE(sequenceNumbers(storedLines(run)), range(1, count));
        // The log names CR LF with a space, so "crlf" maps to "CR LF"; any other ending is
        // upper-cased, e.g. "lf" becomes "LF".
        const QString chosen = records == QLatin1String("crlf") ? QStringLiteral("CR LF") : records.toUpper();
        QVERIFY2(run.log().contains(QStringLiteral("line ending detected: ") + chosen),
                 qPrintable(run.log()));
        QVERIFY(!run.log().contains(kPassword));
    }

    void aWrongPasswordIsReportedPacedAndClearedByTheRightOne() {
        ToolProcess feed(toolPath("pabx-feed"),
                         feedArgs({QStringLiteral("--login"), kPassword, QStringLiteral("--echo"),
                                   QStringLiteral("--count"), QStringLiteral("5"), QStringLiteral("--ending"),
                                   QStringLiteral("cr")}));
        Setup s;
        s.pabxPort = feed.waitForReadyPort();
        QVERIFY(s.pabxPort);
        s.password = QStringLiteral("WRONGPW");
        QTemporaryDir dir;
        const QString folder = TestEnv::folder(dir);
        QVERIFY(prepare(folder, s));
        ProgramRun run(folder);
        QVERIFY(run.start(true));
        QVERIFY2(run.waitForLog(QStringLiteral("PABX login failed"), 30000), qPrintable(run.log()));
        QVERIFY2(run.waitForLog(QStringLiteral("WARNING pabx-login-failed:"), 20000), qPrintable(run.log()));
        QVERIFY(run.waitForAudit(727));
        // Tried again, but paced: after the first failure the pauses are
        // 1, 2, 4 ... s, so at most four tries in the first eight seconds.
        const int before = feed.count(QStringLiteral("LOGIN-REFUSED"));
        QTest::qWait(8000);
        const int tries = feed.count(QStringLiteral("LOGIN-REFUSED"));
        QVERIFY2(tries >= before + 1 && tries <= before + 4, qPrintable(feed.output()));
        QVERIFY(storedLines(run).isEmpty());
        // The status command runs as a separate process against the same folder while the program
        // keeps running.
        const CommandResult status = runProgramCommand(folder, {QStringLiteral("status")});
        QVERIFY2(status.out.contains(QStringLiteral("The login to the PABX failed")), qPrintable(status.out));

        // The right password, as Setup stores it: logged in, records, cleared.
        {
            // A named connection leaves the default one alone; the query is reset and the database
            // closed inside the block so that removeDatabase below finds nothing still using the
            // connection.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("setup"));
            db.setDatabaseName(folder + QStringLiteral("data/tevrin.db"));
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(
                q.exec(QStringLiteral("UPDATE PBXConfig_Table SET PBX_LoginPassword = '%1'").arg(kPassword)));
            q = QSqlQuery();
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("setup"));
        // A long wait, since the retries are paced and the new password is only read on a later
        // try.
        QVERIFY2(!feed.waitFor(QStringLiteral("LOGGED-IN"), 90000).isNull(), qPrintable(run.log()));
        QVERIFY2(waitUntil([&] { return storedLines(run).size() >= 5; }, 20000), qPrintable(run.log()));
        // The earlier warning is followed by a notice with the same name once the login succeeds.
        QVERIFY2(run.waitForLog(QStringLiteral("notice pabx-login-failed:"), 20000), qPrintable(run.log()));
        QCOMPARE(run.terminate(), 0);
        QCOMPARE(sequenceNumbers(storedLines(run)), range(1, 5));
        // Neither the PABX's failure answer nor the wrong password may have been stored as a
        // record.
        for (const QString& line : storedLines(run))
            QVERIFY(!line.contains(QStringLiteral("Invalid")) && !line.contains(QStringLiteral("WRONGPW")));
        QVERIFY(!run.log().contains(QStringLiteral("WRONGPW")) && !run.log().contains(kPassword));
    }

    void theEchoOfTheCommandAndThePasswordIsNeverARow() {
        ToolProcess feed(toolPath("pabx-feed"),
                         feedArgs({QStringLiteral("--login"), kPassword, QStringLiteral("--echo"),
                                   QStringLiteral("--count"), QStringLiteral("12"),
                                   QStringLiteral("--ending"), QStringLiteral("crlf")}));
        Setup s;
        s.pabxPort = feed.waitForReadyPort();
        QVERIFY(s.pabxPort);
        // CR LF, the same ending the feed is started with.
        s.lineEnding = 1;
        s.password = kPassword;
        QTemporaryDir dir;
        const QString folder = TestEnv::folder(dir);
        QVERIFY(prepare(folder, s));
        ProgramRun run(folder);
        QVERIFY(run.start(true));
        QVERIFY2(!feed.waitFor(QStringLiteral("FLUSHED 1"), 30000).isNull(), qPrintable(run.log()));
        QVERIFY2(waitUntil([&] { return storedLines(run).size() >= 12; }, 20000), qPrintable(run.log()));
        QCOMPARE(run.terminate(), 0);
        const QStringList rows = storedLines(run);
        QCOMPARE(sequenceNumbers(rows), range(1, 12));
        for (const QString& row : rows)
            QVERIFY2(!row.contains(kPassword) && !row.contains(QStringLiteral("SMDR")), qPrintable(row));
        QVERIFY(!run.log().contains(kPassword));
    }

    void linesSentWhileThePlatformIsOffAreDeliveredOnceItIsOn() {
        PlatformServer server;
        QVERIFY(server.start());
        ToolProcess feed(toolPath("pabx-feed"), feedArgs({QStringLiteral("--count"), QStringLiteral("12"),
                                                          QStringLiteral("--ending"), QStringLiteral("cr")}));
        Setup s;
        s.pabxPort = feed.waitForReadyPort();
        QVERIFY(s.pabxPort);
        // Platform off at first but aimed at the test server, so its request list shows anything
        // posted early.
        s.platformOn = false;
        s.platformUrl = server.url();
        s.batch = 12;
        QTemporaryDir dir;
        const QString folder = TestEnv::folder(dir);
        QVERIFY(prepare(folder, s));
        ProgramRun run(folder);
        QVERIFY(run.start(true));
        QVERIFY2(!feed.waitFor(QStringLiteral("FLUSHED 1"), 30000).isNull(), qPrintable(run.log()));
        QVERIFY2(waitUntil([&] { return storedLines(run).size() >= 12; }, 20000), qPrintable(run.log()));
        QCOMPARE(sequenceNumbers(storedLines(run)), range(1, 12));
        // The status says that uploads are paused, with the rows that wait,
        // and counts the kept lines as today's records.
        QVERIFY(waitUntil(
            [&] {
                return runProgramCommand(folder, {QStringLiteral("status")})
                    .out.contains(QStringLiteral("Waiting for upload: 12 rows"));
            },
            10000));
        const QString status = runProgramCommand(folder, {QStringLiteral("status")}).out;
        QVERIFY2(status.contains(QStringLiteral("Upload: paused")), qPrintable(status));
        // While paused, nothing at all reached the server.
        QVERIFY(server.requests().isEmpty());

        // Switched on: every line is posted, once.
        QCOMPARE(runProgramCommand(folder, {QStringLiteral("config"), QStringLiteral("set"),
                                            QStringLiteral("platform.enabled=yes")})
                     .exitCode,
                 0);
        QList<QByteArray> posted;
        QVERIFY2(waitUntil(
                     [&] {
                         // Rebuilt on every poll because requests() keeps growing; only parts of
                         // requests answered with status 200 count as delivered.
                         posted.clear();
                         for (const QJsonObject& r : server.requests())
                             if (r.value(QStringLiteral("status")).toInt() == 200)
                                 for (const QJsonValue& p : r.value(QStringLiteral("parts")).toArray())
                                     posted += csvLines(PlatformServer::savedBytes(p.toObject()));
                         return posted.size() >= 12;
                     },
                     60000),
                 qPrintable(run.log()));
        QCOMPARE(run.terminate(), 0);
        QStringList texts;
        for (const QByteArray& p : posted)
            texts << QString::fromLatin1(p).trimmed();
        // Compares the lines posted when the wait ended: a gap, reordering or duplicate among them
        // changes the list.
        QCOMPARE(sequenceNumbers(texts), range(1, 12));
    }

    // Lines that reached the collector a little before a kill are stored.
    void aKillSoonAfterLinesArriveLosesNone() {
        // Four independent rounds, each with its own feed and folder; bounded(40) gives 0 to 39,
        // so each feed sends 20 to 59 lines.
        for (int round = 0; round < 4; ++round) {
            const int lines = 20 + QRandomGenerator::global()->bounded(40);
            ToolProcess feed(
                toolPath("pabx-feed"),
                feedArgs({QStringLiteral("--count"), QString::number(lines), QStringLiteral("--rate"),
                          QStringLiteral("100"), QStringLiteral("--ending"), QStringLiteral("crlf")}));
            Setup s;
            s.pabxPort = feed.waitForReadyPort();
            QVERIFY(s.pabxPort);
            s.lineEnding = 1;
            QTemporaryDir dir;
            const QString folder = TestEnv::folder(dir);
            QVERIFY(prepare(folder, s));
            ProgramRun run(folder);
            QVERIFY(run.start(true));
            // The link is up and storing; the last lines are sent at a
            // steady rate up to the moment before the kill.
            QVERIFY2(waitUntil([&] { return !storedLines(run).isEmpty(); }, 30000), qPrintable(run.log()));
            QVERIFY2(!feed.waitFor(QStringLiteral("FLUSHED 1"), 30000).isNull(), qPrintable(run.log()));
            // The kill lands 100 ms after the feed reports its last line sent, to test lines
            // received shortly before the end.
            QTest::qWait(100);
            run.kill();
            // The database is read only after the killed process has gone, so nothing is still
            // writing to it.
            run.waitForExit();
            const QList<qint64> stored = sequenceNumbers(storedLines(run));
            // On a mismatch, the last 3000 characters of the log are printed before the comparison
            // fails.
            if (stored != range(1, lines))
                qWarning().noquote() << run.log().right(3000);
            QCOMPARE(stored, range(1, lines));
        }
    }
};

QTEST_GUILESS_MAIN(TestPbxExchange)
#include "tst_pbxexchange.moc"
