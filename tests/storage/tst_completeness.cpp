// What the database keeps of a source's numbering and of every line captured:
// gaps that survive a restart and close late, the ledger's repeated,
// unnumbered and skipped figures, and a capture file imported against the
// capture record (each line once, again nothing, a dry run nothing).

#include "app/collector.h"
#include "storage/callrecordstore.h"
#include "storage/captureimport.h"
#include "storage/completeness.h"
#include "storage/ledgerstore.h"
#include "storage/rescuefile.h"
#include "support/fakes.h"

#include <QSignalSpy>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Building a second Run on the same folder after the first one is destroyed acts as a restart over
// the same database file.
struct Run {
    FakeClock clock;
    RecordingStatusView view;
    RecordingMessages messages;
    std::unique_ptr<Collector> collector;
    explicit Run(const QString& folder) {
        collector = std::make_unique<Collector>(folder, clock, view, messages);
        collector->openDatabase();
    }
    Database& db() { return collector->db(); }
    CallRecordStore& store() { return collector->records(); }
    // The lines are saved inside one capture batch, one second apart on the fake clock, so each
    // line has its own capture time. The accounting for the whole batch is reported once, at
    // endCaptureBatch.
    void live(const QList<QByteArray>& lines, RecordSource source = RecordSource::Pabx) {
        store().beginCaptureBatch();
        for (const QByteArray& line : lines) {
            clock.advanceMs(1000);
            store().Save_Record_CloudData(line, source);
        }
        store().endCaptureBatch();
    }
    int scalar(const QString& sql) {
        QSqlQuery q(db().handle());
        return q.exec(sql) && q.next() ? q.value(0).toInt() : -1;
    }
    // Reads the ledger totals for a fixed day and keeps only the PABX figures. A failed read is
    // ignored here and leaves default figures.
    LedgerStore::Figures pabx() {
        LedgerStore::Totals t;
        LedgerStore::Read(db(), QDate(2026, 1, 1), t, nullptr);
        return t.pabx;
    }
};

// A numbered line as an exchange prints it (three-digit number first).
QByteArray line(int n, const char* extra = "201 0412555000 00:01:10") {
    // rightJustified pads but never truncates: line(7) starts with 007, line(0) with 000, and
    // line(1000) would start with 1000.
    return QByteArray::number(n).rightJustified(3, '0') + " 13/12/26 09:58 " + extra;
}

// The first test shows numbers running to 999 and then wrapping to 000. The last field is the
// stamp's format for parsing dates.
const RecordPatternSettings kPattern{
    QStringLiteral("^(?<seq>\\d{3}) (?<stamp>\\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d)"), 1000,
    QStringLiteral("dd/MM/yy HH:mm")};

} // namespace

class TestCompleteness : public QObject {
    Q_OBJECT
private slots:
    void aGapIsKeptAcrossARestartAndClosesLate() {
        QTemporaryDir dir;
        {
            Run run(dir.path());
            // The pattern is stored before the first line arrives, so the batch's lines are
            // numbered against it.
            QVERIFY(Completeness::SavePattern(run.db(), run.clock, RecordSource::Pabx, kPattern, nullptr));
            QSignalSpy accounted(&run.store(), &CallRecordStore::linesAccounted);
            // 998 is followed by 1, so 999 and 000 are the two gaps. The warning lists them sorted
            // as text, which puts 000 first.
            run.live({line(997), line(998), line(1), line(2)}); // 999 and 000 missing across the wrap
            QCOMPARE(run.pabx().missing, qint64(2));
            QCOMPARE(Completeness::MissingWarning(run.db(), RecordSource::Pabx),
                     QStringLiteral("2 record numbers missing from the PABX: 000, 999"));
            // One batch gives one signal. Its outcome reports that the gaps changed and carries a
            // single audit entry, of the gap kind.
            QCOMPARE(accounted.size(), 1);
            const auto outcome = accounted.first().first().value<Completeness::LineAccounting::Outcome>();
            QVERIFY(outcome.gapsChanged);
            QCOMPARE(outcome.audits.size(), 1);
            QCOMPARE(outcome.audits.first().first, Completeness::AuditGap);
        }
        // The restart: the next number follows the last one stored, the gap stands.
        Run run(dir.path());
        run.live({line(3), line(999)});
        QCOMPARE(run.pabx().missing, qint64(1));
        QCOMPARE(run.pabx().repeated, qint64(0));
        // 000 closes the last gap. All seven lines, the late ones included, are stored as rows.
        run.live({line(0)});
        QCOMPARE(run.pabx().missing, qint64(0));
        QCOMPARE(Completeness::MissingWarning(run.db(), RecordSource::Pabx), QString());
        QCOMPARE(run.scalar(QStringLiteral("SELECT COUNT(*) FROM CloudData_Table")), 7);
    }

