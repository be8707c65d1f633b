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
        ProgramRun program;
        QVERIFY(program.start(folder));
        DbReader db(folder + QStringLiteral("data/tevrin.db"));

        QTRY_VERIFY_WITH_TIMEOUT(acceptedRecords(server).size() >= 10, 20000);
        // Records captured while the program runs follow the older ones.
        QVERIFY(db.addRecords(20, 10));
        QTRY_VERIFY_WITH_TIMEOUT(acceptedRecords(server).size() >= 30 &&
                                     db.scalar(QStringLiteral("SELECT COUNT(*) FROM CloudData_Table")) == 0,
                                 30000);
        program.stop();

        QCOMPARE(acceptedRecords(server), expected(0, 30));
        for (const QJsonObject& r : server.requests())
            QCOMPARE(r["status"].toInt(), 200);
        const QString archive =
            folder + QDate::currentDate().toString(QStringLiteral("'TevrinParse/'yyyy/MM/dd"));
        QCOMPARE(QDir(archive).entryList({QStringLiteral("Tevrin_E2E01_*.csv")}, QDir::Files).size(), 3);
        QCOMPARE(db.scalar(QStringLiteral("SELECT COUNT(*) FROM PostResults_Table")), 3);
        const QByteArray out = program.output();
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
        ProgramRun program;
        QVERIFY(program.start(folder));
        DbReader db(folder + QStringLiteral("data/tevrin.db"));
        QTRY_VERIFY_WITH_TIMEOUT(db.scalar(QStringLiteral("SELECT COUNT(*) FROM CloudData_Table")) == 0,
                                 60000);
        program.stop();

        QCOMPARE(acceptedRecords(server), expected(0, 10));
        QCOMPARE(server.requests().size(), 3);
        const QByteArray out = program.output();
        QCOMPARE(out.count("[error] Error encountered during POST: "), 2);
        QCOMPARE(out.count("tevrin.operator"), 2);
        QVERIFY2(out.contains("tevrin.status: post info: "), out.constData());
    }
};

QTEST_GUILESS_MAIN(tst_CloudEndToEnd)
#include "tst_cloudendtoend.moc"
