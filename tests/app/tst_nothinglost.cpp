// Nothing lost when the disk fills: the built program on a small disk of its
// own (a tmpfs in a mount namespace of this test program) with both sources
// feeding and the platform taking batches. The disk is filled, the program
// stopped and started again on the full disk, then the disk gets room. By
// content: every record the device handed over and every PABX line the
// collector's system acknowledged before a stop reaches the platform, none
// under two names. And an empty database file: built in its place when the
// folder can be written, refused otherwise.

#include "cloud/cloudfixture.h"
#include "nothinglostfixture.h"
#include "support/smalldisk.h"
#include "support/testenv.h"
#include "support/testexchange.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

using namespace NothingLost;

namespace {
// The whole log of a run, printed when a check on it fails (a failure
// message keeps only its start).
const char* fullLog(ProgramRun& run) {
    qWarning().noquote() << run.log();
    qWarning().noquote()
        << runProgramCommand(run.process().arguments().value(1), {QStringLiteral("status")}).out;
    return "the program's log is printed above";
}
} // namespace

class TestNothingLost : public QObject {
    Q_OBJECT
private slots:
    void fullDiskStopRestartThenRoomLosesNothing();
    void emptyDatabaseFileIsBuiltInPlace();
    void emptyDatabaseFileInAFolderThatCannotBeWrittenIsRefused();
};

void TestNothingLost::fullDiskStopRestartThenRoomLosesNothing() {
    QTemporaryDir dir;
    const QString disk = dir.path() + QStringLiteral("/disk");
    QVERIFY(QDir().mkpath(disk));
    if (const QString why = SmallDisk::mount(disk, 24 * 1024 * 1024); !why.isEmpty())
        QSKIP(qPrintable(QStringLiteral("a small disk of the test's own is needed: ") + why));
    const QString folder = disk + QStringLiteral("/app");
    constexpr int kBatch = 25;
    const QString filler = disk + QStringLiteral("/filler");

    PlatformServer platform;
    QVERIFY(platform.start());
    TestExchange exchange;
    QVERIFY(exchange.listen());
    // Paced, so that the device still has records to give while the disk is full.
    constexpr int kDeviceRecords = 120;
    WatchedDevice device(
        kDeviceRecords, [&exchange] { return exchange.now(); }, 60);
    const quint16 devicePort = device.waitForPort();
    QVERIFY(devicePort);
    QVERIFY(
        prepare(folder, platform.url(), kBatch, exchange.port(), devicePort, "[Status]\nPublishSeconds=1\n"));
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("/data/tevrin-space.reserve")));
    exchange.setRate(20);

    // Each run's connection and the moment it was stopped: what had reached
    // the collector by then must be kept.
    QList<qint64> stoppedAt;
    auto stop = [&](ProgramRun& run) {
        stoppedAt << exchange.now();
        QCOMPARE(run.terminate(), 0);
        QVERIFY2(!run.log().contains(QLatin1String("unsaved call record:")), fullLog(run));
    };

    // 1. Records flow and batches go out; then the disk fills.
    {
        ProgramRun run(folder);
        QVERIFY(run.start(true));
        QVERIFY2(waitUntil([&] { return platform.requests().size() >= 2 && device.released().size() >= 3; },
                           30000),
                 fullLog(run));
        QVERIFY(SmallDisk::fill(filler) > 0);
        QVERIFY2(run.waitForLog(QStringLiteral("WARNING disk-reserve-in-use"), 20000), fullLog(run));
        QTest::qWait(1500);
        stop(run);
    }
    // 2. A start on the full disk (whatever the stop gave back is taken too)
    // runs, keeps what it is given and stops.
    QVERIFY(SmallDisk::fill(filler + QStringLiteral("2")) >= 0);
    {
        ProgramRun run(folder);
        QVERIFY(run.start(true));
        QVERIFY2(run.waitForLog(QStringLiteral("WARNING disk-reserve-in-use"), 20000), fullLog(run));
        QVERIFY2(waitUntil([&] { return exchange.connections() >= 2; }, 10000), fullLog(run));
        QTest::qWait(1000);
        stop(run);
    }
    // 3. The disk gets room: everything goes out but a last part batch,
    // which waits in the database for more records.
    QVERIFY(QFile::remove(filler));
    QVERIFY(QFile::remove(filler + QStringLiteral("2")));
    QList<QByteArray> waiting;
    {
        ProgramRun run(folder);
        QVERIFY(run.start(true));
        QVERIFY2(
            waitUntil(
                [&] { return exchange.connections() >= 3 && device.released().size() >= kDeviceRecords; },
                40000),
            fullLog(run));
        exchange.setRate(0);
        const auto stored = [&] {
            return run.rows(QStringLiteral("SELECT COUNT(*) FROM CloudData_Table"))
                .value(0)
                .value(0, -1)
                .toInt();
        };
        QVERIFY2(waitUntil([&] { return exchange.allAcked() && stored() >= 0 && stored() < kBatch; }, 30000),
                 fullLog(run));
        QTest::qWait(1500);
        stop(run);
        QVERIFY2(!run.log().contains(QLatin1String("WARNING disk-reserve-in-use")), fullLog(run));
        QVERIFY2(!QFileInfo::exists(folder + QStringLiteral("/tevrin-rescued-records.txt")), fullLog(run));
        waiting = storedRecords(run);
    }
    QVERIFY(QFileInfo(folder + QStringLiteral("/data/tevrin-space.reserve")).size() > 0);
    SmallDisk::unmount(disk);

    // What had to be kept: every record handed over, every line acknowledged
    // on a run's connection before that run's stop.
    QSet<QByteArray> required = device.all();
    int pabxLines = 0;
    for (const TestExchange::Line& line : exchange.lines()) {
        if (line.ackedAtMs >= 0 && line.connection >= 1 && line.connection <= stoppedAt.size() &&
            line.ackedAtMs < stoppedAt[line.connection - 1]) {
            required.insert(line.text);
            ++pabxLines;
        }
    }
    QHash<QByteArray, int> copies;
    QHash<QByteArray, QSet<QString>> names;
    for (const QJsonObject& r : platform.requests()) {
        if (r.value(QStringLiteral("status")).toInt() != 200)
            continue;
        for (const QJsonValue& p : r.value(QStringLiteral("parts")).toArray()) {
            const QString name = p.toObject().value(QStringLiteral("filename")).toString();
            for (const QByteArray& line : csvLines(PlatformServer::savedBytes(p.toObject()))) {
                ++copies[line];
                names[line].insert(name);
            }
        }
    }
    // A record still waiting in the database was kept, and must not have
    // gone out already.
    int waitingAndPosted = 0;
    for (const QByteArray& r : waiting) {
        waitingAndPosted += copies.contains(r) ? 1 : 0;
        ++copies[r];
    }
    int lost = 0, renamed = 0, duplicated = 0, unknown = 0;
    QStringList lostExamples;
    for (const QByteArray& r : required) {
        if (!copies.contains(r)) {
            ++lost;
            if (lostExamples.size() < 5)
                lostExamples << QString::fromLatin1(r);
        }
    }
    for (auto it = copies.cbegin(); it != copies.cend(); ++it) {
        duplicated += it.value() - 1;
        renamed += names.value(it.key()).size() > 1 ? 1 : 0;
        const bool known = device.all().contains(it.key()) || TestExchange::sequenceOf(it.key()) > 0;
        unknown += known ? 0 : 1;
    }
    qInfo("device records %lld, PABX lines required %d, delivered or waiting %lld (waiting %lld), lost %d, "
          "posted again %d, under a different name %d",
          static_cast<long long>(device.all().size()), pabxLines, static_cast<long long>(copies.size()),
          static_cast<long long>(waiting.size()), lost, duplicated, renamed);
    QVERIFY2(lost == 0, qPrintable(lostExamples.join(QLatin1String(" | "))));
    QCOMPARE(waitingAndPosted, 0);
    QCOMPARE(renamed, 0);
    QCOMPARE(unknown, 0);
}

