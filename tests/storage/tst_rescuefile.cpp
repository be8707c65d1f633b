// Call records the database refuses at the stop: kept in the rescue file and
// written at the next start; their text in the log when even that fails.

#include "app/collector.h"
#include "storage/callrecordstore.h"
#include "storage/rescuefile.h"
#include "support/fakes.h"
#include "support/writelock.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

namespace {

// Every log message while it lives.
class LogCapture {
public:
    // Registers this object as the one capture the static handler writes to, and keeps the handler
    // that was installed before, to forward to and to restore.
    LogCapture() {
        s_current = this;
        m_previous = qInstallMessageHandler(handler);
    }
    // Puts the earlier handler back and clears the pointer, so later messages reach only that
    // handler.
    ~LogCapture() {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    QString text() const { return lines.join(QLatin1Char('\n')); }
    QStringList lines;

private:
    // Each message is added to the capture's lines and then passed to the earlier handler, so the
    // test output still shows it.
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        if (s_current) {
            s_current->lines << message;
            if (s_current->m_previous)
                s_current->m_previous(type, context, message);
        }
    }
    static inline LogCapture* s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
};

// The fake clock, view and messages are declared before the collector, so they are built first and
// destroyed last; the collector sits in a unique_ptr so a test can close it before another start
// on the same folder.
struct Run {
    FakeClock clock;
    RecordingStatusView view;
    RecordingMessages messages;
    std::unique_ptr<Collector> collector;
    explicit Run(const QString& folder) {
        collector = std::make_unique<Collector>(folder, clock, view, messages);
        collector->openDatabase();
    }
};

// The second line holds a byte above 0x7e, a percent sign, a tab, an embedded NUL and 0xFF;
// QByteArrayLiteral keeps the NUL, since the size comes from the literal. The line at index 1 is
// the one later saved as a pabx record.
const QList<QByteArray> kLines{
    QByteArrayLiteral("13/12/26 08:00:07 00000001 0201 T02 0412000001 00:00:01 0.01"),
    QByteArrayLiteral("caf\xe9 %41 \t tab\x00nul\xff end"),
    QByteArrayLiteral("  leading and trailing blanks  ")};

} // namespace

class TestRescueFile : public QObject {
    Q_OBJECT
private slots:
    void rowsSurviveTheTextForm_data();
    void rowsSurviveTheTextForm();
    void linesOfAnEarlierReleaseAndBadSourcesAreTold();
    void refusedRowsAtTheStopAreWrittenAtTheNextStart();
    void refusedRowsGoToTheLogWhenNoFileCanBeWritten();
};

void TestRescueFile::rowsSurviveTheTextForm_data() {
    QTest::addColumn<QByteArray>("line");
    for (const QByteArray& line : kLines)
        QTest::newRow(line.left(12).toHex().constData()) << line;
    QTest::newRow("line breaks") << QByteArrayLiteral("one\r\ntwo\rthree\n");
    QTest::newRow("empty") << QByteArray();
}

// For each source the encoded row must be one line ending in a newline, with exactly two tabs, so
// three fields, and no other byte outside printable ASCII; decoding it gives back an equal row,
// milliseconds of 23:59:59.500 included.
void TestRescueFile::rowsSurviveTheTextForm() {
    QFETCH(QByteArray, line);
    for (const RecordSource source : {RecordSource::Device, RecordSource::Pabx, RecordSource::Unknown}) {
        const RescueFile::Row row{line, QDateTime(QDate(2026, 12, 13), QTime(23, 59, 59, 500)), source};
        const QByteArray text = RescueFile::encode(row);
        QVERIFY(text.endsWith('\n'));
        QCOMPARE(text.count('\n'), 1);
        QCOMPARE(text.count('\t'), 2);
        for (const char c : text.chopped(1))
            QVERIFY2(c == '\t' ||
                         (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f),
                     text.constData());
        RescueFile::Row back;
        // decode is given the line without its newline, as the file's reader would hand it.
        QVERIFY(RescueFile::decode(text.chopped(1), &back));
        QCOMPARE(back, row);
    }
}

// A line with only a time and the text decodes with source Unknown, as does an empty source field;
// an unknown source name makes the line unreadable, and %09 in the text comes back as a tab.
void TestRescueFile::linesOfAnEarlierReleaseAndBadSourcesAreTold() {
    const QDateTime at(QDate(2026, 12, 13), QTime(8, 0, 7));
    const struct {
        const char* text;
        bool readable;
        RecordSource source;
        const char* line;
    } cases[] = {
        {"2026-12-13 08:00:07.000\tREC %09 tab", true, RecordSource::Unknown, "REC \t tab"},
        {"2026-12-13 08:00:07.000\tpabx\tREC", true, RecordSource::Pabx, "REC"},
        {"2026-12-13 08:00:07.000\t\tREC", true, RecordSource::Unknown, "REC"},
        {"2026-12-13 08:00:07.000\tmodem\tREC", false, RecordSource::Unknown, ""},
    };
    for (const auto& c : cases) {
        RescueFile::Row row;
        QCOMPARE(RescueFile::decode(QByteArray(c.text), &row), c.readable);
        // For an unreadable line only the return value is checked, not what decode left in the
        // row.
        if (!c.readable)
            continue;
        QCOMPARE(row.capturedAt, at);
        QCOMPARE(row.source, c.source);
        QCOMPARE(row.line, QByteArray(c.line));
    }
}

