// The store every link writes its call records through, on a real SQLite
// file: what a row holds for each source, a burst written in one go, a
// database that refuses or is full, and the ledger counted with the rows.

#include "app/collector.h"
#include "storage/callrecordstore.h"
#include "storage/database.h"
#include "storage/ledgerstore.h"
#include "support/fakes.h"
#include "support/writelock.h"

#include <QSignalSpy>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

namespace {

// A database made as the program makes it, and a store of the test's own on it.
struct Fixture {
    QTemporaryDir dir;
    FakeClock clock{QDateTime(QDate(2026, 12, 13), QTime(23, 59, 58))};
    RecordingStatusView view;
    RecordingMessages messages;
    std::unique_ptr<Collector> collector;
    std::unique_ptr<CallRecordStore> store;

    Fixture() {
        collector = std::make_unique<Collector>(dir.path(), clock, view, messages);
        collector->openDatabase();
        store = std::make_unique<CallRecordStore>(collector->db(), clock);
    }
    ~Fixture() {
        // Rows a test left waiting are not the next test's business.
        store->takePendingRows();
    }
    QSqlDatabase db() const { return collector->db().handle(); }

    bool exec(const QString& sql) {
        QSqlQuery q(db());
        if (!q.exec(sql)) {
            qWarning().noquote() << sql << q.lastError().text();
            return false;
        }
        return true;
    }
    // Every row of CloudData_Table in the order written.
    struct Row {
        QString progress;
        QByteArray raw;
        QDateTime at;
        QVariant source;
    };
    QList<Row> rows() const {
        QList<Row> out;
        QSqlQuery q(db());
        q.exec(QStringLiteral("SELECT Record_Progress, Record_RawData, Record_DateTime, Record_Source "
                              "FROM CloudData_Table ORDER BY rowid"));
        while (q.next())
            out.append({q.value(0).toString(), q.value(1).toString().toLatin1(),
                        Database::fromStored(q.value(2)), q.value(3)});
        return out;
    }
    QList<QByteArray> rawRows() const {
        QList<QByteArray> out;
        for (const Row& r : rows())
            out << r.raw;
        return out;
    }
    // Captured of (day, source) in the ledger; -1 when it has no row.
    qint64 captured(const QDate& day, const char* source) const {
        QSqlQuery q(db());
        q.prepare(
            QStringLiteral("SELECT Captured FROM Ledger_Table WHERE Ledger_Day = ? AND Ledger_Source = ?"));
        q.addBindValue(day.toString(Qt::ISODate));
        q.addBindValue(QString::fromLatin1(source));
        if (!q.exec() || !q.next())
            return -1;
        return q.value(0).toLongLong();
    }
    qint64 capturedAll() const {
        QSqlQuery q(db());
        q.exec(QStringLiteral("SELECT COALESCE(SUM(Captured), 0) FROM Ledger_Table"));
        return q.next() ? q.value(0).toLongLong() : -1;
    }
};

const QString kRefuseAll = QStringLiteral(
    "CREATE TRIGGER refuse BEFORE INSERT ON CloudData_Table BEGIN SELECT RAISE(ABORT, '%1'); END");

} // namespace

class TestCallRecordStore : public QObject {
    Q_OBJECT
private slots:
    void eachSourceIsStoredWithItsBytesTimeAndCount_data();
    void eachSourceIsStoredWithItsBytesTimeAndCount();
    void aBurstIsOneWriteInOrderCountedOnItsOwnDays();
    void refusedRowsWaitInOrderAndAreWrittenOnceLater_data();
    void refusedRowsWaitInOrderAndAreWrittenOnceLater();
    void aFullDiskWithoutReserveKeepsTheRowsForTheRescue();
    void aNewRowAfterTheFaultWritesTheWaitingOnesFirst();
    void aBatchIsStoredWholeOrKeptWhole();
    void aLedgerThatCannotCountNeverKeepsARowOut();
    void rawViewKeepsSixteenNewestFirst();
};