void TestNothingLost::emptyDatabaseFileIsBuiltInPlace() {
    QTemporaryDir dir;
    const QString folder = dir.path();
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/data")));
    QFile empty(folder + QStringLiteral("/data/tevrin.db"));
    QVERIFY(empty.open(QIODevice::WriteOnly));
    empty.close();

    // No collector has run: the commands say there is no database yet.
    const CommandResult status = runProgramCommand(folder, {QStringLiteral("status")});
    QCOMPARE(status.exitCode, 6);
    QVERIFY2(status.err.contains(QLatin1String("no database")), qPrintable(status.err));
    QCOMPARE(QFileInfo(empty.fileName()).size(), 0);

    ProgramRun run(folder);
    QVERIFY(run.start(true));
    QVERIFY2(run.waitForAudit(3000), fullLog(run));
    QCOMPARE(run.terminate(), 0);
    QVERIFY2(run.log().contains(QLatin1String("is empty (0 bytes): a new database is built in its place")),
             fullLog(run));
    QCOMPARE(run.rows(QStringLiteral("SELECT COUNT(*) FROM System_Table")).value(0).value(0).toInt(), 1);
    QVERIFY(run.auditIds().contains(3001));
    const CommandResult after = runProgramCommand(folder, {QStringLiteral("status")});
    QVERIFY2(after.out.contains(QLatin1String("Waiting for upload: 0 rows")), qPrintable(after.out));
}

void TestNothingLost::emptyDatabaseFileInAFolderThatCannotBeWrittenIsRefused() {
    QTemporaryDir dir;
    const QString data = dir.path() + QStringLiteral("/data");
    QVERIFY(QDir().mkpath(data));
    QFile empty(data + QStringLiteral("/tevrin.db"));
    QVERIFY(empty.open(QIODevice::WriteOnly));
    empty.close();
    // Even root cannot write to a read-only mount.
    if (const QString why = SmallDisk::makeReadOnly(data); !why.isEmpty())
        QSKIP(qPrintable(QStringLiteral("a read-only folder needs a mount of the test's own: ") + why));

    ProgramRun run(dir.path());
    QVERIFY(run.start(true));
    QCOMPARE(run.waitForExit(), 5);
    QVERIFY2(run.log().contains(QLatin1String("the collector cannot run: the database file")) &&
                 run.log().contains(QLatin1String("is empty and no database can be built in its place")),
             fullLog(run));
    SmallDisk::unmount(data);
    QCOMPARE(QFileInfo(empty.fileName()).size(), 0);
}

QTEST_GUILESS_MAIN(TestNothingLost)
#include "tst_nothinglost.moc"
