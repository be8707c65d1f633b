// The disk reserve on a real full disk (a small tmpfs of the test's own): the
// call-record store gives the reserve's room to the rows it was handed, takes
// nothing new until the disk has room again, and at a stop the reserve's
// last part makes room for the rescue file.

#include "app/collector.h"
#include "storage/callrecordstore.h"
#include "storage/diskreserve.h"
#include "storage/rescuefile.h"
#include "support/fakes.h"
#include "support/smalldisk.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

namespace {

int storedRows(Collector& c) {
    QSqlQuery q(c.db().handle());
    return q.exec(QStringLiteral("SELECT COUNT(*) FROM CloudData_Table")) && q.next() ? q.value(0).toInt()
                                                                                      : -1;
}

qint64 reserveSize(const QString& folder) {
    return QFileInfo(folder + QStringLiteral("data/") + QLatin1String(DiskReserve::FileName)).size();
}

} // namespace

class TestDiskReserve : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void aFullDiskGivesTheReserveToTheRowsAndHoldsIntakeUntilThereIsRoom();
    void theLastPartOfTheReserveKeepsTheRowsAtAStop();
    void aStartOnAFullDiskTakesNothingNewUntilThereIsRoom();
    void rowsKeptAtAStopComeInOnceTheDiskHasRoomWithoutARestart();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_disk;
    QString m_folder;
};

void TestDiskReserve::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    m_disk = m_dir->path() + QStringLiteral("/disk");
    QVERIFY(QDir().mkpath(m_disk));
    if (const QString why = SmallDisk::mount(m_disk, 12 * 1024 * 1024); !why.isEmpty())
        QSKIP(qPrintable(QStringLiteral("a small disk of the test's own is needed: ") + why));
    m_folder = m_disk + QStringLiteral("/app/");
}

void TestDiskReserve::cleanup() {
    if (!m_disk.isEmpty())
        SmallDisk::unmount(m_disk);
    m_dir.reset();
}

void TestDiskReserve::aFullDiskGivesTheReserveToTheRowsAndHoldsIntakeUntilThereIsRoom() {
    FakeClock clock;
    RecordingStatusView view;
    RecordingMessages messages;
    Collector c(m_folder, clock, view, messages);
    c.openDatabase();
    CallRecordStore& store = c.records();
    QCOMPARE(reserveSize(m_folder), DiskReserve::DefaultSize);
    for (int i = 0; i < 5; ++i)
        QVERIFY(store.Save_Record_CloudData("BEFORE " + QByteArray::number(i)));
    QVERIFY(store.acceptsMore());

    QSignalSpy inUse(&store, &CallRecordStore::reserveInUseChanged);
    QSignalSpy resumed(&store, &CallRecordStore::rowsWritten);
    QVERIFY(SmallDisk::fill(m_disk + QStringLiteral("/filler")) > 0);
    // Rows come until one needs room the disk no longer has; that one and
    // every later one the links still hand over are written into the reserve.
    int written = 0;
    while (store.acceptsMore() && written < 20000)
        QVERIFY(store.Save_Record_CloudData("FULL " + QByteArray::number(written++)));
    QVERIFY(!store.acceptsMore());
    QVERIFY(store.reserveInUse());
    QCOMPARE(inUse.size(), 1);
    QCOMPARE(inUse.at(0).at(0).toBool(), true);
    QCOMPARE(store.pendingRowCount(), 0);
    QCOMPARE(reserveSize(m_folder), DiskReserve::DefaultLastPart);
    QVERIFY(store.Save_Record_CloudData("WHILE FULL"));
    QCOMPARE(storedRows(c), 5 + written + 1);

    // Still full: nothing is taken.
    QTest::qWait(int(2.5 * CallRecordStore::SpaceCheckInterval.count()));
    QVERIFY(!store.acceptsMore());
    QCOMPARE(resumed.size(), 0);

    // Room again: the reserve is whole and the links are told to go on.
    QVERIFY(QFile::remove(m_disk + QStringLiteral("/filler")));
    QTRY_VERIFY_WITH_TIMEOUT(store.acceptsMore(), 10000);
    QCOMPARE(resumed.size(), 1);
    QCOMPARE(inUse.size(), 2);
    QCOMPARE(inUse.at(1).at(0).toBool(), false);
    QCOMPARE(reserveSize(m_folder), DiskReserve::DefaultSize);
}

