// The built program, headless, delivering stored records to the platform test server.

#include "programfixture.h"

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
        // The post info lines are logged at the debug level only.
        program.setEnv(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("tevrin.status.debug=true"));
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
        // The post info lines are logged at the debug level only.
        program.setEnv(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("tevrin.status.debug=true"));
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
                           "AuditText LIKE 'Cleared: The platform accepts the uploads again%'")) == 1;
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
};

QTEST_GUILESS_MAIN(tst_CloudEndToEnd)
#include "tst_cloudendtoend.moc"
