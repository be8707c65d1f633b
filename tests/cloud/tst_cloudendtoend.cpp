// The built program, headless, delivering stored records to the platform test server.

#include "app/statusformat.h"
#include "programfixture.h"
#include "support/testenv.h"
#include "support/toolprocess.h"

#include <QJsonDocument>
#include <QRegularExpression>

class tst_CloudEndToEnd : public QObject {
    Q_OBJECT

    static QList<QByteArray> expected(int from, int to) {
        QList<QByteArray> out;
        for (int i = from; i < to; ++i)
            out << postedRecord(i);
        return out;
    }

private slots:
    void everyRecordArrivesOnceInCaptureOrderWithItsBytes() {
        PlatformServer server;
        QVERIFY(server.start());
        QTemporaryDir dir;
        const QString folder = TestEnv::folder(dir);
        QVERIFY(prepareAppFolder(folder, server.url(), 10, 20));
        ProgramRun program(folder);
        QVERIFY(program.start(true));
        DbReader db(folder + QStringLiteral("data/tevrin.db"));

        QTRY_VERIFY_WITH_TIMEOUT(acceptedRecords(server).size() >= 10, 20000);
        // Records captured while the program runs follow the older ones.
        QVERIFY(db.addRecords(20, 10));
        QTRY_VERIFY_WITH_TIMEOUT(acceptedRecords(server).size() >= 30 &&
                                     db.scalar(QStringLiteral("SELECT COUNT(*) FROM CloudData_Table")) == 0,
                                 30000);
        program.terminate();

        QCOMPARE(acceptedRecords(server), expected(0, 30));
        for (const QJsonObject& r : server.requests())
            QCOMPARE(r["status"].toInt(), 200);
        const QString archive =
            folder + QDate::currentDate().toString(QStringLiteral("'TevrinParse/'yyyy/MM/dd"));
        QCOMPARE(QDir(archive).entryList({QStringLiteral("Tevrin_E2E01_*.csv")}, QDir::Files).size(), 3);
        QCOMPARE(db.scalar(QStringLiteral("SELECT COUNT(*) FROM PostResults_Table")), 3);
        const QByteArray out = program.log().toLocal8Bit();
        QVERIFY2(out.contains("tevrin.status: post info: <ErrorMessage></ErrorMessage><FileSuccess>True"),
                 out.constData());
        QVERIFY(!out.contains("[error]"));
    }

    void aFailingPlatformIsPostedToUntilItTakesTheBatch() {
        // Repeats come after 5 s, then 10 s.
        PlatformServer server({QStringLiteral("--fail-first"), QStringLiteral("2")});
        QVERIFY(server.start());
        QTemporaryDir dir;
        const QString folder = TestEnv::folder(dir);
        QVERIFY(prepareAppFolder(folder, server.url(), 10, 10));
        ProgramRun program(folder);
        QVERIFY(program.start(true));
        DbReader db(folder + QStringLiteral("data/tevrin.db"));
        QTRY_VERIFY_WITH_TIMEOUT(db.scalar(QStringLiteral("SELECT COUNT(*) FROM CloudData_Table")) == 0,
                                 60000);
        program.terminate();

        QCOMPARE(acceptedRecords(server), expected(0, 10));
        QCOMPARE(server.requests().size(), 3);
        const QByteArray out = program.log().toLocal8Bit();
        QCOMPARE(out.count("[error] Error encountered during POST: "), 2);
        QCOMPARE(out.count("tevrin.operator"), 2);
        QVERIFY2(out.contains("tevrin.status: post info: "), out.constData());
    }