// The database file is locked so every save is refused and all three rows stay pending; closeDown
// puts them into the rescue file, the next start writes them and removes it, and a third start
// must not add them again when the same file is back.
void TestRescueFile::refusedRowsAtTheStopAreWrittenAtTheNextStart() {
    QTemporaryDir dir;
    const QString dbFile = dir.path() + QStringLiteral("/data/tevrin.db");
    QList<QDateTime> times;
    {
        Run run(dir.path());
        // The lock lives to the end of the block, so it is still held during closeDown.
        WriteLock lock(dbFile);
        QVERIFY(lock.ok());
        for (const QByteArray& line : kLines) {
            times << run.clock.now();
            // times.size() is 2 only for the second line, so it alone is saved as pabx; this
            // matches the i == 1 check and the counts device=2, pabx=1.
            QVERIFY(!run.collector->records().Save_Record_CloudData(
                line, times.size() == 2 ? RecordSource::Pabx : RecordSource::Device));
            // Captured times step by 1.5 s: 10:00:00, 10:00:01.500 and 10:00:03.
            run.clock.advanceMs(1500);
        }
        QCOMPARE(run.collector->records().pendingRowCount(), kLines.size());
        // The capture starts just before closeDown, so its text holds only the stop's messages.
        LogCapture log;
        run.collector->closeDown();
        QVERIFY2(log.text().contains(QStringLiteral("call records the database refused were kept in")),
                 qPrintable(log.text()));
        QCOMPARE(run.collector->records().pendingRowCount(), 0);
    }
    // The collector has been destroyed at the end of the block; a RescueFile on the same folder
    // finds the file by itself.
    const RescueFile rescue(dir.path());
    QVERIFY(rescue.exists());

    QFile kept(rescue.path());
    QVERIFY(kept.open(QIODevice::ReadOnly));
    // The file's bytes are kept to put it back later.
    const QByteArray keptBytes = kept.readAll();
    kept.close();
    QVERIFY(keptBytes.startsWith("#rescue "));

    LogCapture log;
    // Opening the database at construction writes the kept rows; the log reports their count, 3.
    Run next(dir.path());
    QVERIFY2(log.text().contains(QStringLiteral("3 call records kept in")), qPrintable(log.text()));
    QVERIFY(!rescue.exists());
    // As if the program had died after writing the rows but before removing
    // the file: the file is back, and the next start must not add them again.
    QVERIFY(kept.open(QIODevice::WriteOnly));
    QCOMPARE(kept.write(keptBytes), keptBytes.size());
    kept.close();
    // Rows in rowid order must match kLines in order, with the captured times from the clock,
    // progress 0, upload phase 0 and the source name.
    QSqlQuery q(next.collector->db().handle());
    QVERIFY(q.exec(QStringLiteral("SELECT Record_RawData, Record_DateTime, Record_Progress, Upload_Phase1, "
                                  "Record_Source FROM CloudData_Table ORDER BY rowid")));
    int i = 0;
    while (q.next()) {
        QVERIFY(i < kLines.size());
        // The stored text must give back each original byte under Latin-1, the NUL, 0xE9 and 0xFF
        // included.
        QCOMPARE(q.value(0).toString().toLatin1(), kLines[i]);
        QCOMPARE(Database::fromStored(q.value(1)), times[i]);
        QCOMPARE(q.value(2).toInt(), 0);
        QCOMPARE(q.value(3).toInt(), 0);
        QCOMPARE(q.value(4).toString(), QLatin1String(i == 1 ? "pabx" : "device"));
        ++i;
    }
    QCOMPARE(i, kLines.size());

    // A later start finds nothing more to write.
    next.collector.reset();
    Run third(dir.path());
    QSqlQuery count(third.collector->db().handle());
    // Still three rows, so the restored file's rows were recognised as written and not added
    // again.
    QVERIFY(count.exec(QStringLiteral("SELECT COUNT(*) FROM CloudData_Table")) && count.next());
    QCOMPARE(count.value(0).toInt(), kLines.size());
    QVERIFY(!rescue.exists());
    // Counted as captured once, when they were written, under their sources.
    QVERIFY(count.exec(QStringLiteral("SELECT Ledger_Source, Captured FROM Ledger_Table WHERE Captured > 0 "
                                      "ORDER BY Ledger_Source")));
    QStringList counted;
    while (count.next())
        counted << count.value(0).toString() + QLatin1Char('=') + count.value(1).toString();
    // Counted once per row under its source, with nothing added by the third start.
    QCOMPARE(counted, (QStringList{QStringLiteral("device=2"), QStringLiteral("pabx=1")}));
}

// With the rescue path taken by a folder, closeDown can write no file, so it logs each refused
// row, after "unsaved call record:", in its encoded form.
void TestRescueFile::refusedRowsGoToTheLogWhenNoFileCanBeWritten() {
    QTemporaryDir dir;
    Run run(dir.path());
    // A folder where the file would go: it cannot be opened for writing.
    QVERIFY(QDir().mkpath(RescueFile(dir.path()).path()));
    WriteLock lock(dir.path() + QStringLiteral("/data/tevrin.db"));
    QVERIFY(lock.ok());
    for (const QByteArray& line : kLines)
        run.collector->records().Save_Record_CloudData(line);
    LogCapture log;
    run.collector->closeDown();
    // One log entry per row.
    QCOMPARE(log.text().count(QStringLiteral("unsaved call record:")), kLines.size());
    for (const QByteArray& line : kLines)
        QVERIFY2(log.text().contains(QString::fromLatin1(RescueFile::encode({line, {}}).mid(1).trimmed())),
                 qPrintable(log.text()));
}

// Runs the tests under a core application, with no GUI.
QTEST_GUILESS_MAIN(TestRescueFile)
#include "tst_rescuefile.moc"