void TestDiskReserve::theLastPartOfTheReserveKeepsTheRowsAtAStop() {
    {
        FakeClock clock;
        RecordingStatusView view;
        RecordingMessages messages;
        Collector c(m_folder, clock, view, messages);
        c.openDatabase();
        CallRecordStore& store = c.records();
        QVERIFY(SmallDisk::fill(m_disk + QStringLiteral("/filler")) > 0);
        int written = 0;
        while (store.acceptsMore() && written < 20000)
            QVERIFY(store.Save_Record_CloudData("FULL " + QByteArray::number(written++)));
        QVERIFY(store.reserveInUse());
        // What the reserve gave the database is taken too: the next row waits.
        QVERIFY(SmallDisk::fill(m_disk + QStringLiteral("/filler2")) > 0);
        QVERIFY(!store.Save_Record_CloudData("WAITING 1", RecordSource::Pabx));
        QVERIFY(!store.Save_Record_CloudData("WAITING 2", RecordSource::Device));
        QCOMPARE(store.pendingRowCount(), 2);
        c.closeDown();
        // Only the room the two rows need was given back: the rest stays
        // for the next start.
        QVERIFY(reserveSize(m_folder) > 0);
        QVERIFY(reserveSize(m_folder) < DiskReserve::DefaultLastPart);
    }
    const RescueFile rescue(m_folder);
    QVERIFY(rescue.exists());
    QFile file(rescue.path());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray kept = file.readAll();
    QVERIFY2(kept.contains("\tpabx\tWAITING 1\n") && kept.contains("\tdevice\tWAITING 2\n"),
             kept.constData());
    file.close();

    // The next start with room writes them into the database.
    QVERIFY(QFile::remove(m_disk + QStringLiteral("/filler")));
    QVERIFY(QFile::remove(m_disk + QStringLiteral("/filler2")));
    FakeClock clock;
    RecordingStatusView view;
    RecordingMessages messages;
    Collector c(m_folder, clock, view, messages);
    c.openDatabase();
    QVERIFY(!rescue.exists());
    QSqlQuery q(c.db().handle());
    QVERIFY(
        q.exec(QStringLiteral("SELECT COUNT(*) FROM CloudData_Table WHERE Record_RawData LIKE 'WAITING %'")));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toInt(), 2);
    QVERIFY(c.records().acceptsMore());
    QCOMPARE(reserveSize(m_folder), DiskReserve::DefaultSize);
}

void TestDiskReserve::aStartOnAFullDiskTakesNothingNewUntilThereIsRoom() {
    {
        FakeClock clock;
        RecordingStatusView view;
        RecordingMessages messages;
        Collector c(m_folder, clock, view, messages);
        c.openDatabase();
    }
    // The reserve gave its room to the database before a stop on a full disk.
    QVERIFY(QFile::resize(m_folder + QStringLiteral("data/") + QLatin1String(DiskReserve::FileName),
                          DiskReserve::DefaultLastPart));
    QVERIFY(SmallDisk::fill(m_disk + QStringLiteral("/filler")) > 0);
    FakeClock clock;
    RecordingStatusView view;
    RecordingMessages messages;
    Collector c(m_folder, clock, view, messages);
    c.openDatabase();
    QCOMPARE(c.startupFault(), Collector::StartupFault::None);
    QVERIFY(!c.records().acceptsMore());
    QVERIFY(c.records().reserveInUse());
    QVERIFY(QFile::remove(m_disk + QStringLiteral("/filler")));
    QTRY_VERIFY_WITH_TIMEOUT(c.records().acceptsMore(), 10000);
    QCOMPARE(reserveSize(m_folder), DiskReserve::DefaultSize);
}

void TestDiskReserve::rowsKeptAtAStopComeInOnceTheDiskHasRoomWithoutARestart() {
    {
        FakeClock clock;
        RecordingStatusView view;
        RecordingMessages messages;
        Collector c(m_folder, clock, view, messages);
        c.openDatabase();
    }
    // What a stop on the full disk kept (more than the database's files
    // have room for), and a start on the disk still full.
    const QDateTime at(QDate(2026, 12, 13), QTime(9, 0));
    QList<RescueFile::Row> kept;
    for (int i = 0; i < 3000; ++i)
        kept.append({"RESCUED " + QByteArray::number(i) + ' ' + QByteArray(200, 'x'), at.addSecs(i),
                     i % 2 ? RecordSource::Device : RecordSource::Pabx});
    QString error;
    QVERIFY2(RescueFile(m_folder).append(kept, &error), qPrintable(error));
    QVERIFY(QFile::resize(m_folder + QStringLiteral("data/") + QLatin1String(DiskReserve::FileName),
                          DiskReserve::DefaultLastPart));
    QVERIFY(SmallDisk::fill(m_disk + QStringLiteral("/filler")) > 0);
    FakeClock clock;
    RecordingStatusView view;
    RecordingMessages messages;
    Collector c(m_folder, clock, view, messages);
    c.openDatabase();
    QCOMPARE(c.startupFault(), Collector::StartupFault::None);
    QCOMPARE(storedRows(c), 0);
    QVERIFY(RescueFile(m_folder).exists());
    // Room, while the collector runs: the rows come in with their sources,
    // once, and the file goes.
    QVERIFY(QFile::remove(m_disk + QStringLiteral("/filler")));
    QTRY_VERIFY_WITH_TIMEOUT(!RescueFile(m_folder).exists(), 10000);
    QSqlQuery q(c.db().handle());
    QVERIFY(
        q.exec(QStringLiteral("SELECT Record_RawData, Record_Source FROM CloudData_Table ORDER BY rowid")));
    QList<RescueFile::Row> rows;
    while (q.next())
        rows.append({q.value(0).toString().toLatin1(), {}, RecordSources::fromName(q.value(1).toString())});
    QCOMPARE(rows.size(), kept.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        QCOMPARE(rows.at(i).line, kept.at(i).line);
        QCOMPARE(rows.at(i).source, kept.at(i).source);
    }
    QVERIFY(c.records().acceptsMore());
}

QTEST_GUILESS_MAIN(TestDiskReserve)
#include "tst_diskreserve.moc"