    void repeatsUnnumberedAndSkippedLinesAreCounted() {
        QTemporaryDir dir;
        Run run(dir.path());
        QVERIFY(Completeness::SavePattern(run.db(), run.clock, RecordSource::Pabx, kPattern, nullptr));
        // The second 11 counts as repeated, and the header line has no number, so it counts as
        // unnumbered. 12 follows 11, so nothing is missing.
        run.live({line(10), line(11), line(11), "  Date     Time   Ext", line(12)});
        // Skipped lines are counted by reason and by source. The flush is done before the read so
        // the pending counts are where LedgerStore::Read sees them.
        run.store().countSkipped(RecordSource::Pabx, QStringLiteral("PAGE"));
        run.store().countSkipped(RecordSource::Pabx, QStringLiteral("PAGE"));
        run.store().countSkipped(RecordSource::Pabx, QStringLiteral("Date"));
        QVERIFY(run.store().Flush_Pending_Records());
        LedgerStore::Totals t;
        QVERIFY(LedgerStore::Read(run.db(), QDate(2026, 1, 1), t, nullptr));
        QCOMPARE(t.pabx.repeated, qint64(1));
        QCOMPARE(t.pabx.unnumbered, qint64(1));
        QCOMPARE(t.pabx.skipped, qint64(3));
        QCOMPARE(t.pabxSkippedBy.value(QStringLiteral("PAGE")), qint64(2));
        QCOMPARE(t.pabxSkippedBy.value(QStringLiteral("Date")), qint64(1));
        QCOMPARE(t.pabx.missing, qint64(0));
        // Live lines are stored as they come, the reprint too.
        QCOMPARE(run.pabx().captured, qint64(5));
    }

    void theClockIsJudgedFromTheLiveStamps() {
        QTemporaryDir dir;
        Run run(dir.path());
        QVERIFY(Completeness::SavePattern(run.db(), run.clock, RecordSource::Pabx, kPattern, nullptr));
        // Stamps at 09:58 arriving after 10:00: a lag of a few minutes, fine.
        run.live({line(1), line(2)});
        // The stamps read 09:58 and the clock is near 10:00, so a lag of about two minutes is
        // judged Fine.
        QCOMPARE(run.store().clockSkew(RecordSource::Pabx).judge(10), ClockSkewWatch::Verdict::Fine);
        // After the jump to 12:00, a full Window of new lines leaves the watch with late stamps
        // only. 09:58 against 12:00 reads as 2 h 2 min behind.
        run.clock.set(QDateTime(QDate(2026, 12, 13), QTime(12, 0)));
        QList<QByteArray> late;
        for (int i = 3; i < 3 + ClockSkewWatch::Window; ++i)
            late << line(i);
        run.live(late);
        QCOMPARE(run.store().clockSkew(RecordSource::Pabx).text(10),
                 QStringLiteral("the exchange's clock is 2 h 2 min behind this PC"));
    }