void TestCallRecordStore::eachSourceIsStoredWithItsBytesTimeAndCount_data() {
    QTest::addColumn<int>("source");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("counted");
    QTest::newRow("device") << int(RecordSource::Device) << QVariant(QStringLiteral("device"))
                            << QStringLiteral("device");
    QTest::newRow("pabx") << int(RecordSource::Pabx) << QVariant(QStringLiteral("pabx"))
                          << QStringLiteral("pabx");
    QTest::newRow("unknown") << int(RecordSource::Unknown) << QVariant() << QStringLiteral("unknown");
}

void TestCallRecordStore::eachSourceIsStoredWithItsBytesTimeAndCount() {
    QFETCH(int, source);
    QFETCH(QVariant, stored);
    QFETCH(QString, counted);
    Fixture f;
    // Every byte value but NUL, and blanks at both ends, as a link hands them.
    QByteArray line = "  ";
    for (int b = 1; b <= 255; ++b)
        line.append(static_cast<char>(b));
    line += "  ";
    QSignalSpy written(f.store.get(), &CallRecordStore::rowsWritten);
    QVERIFY(f.store->Save_Record_CloudData(line, RecordSource(source)));
    QCOMPARE(written.count(), 1);
    QVERIFY(f.store->acceptsMore());

    const auto rows = f.rows();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].progress, QStringLiteral("0"));
    QCOMPARE(rows[0].raw.toHex(), line.toHex());
    QCOMPARE(rows[0].at, f.clock.now());
    QCOMPARE(rows[0].source.isNull(), stored.isNull());
    if (!stored.isNull())
        QCOMPARE(rows[0].source.toString(), stored.toString());
    QCOMPARE(f.captured(f.clock.now().date(), counted.toLatin1().constData()), 1);
    QCOMPARE(f.capturedAll(), 1);
}