    // A platform that refuses: the refusal is a warning at once, the next
    // batch waits its pause, and "resend" puts the refused batch back for
    // the running program to deliver, once.
    void aRefusedBatchWarnsAtOnceAndResendDeliversItOnce() {
        PlatformServer server({QStringLiteral("--mode"), QStringLiteral("reject"),
                               QStringLiteral("--mode-count"), QStringLiteral("1"),
                               QStringLiteral("--reject-message"), QStringLiteral("Unknown device E2E01")});
        QVERIFY(server.start());
        QTemporaryDir dir;
        const QString folder = TestEnv::folder(dir);
        QVERIFY(prepareAppFolder(folder, server.url(), 10, 20));
        ProgramRun program(folder);
        QVERIFY(program.start(true));
        DbReader db(folder + QStringLiteral("data/tevrin.db"));

        QVERIFY(waitFor([&] { return server.requests().size() == 1; }, 20000));
        QElapsedTimer sinceRefusal;
        sinceRefusal.start();
        const QString warned =
            QStringLiteral("SELECT COUNT(*) FROM Audit_Trail WHERE AuditID = 5000 AND AuditText "
                           "LIKE 'The platform refuses the uploads: Unknown device E2E01%'");
        QVERIFY(waitFor([&] { return db.scalar(warned) == 1; }, 3000));
        QCOMPARE(server.requests().size(), 1);
        // The second batch goes out after the pause, and is taken.
        QVERIFY(waitFor(
            [&] { return db.scalar(QStringLiteral("SELECT COUNT(*) FROM CloudData_Table")) == 0; }, 30000));
        QVERIFY2(sinceRefusal.elapsed() >= 4000, qPrintable(QString::number(sinceRefusal.elapsed())));
        // (The refused post is in the server's log too, answered with status 200.)
        QCOMPARE(acceptedRecords(server), expected(0, 10) + expected(10, 20));

        // The cause is fixed: the refused batch goes back into the queue.
        QProcess resend;
        resend.start(TestEnv::programPath(), {QStringLiteral("--app-dir"), folder, QStringLiteral("resend"),
                                              QStringLiteral("--since"), QStringLiteral("2000-01-01")});
        QVERIFY(resend.waitForFinished(30000));
        QCOMPARE(resend.exitCode(), 0);
        QCOMPARE(resend.readAllStandardOutput(),
                 QByteArray("1 set-aside batches (10 rows) put back into the upload queue\n"));
        QVERIFY(waitFor([&] { return acceptedRecords(server).size() == 30; }, 30000));
        QVERIFY(waitFor(
            [&] { return db.scalar(QStringLiteral("SELECT COUNT(*) FROM CloudData_Table")) == 0; }, 10000));
        // Cleared once a batch was taken.
        QVERIFY(waitFor(
            [&] {
                return db.scalar(QStringLiteral(
                           "SELECT COUNT(*) FROM Audit_Trail WHERE AuditID = 5001 AND "
                           "AuditText LIKE 'Cleared: The platform refuses the uploads:%'")) == 1;
            },
            10000));
        program.terminate();

        QList<QByteArray> got = acceptedRecords(server);
        QCOMPARE(got.mid(20), expected(0, 10));
        const QList<QJsonObject> requests = server.requests();
        QCOMPARE(requests.size(), 3);
        QCOMPARE(requests.at(2)["parts"].toArray().at(0)["filename"].toString(),
                 requests.at(0)["parts"].toArray().at(0)["filename"].toString());
        QCOMPARE(program.log().toLocal8Bit().count("WARNING uploads-refused:"), 1);
        QCOMPARE(db.scalar(warned), 1);
    }

