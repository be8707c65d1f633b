// Catching up after an outage, end to end: the built program empties a
// buffer device full of records and a backlog of rows waiting for the
// platform at the same time; every record arrives exactly once.

#include "programfixture.h"
#include "support/toolprocess.h"

#include <algorithm>

// Runs the built program against a local platform test server and a device simulator that
// generates 500 records, while 3000 rows already wait in the database, and checks that every
// record reaches the platform exactly once. The simulator's port goes into SystemConfig before the
// program starts. The test then polls the server's request log and the database until enough posts
// have arrived and the table is empty, or 180 s pass. Released device records and backlog records
// are compared as sorted lists with what the server accepted, so their relative order does not
// matter. Each request must also be a 200 carrying one five-line batch under its own file name.
class tst_CatchUp : public QObject {
    Q_OBJECT

private slots:
    void aFullDeviceAndABacklogAreDeliveredEachRecordOnce() {
        constexpr int DeviceRecords = 500;
        constexpr int Backlog = 3000;
        PlatformServer server;
        QVERIFY(server.start());
        QTemporaryDir dir;
        const QString folder = TestEnv::folder(dir);
        const QString released = folder + QStringLiteral("released.log");
        ToolProcess sim(QStringLiteral(TEVRIN_BINARY_DIR "/bin/qxd-simulator"),
                        {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--generate"),
                         QString::number(DeviceRecords), QStringLiteral("--released-log"), released,
                         QStringLiteral("--quiet")});
        const quint16 port = sim.waitForReadyPort();
        QVERIFY(port != 0);

        // Post_Interval 5: 700 batches in all.
        QVERIFY(prepareAppFolder(folder, server.url(), 5, Backlog));
        QString error;
        QVERIFY2(
            TestEnv::execSql(folder + QStringLiteral("data/tevrin.db"),
                             {QStringLiteral("UPDATE SystemConfig SET Comm_Device = 3, Host_Transport = 0, "
                                             "HOST_ETHIp = '127.0.0.1', HOST_ETHPort = '%1'")
                                  .arg(port)},
                             &error),
            qPrintable(error));

        ProgramRun program(folder);
        QElapsedTimer took;
        took.start();
        QVERIFY(program.start(true));
        DbReader db(folder + QStringLiteral("data/tevrin.db"));
        const auto posts = [&server]() { return server.requests().size(); };
        const bool done = waitFor(
            [&] {
                // (3000 + 500) / 5 gives 700 posts; the empty table must hold as well, so reaching
                // the post count while rows still wait keeps the loop going.
                return posts() >= (Backlog + DeviceRecords) / 5 &&
                       db.scalar(QStringLiteral("SELECT COUNT(*) FROM CloudData_Table")) == 0;
            },
            180000);
        if (!done)
            program.terminate();
        QVERIFY2(done, qPrintable(QStringLiteral("%1 posts; the program said at the end:\n%2")
                                      .arg(posts())
                                      .arg(QString::fromLatin1(program.log().toLocal8Bit().right(3000)))));
        // The time is read before terminate, so it measures delivery rather than shutdown.
        const qint64 ms = took.elapsed();
        program.terminate();
        qInfo("%d device records and %d waiting rows delivered in %lld ms", DeviceRecords, Backlog,
              static_cast<long long>(ms));

        // What the device let go of, as the platform must receive it.
        QFile log(released);
        QVERIFY(log.open(QIODevice::ReadOnly));
        QList<QByteArray> expected;
        for (const QByteArray& line : log.readAll().split('\n')) {
            // A line starting with "CUT " fails the test; every other non-blank line is one
            // released record in hex, trimmed as the uploader trims it.
            QVERIFY2(!line.startsWith("CUT "), line.constData());
            if (!line.trimmed().isEmpty())
                expected << UploadNaming::TrimRecord(QByteArray::fromHex(line.trimmed()));
        }
        QCOMPARE(expected.size(), DeviceRecords);
        for (int i = 0; i < Backlog; ++i)
            expected << postedRecord(i);
        QList<QByteArray> got = acceptedRecords(server);
        // Sorting both sides makes the comparison count copies: a missing or repeated record
        // changes the sorted list.
        std::sort(got.begin(), got.end());
        std::sort(expected.begin(), expected.end());
        QCOMPARE(got.size(), expected.size());
        QVERIFY(got == expected);
        // Every batch whole, each under a name of its own.
        QSet<QString> names;
        for (const QJsonObject& r : server.requests()) {
            QCOMPARE(r["status"].toInt(), 200);
            const QJsonObject part = r["parts"].toArray().at(0).toObject();
            // Only the first part of each request is checked, and it must hold exactly
            // Post_Interval (5) lines.
            QCOMPARE(csvLines(PlatformServer::savedBytes(part)).size(), 5);
            names.insert(part["filename"].toString());
        }
        // The number of distinct file names must equal the 700 expected batches.
        QCOMPARE(names.size(), (Backlog + DeviceRecords) / 5);
    }
};

QTEST_GUILESS_MAIN(tst_CatchUp)
#include "tst_catchup.moc"