void TestCallRecordStore::aBurstIsOneWriteInOrderCountedOnItsOwnDays() {
    Fixture f;
    const QDate before = f.clock.now().date();
    QList<QByteArray> lines;
    QSignalSpy written(f.store.get(), &CallRecordStore::rowsWritten);
    f.store->beginCaptureBatch();
    f.store->beginCaptureBatch(); // batches nest: the outermost one writes
    for (int i = 0; i < 400; ++i) {
        // Midnight falls in the middle of the burst.
        if (i == 150)
            f.clock.advanceMs(5'000);
        lines << "CALL " + QByteArray::number(i).rightJustified(4, '0');
        f.store->Save_Record_CloudData(lines.last(), i % 3 == 0 ? RecordSource::Pabx : RecordSource::Device);
    }
    f.store->endCaptureBatch();
    QCOMPARE(f.store->pendingRowCount(), 400);
    QVERIFY(f.rows().isEmpty());
    QCOMPARE(written.count(), 0);
    f.store->endCaptureBatch();
    QCOMPARE(f.store->pendingRowCount(), 0);
    QCOMPARE(written.count(), 1);
    QCOMPARE(f.rawRows(), lines);

    const QDate after = before.addDays(1);
    QCOMPARE(f.captured(before, "pabx"), 50);
    QCOMPARE(f.captured(before, "device"), 100);
    QCOMPARE(f.captured(after, "pabx"), 84);
    QCOMPARE(f.captured(after, "device"), 166);
    // Each row keeps its own capture time, across midnight too.
    const auto rows = f.rows();
    QCOMPARE(rows.at(149).at.date(), before);
    QCOMPARE(rows.at(150).at.date(), after);
}

void TestCallRecordStore::refusedRowsWaitInOrderAndAreWrittenOnceLater_data() {
    QTest::addColumn<bool>("locked");
    QTest::newRow("a trigger refuses every row") << false;
    QTest::newRow("another connection holds the lock") << true;
}

void TestCallRecordStore::refusedRowsWaitInOrderAndAreWrittenOnceLater() {
    QFETCH(bool, locked);
    Fixture f;
    QVERIFY(f.store->Save_Record_CloudData("BEFORE", RecordSource::Device));
    std::unique_ptr<WriteLock> lock;
    if (locked) {
        lock = std::make_unique<WriteLock>(f.db().databaseName());
        QVERIFY(lock->ok());
    } else {
        QVERIFY(f.exec(kRefuseAll.arg(QStringLiteral("refused"))));
    }
    // Reported once, however many rows wait.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("1 row\\(s\\) kept, written again later")));
    QSignalSpy written(f.store.get(), &CallRecordStore::rowsWritten);
    QVERIFY(!f.store->Save_Record_CloudData("W1", RecordSource::Pabx));
    QVERIFY(!f.store->acceptsMore());
    // A new row waits behind the refused one, never before it.
    QVERIFY(!f.store->Save_Record_CloudData("W2", RecordSource::Device));
    QCOMPARE(f.store->pendingRowCount(), 2);
    QCOMPARE(written.count(), 0);

    lock.reset();
    if (!locked)
        QVERIFY(f.exec(QStringLiteral("DROP TRIGGER refuse")));
    // The retry timer writes them, nobody else asks.
    QVERIFY(written.wait(int(3 * CallRecordStore::RetryInterval.count())));
    QCOMPARE(f.store->pendingRowCount(), 0);
    QVERIFY(f.store->acceptsMore());
    QCOMPARE(f.rawRows(), (QList<QByteArray>{"BEFORE", "W1", "W2"}));
    QCOMPARE(f.capturedAll(), 3);
    QCOMPARE(f.captured(f.clock.now().date(), "pabx"), 1);
}

void TestCallRecordStore::aFullDiskWithoutReserveKeepsTheRowsForTheRescue() {
    Fixture f;
    QVERIFY(f.exec(kRefuseAll.arg(QStringLiteral("database or disk is full"))));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("kept, written again later")));
    const QDateTime first = f.clock.now();
    QVERIFY(!f.store->Save_Record_CloudData("F1", RecordSource::Pabx));
    f.clock.advanceMs(1'500);
    QVERIFY(!f.store->Save_Record_CloudData("F2", RecordSource::Device));
    // Without a disk reserve nothing is given: the rows wait in memory.
    QVERIFY(!f.store->reserveInUse());
    QVERIFY(!f.store->acceptsMore());

    // The stop hands them over, oldest first, with their times and sources,
    // and the store forgets them: a second hand-over gives nothing.
    const QList<RescueFile::Row> kept = f.store->takePendingRows();
    QCOMPARE(kept, (QList<RescueFile::Row>{{"F1", first, RecordSource::Pabx},
                                           {"F2", first.addMSecs(1'500), RecordSource::Device}}));
    QCOMPARE(f.store->pendingRowCount(), 0);
    QVERIFY(f.store->takePendingRows().isEmpty());
    QVERIFY(f.store->Flush_Pending_Records());
    QVERIFY(f.rows().isEmpty());
    QCOMPARE(f.capturedAll(), 0);
}

void TestCallRecordStore::aNewRowAfterTheFaultWritesTheWaitingOnesFirst() {
    Fixture f;
    QVERIFY(f.exec(kRefuseAll.arg(QStringLiteral("disk is full"))));
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("disk is full.*kept, written again later")));
    QVERIFY(!f.store->Save_Record_CloudData("FIRST", RecordSource::Device));
    f.clock.advanceMs(1000);
    QVERIFY(!f.store->Save_Record_CloudData("SECOND", RecordSource::Device));
    QVERIFY(f.rows().isEmpty());

    QVERIFY(f.exec(QStringLiteral("DROP TRIGGER refuse")));
    f.clock.advanceMs(1000);
    QVERIFY(f.store->Save_Record_CloudData("THIRD", RecordSource::Device));
    QCOMPARE(f.store->pendingRowCount(), 0);
    const auto rows = f.rows();
    QCOMPARE(f.rawRows(), (QList<QByteArray>{"FIRST", "SECOND", "THIRD"}));
    // Each row keeps the time it was captured, not the time it was written.
    QCOMPARE(rows[0].at.msecsTo(rows[1].at), 1000);
    QCOMPARE(rows[0].at.msecsTo(rows[2].at), 2000);
    QCOMPARE(f.capturedAll(), 3);
}

void TestCallRecordStore::aBatchIsStoredWholeOrKeptWhole() {
    Fixture f;
    f.store->beginCaptureBatch();
    f.store->Save_Record_CloudData("A1", RecordSource::Pabx);
    f.store->Save_Record_CloudData("A2", RecordSource::Pabx);
    f.store->endCaptureBatch();
    QCOMPARE(f.store->pendingRowCount(), 0);

    // Only the last row of the batch is refused, after two were inserted:
    // none of it stays, so no row is stored twice when the batch is written
    // later, and none is counted in the ledger before it is stored.
    QVERIFY(
        f.exec(QStringLiteral("CREATE TRIGGER no_b3 BEFORE INSERT ON CloudData_Table WHEN "
                              "NEW.Record_RawData = 'B3' BEGIN SELECT RAISE(ABORT, 'disk is full'); END")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("kept, written again later")));
    f.store->beginCaptureBatch();
    f.store->Save_Record_CloudData("B1", RecordSource::Pabx);
    f.store->Save_Record_CloudData("B2", RecordSource::Pabx);
    f.store->Save_Record_CloudData("B3", RecordSource::Pabx);
    f.store->endCaptureBatch();
    QCOMPARE(f.store->pendingRowCount(), 3);
    QCOMPARE(f.rawRows(), (QList<QByteArray>{"A1", "A2"}));
    QCOMPARE(f.capturedAll(), 2);

    QVERIFY(f.exec(QStringLiteral("DROP TRIGGER no_b3")));
    QVERIFY(f.store->Flush_Pending_Records());
    QCOMPARE(f.rawRows(), (QList<QByteArray>{"A1", "A2", "B1", "B2", "B3"}));
    QCOMPARE(f.capturedAll(), 5);
}

void TestCallRecordStore::aLedgerThatCannotCountNeverKeepsARowOut() {
    Fixture f;
    QVERIFY(f.exec(QStringLiteral("CREATE TRIGGER no_count BEFORE UPDATE ON Ledger_Table "
                                  "BEGIN SELECT RAISE(ABORT, 'ledger broken'); END")));
    // Told once, not for every row.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("not counted in the ledger")));
    QVERIFY(f.store->Save_Record_CloudData("L1", RecordSource::Device));
    QVERIFY(f.store->Save_Record_CloudData("L2", RecordSource::Device));
    QCOMPARE(f.rawRows(), (QList<QByteArray>{"L1", "L2"}));
    QVERIFY(f.store->acceptsMore());
    QCOMPARE(f.capturedAll(), 0);

    // Once it can count again, it counts the rows written from then on.
    QVERIFY(f.exec(QStringLiteral("DROP TRIGGER no_count")));
    QVERIFY(f.store->Save_Record_CloudData("L3", RecordSource::Device));
    QCOMPARE(f.captured(f.clock.now().date(), "device"), 1);
}

void TestCallRecordStore::rawViewKeepsSixteenNewestFirst() {
    Fixture f;
    QSignalSpy changed(f.store.get(), &CallRecordStore::RawViewChanged);
    QCOMPARE(f.store->RawViewLines.size(), 16);
    for (int i = 1; i <= 17; ++i)
        f.store->Add_RawView_Line("line " + QByteArray::number(i));
    QCOMPARE(changed.count(), 17);
    QCOMPARE(f.store->RawViewLines.size(), 16);
    QCOMPARE(f.store->RawViewLines.first(), QStringLiteral("line 17"));
    QCOMPARE(f.store->RawViewLines.last(), QStringLiteral("line 2"));
    f.store->Add_RawView_Line(QByteArray("\xE9t\xE9\x05", 4));
    QCOMPARE(f.store->RawViewLines.first(), QString::fromLatin1("\xE9t\xE9\x05", 4));
    // The raw view is a view: it stores nothing.
    QVERIFY(f.rows().isEmpty());
}

QTEST_GUILESS_MAIN(TestCallRecordStore)
#include "tst_callrecordstore.moc"