    void anImportInsertsWhatWasNotCapturedOnce() {
        QTemporaryDir dir;
        Run run(dir.path());
        QVERIFY(Completeness::SavePattern(run.db(), run.clock, RecordSource::Pabx, kPattern, nullptr));
        run.live({line(1), line(2), line(5), line(6)});
        QCOMPARE(run.pabx().missing, qint64(2));

        // The technician's log: the missing lines, lines already here, and
        // line 3 twice where the exchange printed it twice.
        const QList<QByteArray> capture{line(2) + "\r\n", line(3), line(3), line(4), line(5)};
        CaptureImport::Outcome dry;
        // The dry run (the true argument) reports the same counts as the real run but stores no
        // row and closes no gap.
        QVERIFY(CaptureImport::run(run.db(), run.clock, RecordSource::Pabx, capture, 1,
                                   QStringLiteral("log.txt"), true, dry, nullptr));
        QCOMPARE(dry.summary(), QStringLiteral("read 6, inserted 3, already captured 2, skipped 1"));
        QCOMPARE(run.scalar(QStringLiteral("SELECT COUNT(*) FROM CloudData_Table")), 4);
        QCOMPARE(run.pabx().missing, qint64(2));

        CaptureImport::Outcome done;
        // The real run stores the three rows as PABX rows, closes both gaps, and writes exactly
        // one import audit entry.
        QVERIFY(CaptureImport::run(run.db(), run.clock, RecordSource::Pabx, capture, 1,
                                   QStringLiteral("log.txt"), false, done, nullptr));
        QCOMPARE(done.summary(), QStringLiteral("read 6, inserted 3, already captured 2, skipped 1"));
        QCOMPARE(run.scalar(QStringLiteral("SELECT COUNT(*) FROM CloudData_Table")), 7);
        QCOMPARE(
            run.scalar(QStringLiteral("SELECT COUNT(*) FROM CloudData_Table WHERE Record_Source = 'pabx'")),
            7);
        QCOMPARE(run.pabx().missing, qint64(0));
        QCOMPARE(run.pabx().captured, qint64(7));
        QCOMPARE(done.closed.size(), 2);
        QCOMPARE(run.scalar(QStringLiteral("SELECT COUNT(*) FROM Audit_Trail WHERE AuditID = %1")
                                .arg(Completeness::AuditImport)),
                 1);

        CaptureImport::Outcome again;
        // Importing the same file again inserts nothing. The three rows added last time now count
        // as captured as well, so 2 + 3 = 5.
        QVERIFY(CaptureImport::run(run.db(), run.clock, RecordSource::Pabx, capture, 1,
                                   QStringLiteral("log.txt"), false, again, nullptr));
        QCOMPARE(again.summary(), QStringLiteral("read 6, inserted 0, already captured 5, skipped 1"));
        QCOMPARE(run.scalar(QStringLiteral("SELECT COUNT(*) FROM CloudData_Table")), 7);

        // The other source's record is its own.
        CaptureImport::Outcome device;
        // A Device import of a line already captured for PABX is still inserted, because each
        // source keeps its own capture record.
        QVERIFY(CaptureImport::run(run.db(), run.clock, RecordSource::Device, {line(2)}, 0,
                                   QStringLiteral("dump.txt"), false, device, nullptr));
        QCOMPARE(device.inserted, qint64(1));
    }

    void theCaptureRecordIsKeptForItsDaysOnly() {
        QTemporaryDir dir;
        Run run(dir.path());
        run.live({line(1)});
        run.clock.set(run.clock.now().addDays(70));
        QVERIFY(Completeness::ExpireCaptured(run.db(), run.clock.today().addDays(-61), nullptr, nullptr));
        CaptureImport::Outcome o;
        QVERIFY(CaptureImport::run(run.db(), run.clock, RecordSource::Pabx, {line(1)}, 0,
                                   QStringLiteral("old.txt"), false, o, nullptr));
        QCOMPARE(o.inserted, qint64(1));
    }

    void rowsKeptInTheRescueFileTakeTheirPlaceInTheNumbering() {
        QTemporaryDir dir;
        {
            Run run(dir.path());
            QVERIFY(Completeness::SavePattern(run.db(), run.clock, RecordSource::Pabx, kPattern, nullptr));
            run.live({line(1), line(2)});
        }
        // Lines 3 and 4 were refused by the database at the stop.
        const QDateTime at(QDate(2026, 12, 13), QTime(10, 1));
        QVERIFY(RescueFile(dir.path() + QLatin1Char('/'))
                    .append({{line(3), at, RecordSource::Pabx}, {line(4), at, RecordSource::Pabx}}, nullptr));
        Run run(dir.path());
        run.live({line(5)});
        QCOMPARE(run.pabx().missing, qint64(0));
        QCOMPARE(run.scalar(QStringLiteral("SELECT COUNT(*) FROM CloudData_Table")), 5);
        // And an import of them finds them captured.
        CaptureImport::Outcome o;
        QVERIFY(CaptureImport::run(run.db(), run.clock, RecordSource::Pabx, {line(3), line(4)}, 0,
                                   QStringLiteral("log.txt"), false, o, nullptr));
        QCOMPARE(o.alreadyCaptured, qint64(2));
    }

    void rowsAreStoredWhenTheirAccountingCannotBe() {
        QTemporaryDir dir;
        Run run(dir.path());
        QVERIFY(Completeness::SavePattern(run.db(), run.clock, RecordSource::Pabx, kPattern, nullptr));
        // Dropping the capture record makes the accounting fail. The rows are still stored with
        // none left pending, and the numbering rolls back with it, so no gap opens between 1 and
        // 3.
        QSqlQuery(run.db().handle()).exec(QStringLiteral("DROP TABLE Captured_Table"));
        run.live({line(1), line(3)});
        QCOMPARE(run.scalar(QStringLiteral("SELECT COUNT(*) FROM CloudData_Table")), 2);
        QCOMPARE(run.store().pendingRowCount(), 0);
        // Nothing half-counted: the numbering went back with the capture record.
        QCOMPARE(run.pabx().missing, qint64(0));
    }
};

QTEST_GUILESS_MAIN(TestCompleteness)
#include "tst_completeness.moc"
