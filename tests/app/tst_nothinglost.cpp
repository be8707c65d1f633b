// Nothing lost when the disk fills: the built program on a small disk of its
// own (a tmpfs in a mount namespace of this test program) with both sources
// feeding and the platform taking batches. The disk is filled, the program
// stopped and started again on the full disk (twice), then the disk gets room
// while the collector runs, the exchange sending all the while. By content: every record the device handed
// over and every PABX line the exchange's TCP took reaches the platform once,
// none under two names. And an empty database file: built in its place when the
// folder can be written, refused otherwise.

#include "app/statusformat.h"
#include "cloud/cloudfixture.h"
#include "nothinglostfixture.h"
#include "storage/diskreserve.h"
#include "support/smalldisk.h"
#include "support/testenv.h"

#include <QDir>
#include <QJsonDocument>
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
    // The exchange sends 40 lines a second the whole time, through every stop
    // and start.
    WatchedFeed feed(40);
    const quint16 feedPort = feed.waitForPort();
    QVERIFY(feedPort);
    QElapsedTimer clock;
    clock.start();
    // Paced, so that the device still has records to give while the disk is full.
    constexpr int kDeviceRecords = 120;
    WatchedDevice device(
        kDeviceRecords, [&clock] { return clock.elapsed(); }, 60);
    const quint16 devicePort = device.waitForPort();
    QVERIFY(devicePort);
    QVERIFY(prepare(folder, platform.url(), kBatch, feedPort, devicePort, "[Status]\nPublishSeconds=1\n"));
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("/data/tevrin-space.reserve")));

    auto stop = [&](ProgramRun& run) {
        QCOMPARE(run.terminate(), 0);
        QVERIFY2(!run.log().contains(QLatin1String("unsaved call record:")), fullLog(run));
    };

    // 1. Records flow and batches go out; then the disk fills, and the
    // exchange goes on sending for a few seconds before the stop.
    {
        ProgramRun run(folder);
        QVERIFY(run.start(true));
        QVERIFY2(waitUntil([&] { return platform.requests().size() >= 2 && device.released().size() >= 3; },
                           30000),
                 fullLog(run));
        QVERIFY(SmallDisk::fill(filler) > 0);
        QVERIFY2(run.waitForLog(QStringLiteral("WARNING disk-reserve-in-use"), 20000), fullLog(run));
        QTest::qWait(1500);
        // How much of the reserve is left, in each reading of the status.
        const CommandResult json =
            runProgramCommand(folder, {QStringLiteral("status"), QStringLiteral("--json")});
        const QJsonObject state = QJsonDocument::fromJson(json.out.toUtf8()).object();
        const QJsonObject disk = state.value(QStringLiteral("disk")).toObject();
        const qint64 left = disk.value(QStringLiteral("reserveLeftBytes")).toInteger(-1);
        QVERIFY2(disk.value(QStringLiteral("reserveInUse")).toBool(), qPrintable(json.out));
        QCOMPARE(disk.value(QStringLiteral("reserveBytes")).toInteger(), qint64(DiskReserve::DefaultSize));
        QVERIFY2(left > 0 && left <= DiskReserve::DefaultSize, qPrintable(json.out));
        const CommandResult text = runProgramCommand(folder, {QStringLiteral("status")});
        QVERIFY2(text.out.contains(QLatin1String("Disk reserve: IN USE, ")), qPrintable(text.out));
        QVERIFY(StatusFormat::prometheus(state).contains("\ntevrin_disk_reserve_left_bytes " +
                                                         QByteArray::number(left) + '\n'));
        QTest::qWait(2500);
        stop(run);
    }
    // 2. A start on the full disk (whatever the stop gave back is taken too)
    // runs, keeps what it is given and stops, the exchange still sending.
    QVERIFY(SmallDisk::fill(filler + QStringLiteral("2")) >= 0);
    {
        ProgramRun run(folder);
        QVERIFY(run.start(true));
        QVERIFY2(run.waitForLog(QStringLiteral("WARNING disk-reserve-in-use"), 20000), fullLog(run));
        QVERIFY2(waitUntil([&] { return feed.connections() >= 2; }, 10000), fullLog(run));
        QTest::qWait(2500);
        stop(run);
    }
    // 3. A third start on the disk still full, the exchange sending; then the
    // disk gets room while it runs: what the last stop kept in the rescue
    // file comes in, and everything goes out but the last rows, which wait in
    // the database for more records when the last stop comes.
    QVERIFY(SmallDisk::fill(filler + QStringLiteral("3")) >= 0);
    QList<QByteArray> waiting;
    {
        ProgramRun run(folder);
        QVERIFY(run.start(true));
        QVERIFY2(run.waitForLog(QStringLiteral("WARNING disk-reserve-in-use"), 20000), fullLog(run));
        QVERIFY2(waitUntil([&] { return feed.connections() >= 3; }, 10000), fullLog(run));
        QTest::qWait(1500);
        for (const char* name : {"", "2", "3"})
            QVERIFY(QFile::remove(filler + QLatin1String(name)));
        QVERIFY2(run.waitForLog(QStringLiteral("notice disk-reserve-in-use"), 20000), fullLog(run));
        const auto posted = [&] {
            QSet<qint64> out;
            for (const QByteArray& r : acceptedRecords(platform))
                out.insert(WatchedFeed::sequenceOf(r));
            return out;
        };
        // Everything the exchange let go of before this run is posted.
        QSet<qint64> before;
        QVERIFY2(waitUntil(
                     [&] {
                         if (feed.connections() < 3)
                             return false;
                         if (before.isEmpty())
                             before = feed.accepted();
                         return device.released().size() >= kDeviceRecords && posted().contains(before);
                     },
                     40000),
                 fullLog(run));
        stop(run);
        QVERIFY2(!QFileInfo::exists(folder + QStringLiteral("/tevrin-rescued-records.txt")), fullLog(run));
        waiting = storedRecords(run);
    }
    QVERIFY(QFileInfo(folder + QStringLiteral("/data/tevrin-space.reserve")).size() > 0);
    SmallDisk::unmount(disk);

    // What had to be kept: every record the device handed over, every line
    // the exchange's TCP took, up to the last stop.
    const QSet<QByteArray> deviceRecords = device.all();
    const QSet<qint64> accepted = feed.accepted();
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
    // A batch posted again under its own name (its post abandoned at a stop)
    // is taken once by the platform; a record under two names is twice. A
    // record still waiting in the database was kept, and must not have gone
    // out already.
    int waitingAndPosted = 0;
    for (const QByteArray& r : waiting) {
        waitingAndPosted += copies.contains(r) ? 1 : 0;
        ++copies[r];
    }
    QSet<qint64> kept;
    int renamed = 0, duplicated = 0, unknown = 0;
    for (auto it = copies.cbegin(); it != copies.cend(); ++it) {
        duplicated += it.value() - 1;
        renamed += names.value(it.key()).size() > 1 ? 1 : 0;
        const qint64 seq = WatchedFeed::sequenceOf(it.key());
        if (seq > 0)
            kept.insert(seq);
        unknown += deviceRecords.contains(it.key()) || seq > 0 ? 0 : 1;
    }
    int lostDevice = 0;
    QStringList lostExamples;
    for (const QByteArray& r : deviceRecords) {
        if (!copies.contains(r)) {
            ++lostDevice;
            if (lostExamples.size() < 5)
                lostExamples << QString::fromLatin1(r);
        }
    }
    QList<qint64> lostLines = QList<qint64>((accepted - kept).cbegin(), (accepted - kept).cend());
    std::sort(lostLines.begin(), lostLines.end());
    for (qsizetype i = 0; i < std::min<qsizetype>(5, lostLines.size()); ++i)
        lostExamples << QStringLiteral("exchange line %1").arg(lostLines[i]);
    qInfo(
        "device records %lld (lost %d), exchange lines accepted %lld (lost %lld), delivered or waiting %lld "
        "(waiting %lld), posted again %d, under a different name %d",
        static_cast<long long>(deviceRecords.size()), lostDevice, static_cast<long long>(accepted.size()),
        static_cast<long long>(lostLines.size()), static_cast<long long>(copies.size()),
        static_cast<long long>(waiting.size()), duplicated, renamed);
    QVERIFY(accepted.size() > 400);
    QVERIFY2(lostDevice == 0 && lostLines.isEmpty(), qPrintable(lostExamples.join(QLatin1String(" | "))));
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