    // The ledger before and after a refusal and "resend": ten PABX lines go
    // out in two batches the platform refuses, are put back and accepted.
    // Every figure stays with the PABX, and all sources is the sum of the
    // rows shown, in the status text, status --json and the metrics.
    void theLedgerAddsUpAfterARefusalAndResend() {
        PlatformServer server({QStringLiteral("--mode"), QStringLiteral("reject"),
                               QStringLiteral("--mode-count"), QStringLiteral("2")});
        QVERIFY(server.start());
        ToolProcess feed(QStringLiteral(TEVRIN_BINARY_DIR "/bin/pabx-feed"),
                         {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--count"),
                          QStringLiteral("10"), QStringLiteral("--sessions"), QStringLiteral("0")});
        const quint16 feedPort = feed.waitForReadyPort();
        QVERIFY(feedPort);
        QTemporaryDir dir;
        const QString folder = TestEnv::folder(dir);
        QVERIFY(prepareAppFolder(folder, server.url(), 5, 0));
        QVERIFY(TestEnv::execSql(
            folder + QStringLiteral("data/tevrin.db"),
            {QStringLiteral("UPDATE PBXConfig_Table SET PBX_Communicate = 1, PBX_IPAddress = "
                            "'127.0.0.1', PBX_Port = '%1'")
                 .arg(feedPort)}));
        QFile ini(folder + QStringLiteral("tevrin.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly) && ini.write("[Status]\nPublishSeconds=1\n") > 0);
        ini.close();
        ProgramRun program(folder);
        QVERIFY(program.start(true));
        DbReader db(folder + QStringLiteral("data/tevrin.db"));
        const QString rows = QStringLiteral("SELECT COUNT(*) FROM CloudData_Table");

        const auto ledger = [&folder] {
            const CommandResult r =
                runProgramCommand(folder, {QStringLiteral("status"), QStringLiteral("--json")});
            return QJsonDocument::fromJson(r.out.toUtf8()).object();
        };
        const auto figures = [](const QJsonObject& status, const QString& source) {
            QJsonObject f = status.value(QStringLiteral("ledger")).toObject();
            if (!source.isEmpty())
                f = f.value(QStringLiteral("sources")).toObject().value(source).toObject();
            return QStringLiteral("%1 %2 %3 %4")
                .arg(f.value(QStringLiteral("captured")).toInteger())
                .arg(f.value(QStringLiteral("uploaded")).toInteger())
                .arg(f.value(QStringLiteral("confirmed")).toInteger())
                .arg(f.value(QStringLiteral("outstanding")).toInteger());
        };
        // Both batches refused: the rows are set aside, outstanding.
        QVERIFY2(waitFor([&] { return server.requests().size() == 2 && db.scalar(rows) == 0; }, 40000),
                 qPrintable(program.log()));
        QJsonObject status;
        QVERIFY(waitFor(
            [&] {
                status = ledger();
                return figures(status, QStringLiteral("pabx")) == QLatin1String("10 0 0 10");
            },
            10000));
        QCOMPARE(figures(status, {}), QStringLiteral("10 0 0 10"));

        const CommandResult resend = runProgramCommand(
            folder, {QStringLiteral("resend"), QStringLiteral("--since"), QStringLiteral("2000-01-01")});
        QCOMPARE(resend.exitCode, 0);
        QCOMPARE(resend.out,
                 QStringLiteral("2 set-aside batches (10 rows) put back into the upload queue\n"));
        QVERIFY2(waitFor([&] { return acceptedRecords(server).size() == 20 && db.scalar(rows) == 0; }, 40000),
                 qPrintable(program.log()));
        QVERIFY(waitFor(
            [&] {
                status = ledger();
                return figures(status, QStringLiteral("pabx")) == QLatin1String("10 10 10 0");
            },
            10000));
        QCOMPARE(figures(status, QStringLiteral("device")), QStringLiteral("0 0 0 0"));
        QCOMPARE(figures(status, QStringLiteral("unknown")), QStringLiteral("0 0 0 0"));
        QCOMPARE(figures(status, {}), QStringLiteral("10 10 10 0"));
        const QString text = runProgramCommand(folder, {QStringLiteral("status")}).out;
        QVERIFY2(QRegularExpression(QStringLiteral("\\n  PABX +10 +10 +10 +0\\n")).match(text).hasMatch(),
                 qPrintable(text));
        QVERIFY2(
            QRegularExpression(QStringLiteral("\\n  all sources +10 +10 +10 +0\\n")).match(text).hasMatch(),
            qPrintable(text));
        QVERIFY2(!text.contains(QLatin1String("source unknown")), qPrintable(text));
        const QByteArray metrics = StatusFormat::prometheus(status);
        QVERIFY2(metrics.contains("tevrin_ledger_rows{source=\"pabx\",figure=\"uploaded\"} 10\n") &&
                     metrics.contains("tevrin_ledger_rows{source=\"unknown\",figure=\"uploaded\"} 0\n"),
                 metrics.constData());
        QCOMPARE(program.terminate(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_CloudEndToEnd)
#include "tst_cloudendtoend.moc"
