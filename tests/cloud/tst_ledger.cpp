// The completeness ledger per source, against a real database and the
// platform test server: rows captured from both sources, a batch the platform
// confirms in full, one it confirms only in part, rows from before the rows
// knew their source, a batch posted again after a restart, and a refused
// batch put back (at the store, and end to end against the built program).

#include "app/statusformat.h"
#include "cloud/uploadnaming.h"
#include "cloudfixture.h"
#include "programfixture.h"
#include "storage/callrecordstore.h"
#include "storage/ledgerstore.h"
#include "storage/uploadbatchstore.h"
#include "support/settingsedits.h"
#include "support/testenv.h"
#include "support/toolprocess.h"

#include <QJsonDocument>
#include <QRegularExpression>

namespace {

const QDate kDay(2026, 12, 13);

struct Expected {
    qint64 captured, uploaded, confirmed, outstanding;
};

void compareFigures(const LedgerStore::Figures& f, const Expected& e, const char* what) {
    const QString got =
        QStringLiteral("%1 %2 %3 %4").arg(f.captured).arg(f.uploaded).arg(f.confirmed).arg(f.outstanding());
    const QString want =
        QStringLiteral("%1 %2 %3 %4").arg(e.captured).arg(e.uploaded).arg(e.confirmed).arg(e.outstanding);
    QVERIFY2(got == want, qPrintable(QStringLiteral("%1: %2, expected %3").arg(what, got, want)));
}

LedgerStore::Totals ledger(CloudFixture& f) {
    LedgerStore::Totals t;
    QString error;
    if (!LedgerStore::Read(f.collector->db(), kDay, t, &error))
        qWarning() << "ledger not readable:" << error;
    return t;
}

void capture(CloudFixture& f, int device, int pabx) {
    static int n = 0;
    for (int i = 0; i < device; ++i)
        QVERIFY(f.collector->records().Save_Record_CloudData(
            QByteArrayLiteral("DEV ") + QByteArray::number(++n), RecordSource::Device));
    for (int i = 0; i < pabx; ++i)
        QVERIFY(f.collector->records().Save_Record_CloudData(
            QByteArrayLiteral("PBX ") + QByteArray::number(++n), RecordSource::Pabx));
}

void usePlatform(CloudFixture& f, const PlatformServer& server, int batchSize) {
    editCloudSettings(*f.collector, [&](CloudSettings& s) {
        s.Cloud_Path = server.url();
        s.Post_Interval = batchSize;
    });
}

// A new collector on the same folder, as after a restart.
void restart(CloudFixture& f) {
    const CloudSettings cloud = f.collector->cloudSettings();
    f.collector.reset();
    f.collector = std::make_unique<Collector>(f.dir.path(), f.clock, f.view, f.messages);
    f.collector->openDatabase();
    f.cloud().setPostPause(std::chrono::milliseconds(20));
    f.cloud().setMonotonicClock([&f]() { return f.monotonic; });
    editCloudSettings(*f.collector, [&](CloudSettings& s) { s = cloud; });
    f.cloud().createArchiveFolders();
}

// The server writes a post's headers to standard error once it has read the
// whole request, before it answers.
bool postReceived(PlatformServer& server, int timeoutMs) {
    QByteArray err;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        QTest::qWait(50); // the post goes out from this event loop
        err += server.m_proc.readAllStandardError();
        if (err.contains("headers of POST"))
            return true;
    }
    return false;
}

QString uploadedName(const QJsonObject& request) {
    for (const QJsonValue& part : request.value(QStringLiteral("parts")).toArray())
        if (!part.toObject().value(QStringLiteral("filename")).toString().isEmpty())
            return part.toObject().value(QStringLiteral("filename")).toString();
    return {};
}

} // namespace

class TestLedger : public QObject {
    Q_OBJECT
private slots:
    void figuresPerSourceThroughFullPartialAndRepeatedBatches();
    void batchAnsweredTwiceIsCountedOnce();
    void aRefusedBatchPutBackCountsUnderItsRowsSourcesAndDays();
    void theLedgerAddsUpAfterARefusalAndResendEndToEnd();
};

void TestLedger::figuresPerSourceThroughFullPartialAndRepeatedBatches() {
    CloudFixture f;
    // Two rows stored before the rows knew their source.
    QVERIFY(f.addRow("OLD 1", QDateTime(kDay, QTime(8, 0))));
    QVERIFY(f.addRow("OLD 2", QDateTime(kDay, QTime(8, 1))));
    capture(f, 3, 2);
    compareFigures(ledger(f).device, {3, 0, 0, 3}, "device after capture");
    compareFigures(ledger(f).pabx, {2, 0, 0, 2}, "pabx after capture");
    compareFigures(ledger(f).unknown, {0, 0, 0, 0}, "unknown after capture");

    // One batch of all seven rows, confirmed in full.
    PlatformServer full;
    QVERIFY(full.start());
    usePlatform(f, full, 7);
    QVERIFY(f.runUntilEmpty());
    QCOMPARE(full.requests().size(), 1);
    LedgerStore::Totals t = ledger(f);
    compareFigures(t.device, {3, 3, 3, 0}, "device after a full batch");
    compareFigures(t.pabx, {2, 2, 2, 0}, "pabx after a full batch");
    compareFigures(t.unknown, {0, 2, 2, 0}, "unknown after a full batch");
    QCOMPARE(t.shortRowsSent, 0);

    // Four more rows; the platform says it processed one row fewer than sent.
    capture(f, 2, 2);
    PlatformServer shortOne({QStringLiteral("--rows-offset"), QStringLiteral("-1")});
    QVERIFY(shortOne.start());
    usePlatform(f, shortOne, 4);
    QVERIFY(f.runUntilEmpty());
    QCOMPARE(shortOne.requests().size(), 1);
    t = ledger(f);
    // Uploaded, but not confirmed: RowsProcessed does not say which row is missing.
    compareFigures(t.device, {5, 5, 3, 2}, "device after a short batch");
    compareFigures(t.pabx, {4, 4, 2, 2}, "pabx after a short batch");
    QCOMPARE(t.shortRowsSent, 4);
    QCOMPARE(t.shortRowsProcessed, 3);
    // Every figure of all sources is the sum of the sources' (the rows of no
    // known source were confirmed without having been counted as captured).
    compareFigures(t.all(), {9, 11, 7, 4}, "all sources after a short batch");

    // Two more rows; the collector stops while the platform takes its time
    // to answer the post, and the next start posts the same batch again.
    capture(f, 1, 1);
    PlatformServer slow({QStringLiteral("--delay"), QStringLiteral("3")});
    QVERIFY(slow.start());
    usePlatform(f, slow, 2);
    for (int i = 0; i < 50 && !f.cloud().busy(); ++i) {
        f.monotonic = std::max(f.monotonic, f.cloud().stages().waitUntil()) + std::chrono::milliseconds(100);
        f.cloud().tick();
    }
    QVERIFY(f.cloud().busy());
    QVERIFY(postReceived(slow, 20000));
    restart(f);
    QCOMPARE(f.rowCount(), 2);
    compareFigures(ledger(f).device, {6, 5, 3, 3}, "device with a batch unanswered");

    PlatformServer again;
    QVERIFY(again.start());
    usePlatform(f, again, 2);
    QVERIFY(f.runUntilEmpty());
    // The same batch went out twice, under the same name...
    QTRY_COMPARE_WITH_TIMEOUT(slow.requests().size(), 1, 10000);
    QCOMPARE(again.requests().size(), 1);
    QCOMPARE(uploadedName(again.requests().first()), uploadedName(slow.requests().first()));
    // ...and is counted once.
    t = ledger(f);
    compareFigures(t.device, {6, 6, 4, 2}, "device after the repeat");
    compareFigures(t.pabx, {5, 5, 3, 2}, "pabx after the repeat");
    compareFigures(t.unknown, {0, 2, 2, 0}, "unknown after the repeat");
    QCOMPARE(t.shortRowsSent, 4);

    // The status text shows the same figures, one line per source.
    const QString text = StatusFormat::text({{QStringLiteral("ledger"), StatusFormat::ledgerJson(t, kDay)}});
    auto line = [&text](const char* title, const char* figures) {
        const QRegularExpression re(
            QStringLiteral("\\n  %1 +%2\\n")
                .arg(QRegularExpression::escape(QLatin1String(title)),
                     QString::fromLatin1(figures).replace(QLatin1Char(' '), QStringLiteral(" +"))));
        return re.match(text).hasMatch();
    };
    QVERIFY2(line("buffer device", "6 6 4 2"), qPrintable(text));
    QVERIFY2(line("PABX", "5 5 3 2"), qPrintable(text));
    QVERIFY2(line("source unknown (before upgrade)", "0 2 2 0"), qPrintable(text));
    QVERIFY2(line("all sources", "11 13 9 4"), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("rows sent 4, RowsProcessed 3, not confirmed 1")),
             qPrintable(text));
    // A day later nothing of this shows.
    LedgerStore::Totals later;
    QVERIFY(LedgerStore::Read(f.collector->db(), kDay.addDays(1), later, nullptr));
    compareFigures(later.all(), {0, 0, 0, 0}, "a day later");
}

void TestLedger::batchAnsweredTwiceIsCountedOnce() {
    // The answer stored twice for one batch (a second answer for a batch whose
    // rows are gone): nothing more is counted, and a refusal counts nothing.
    CloudFixture f;
    capture(f, 2, 1);
    UploadBatchStore batches(f.collector->db());
    QString error;
    QCOMPARE(batches.markBatch(QStringLiteral("B1.csv"), 10, &error).value_or(-1), 3);
    UploadBatchStore::PostResult refused;
    refused.fileSuccess = QStringLiteral("False");
    refused.at = f.clock.now();
    UploadBatchStore::PostResult accepted;
    accepted.fileSuccess = QStringLiteral("True");
    accepted.rowsProcessed = QStringLiteral(" 3 ");
    accepted.at = f.clock.now();
    accepted.accepted = true;
    QVERIFY(batches.finishBatch(QStringLiteral("B1.csv"), accepted, nullptr, &error));
    QVERIFY(batches.finishBatch(QStringLiteral("B1.csv"), accepted, nullptr, &error));
    LedgerStore::Totals t = ledger(f);
    compareFigures(t.device, {2, 2, 2, 0}, "device");
    compareFigures(t.pabx, {1, 1, 1, 0}, "pabx");

    // Refused: the rows leave the table (their file is set aside) but count
    // as neither uploaded nor confirmed; they stay outstanding.
    capture(f, 1, 0);
    QCOMPARE(batches.markBatch(QStringLiteral("B2.csv"), 10, &error).value_or(-1), 1);
    QVERIFY(batches.finishBatch(QStringLiteral("B2.csv"), refused, nullptr, &error));
    compareFigures(ledger(f).device, {3, 2, 2, 1}, "device after a refusal");

    // No usable RowsProcessed: uploaded, not confirmed.
    capture(f, 0, 2);
    QCOMPARE(batches.markBatch(QStringLiteral("B3.csv"), 10, &error).value_or(-1), 2);
    accepted.rowsProcessed = QStringLiteral("many");
    QVERIFY(batches.finishBatch(QStringLiteral("B3.csv"), accepted, nullptr, &error));
    t = ledger(f);
    compareFigures(t.pabx, {3, 3, 1, 2}, "pabx without RowsProcessed");
    QCOMPARE(t.shortRowsSent, 2);
    QCOMPARE(t.shortRowsProcessed, 0);
}

void TestLedger::aRefusedBatchPutBackCountsUnderItsRowsSourcesAndDays() {
    // Two device rows and three PABX rows (two with blanks around them, as
    // lines often come) go out in one batch, which the platform refuses; a
    // few days later the batch is put back from its file and accepted.
    CloudFixture f;
    capture(f, 2, 1);
    QVERIFY(f.collector->records().Save_Record_CloudData("  PBX spaced 1\t", RecordSource::Pabx));
    QVERIFY(f.collector->records().Save_Record_CloudData("\tPBX spaced 2 \r", RecordSource::Pabx));
    UploadBatchStore batches(f.collector->db());
    QString error;
    QCOMPARE(batches.markBatch(QStringLiteral("R1.csv"), 10, &error).value_or(-1), 5);
    const QList<QByteArray> stored =
        batches.batchRecords(QStringLiteral("R1.csv"), &error).value_or(QList<QByteArray>());
    QCOMPARE(stored.size(), 5);
    // The upload file holds the records as the upload trims them.
    QList<QByteArray> file;
    for (const QByteArray& r : stored)
        file << UploadNaming::TrimRecord(r);
    UploadBatchStore::PostResult refused;
    refused.fileSuccess = QStringLiteral("False");
    refused.errorMessage = QStringLiteral("Unknown device");
    refused.at = f.clock.now();
    QString replyError;
    QVERIFY(batches.finishBatch(QStringLiteral("R1.csv"), refused, &replyError, &error));
    QVERIFY2(replyError.isEmpty(), qPrintable(replyError));
    compareFigures(ledger(f).device, {2, 0, 0, 2}, "device after the refusal");
    compareFigures(ledger(f).pabx, {3, 0, 0, 3}, "pabx after the refusal");

    f.clock.set(QDateTime(kDay.addDays(3), QTime(9, 0)));
    QCOMPARE(
        batches.restoreBatch(QStringLiteral("R1.csv"), file, QDateTime(kDay.addDays(3), QTime(0, 0)), &error)
            .value_or(-1),
        5);
    // Put back twice: nothing more.
    QCOMPARE(
        batches.restoreBatch(QStringLiteral("R1.csv"), file, QDateTime(kDay.addDays(3), QTime(0, 0)), &error)
            .value_or(-1),
        0);
    UploadBatchStore::PostResult accepted;
    accepted.fileSuccess = QStringLiteral("True");
    accepted.rowsProcessed = QStringLiteral("5");
    accepted.at = f.clock.now();
    accepted.accepted = true;
    QVERIFY(batches.finishBatch(QStringLiteral("R1.csv"), accepted, &replyError, &error));
    LedgerStore::Totals t = ledger(f);
    compareFigures(t.device, {2, 2, 2, 0}, "device after the batch put back");
    compareFigures(t.pabx, {3, 3, 3, 0}, "pabx after the batch put back");
    compareFigures(t.unknown, {0, 0, 0, 0}, "no source after the batch put back");
    compareFigures(t.all(), {5, 5, 5, 0}, "all sources after the batch put back");
    // Counted on the day the rows were captured, not the day they came back.
    LedgerStore::Totals later;
    QVERIFY(LedgerStore::Read(f.collector->db(), kDay.addDays(1), later, nullptr));
    compareFigures(later.all(), {0, 0, 0, 0}, "the days after the capture");

    // A batch refused under an earlier release kept no sources: its rows
    // count under none, on the day of its name, as before.
    QCOMPARE(
        batches.restoreBatch(QStringLiteral("OLD.csv"), {"X 1", "X 2"}, QDateTime(kDay, QTime(0, 0)), &error)
            .value_or(-1),
        2);
    QVERIFY(batches.finishBatch(QStringLiteral("OLD.csv"), accepted, &replyError, &error));
    t = ledger(f);
    compareFigures(t.unknown, {0, 2, 2, 0}, "no source for a batch of an earlier release");
    compareFigures(t.all(), {5, 7, 7, 0}, "all sources with rows of no source");
}

// The ledger before and after a refusal and "resend": ten PABX lines go
// out in two batches the platform refuses, are put back and accepted.
// Every figure stays with the PABX, and all sources is the sum of the
// rows shown, in the status text, status --json and the metrics.
void TestLedger::theLedgerAddsUpAfterARefusalAndResendEndToEnd() {
    PlatformServer server({QStringLiteral("--mode"), QStringLiteral("reject"), QStringLiteral("--mode-count"),
                           QStringLiteral("2")});
    QVERIFY(server.start());
    ToolProcess feed(QStringLiteral(TEVRIN_BINARY_DIR "/bin/pabx-feed"),
                     {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--count"),
                      QStringLiteral("10"), QStringLiteral("--sessions"), QStringLiteral("0")});
    const quint16 feedPort = feed.waitForReadyPort();
    QVERIFY(feedPort);
    QTemporaryDir dir;
    const QString folder = TestEnv::folder(dir);
    QVERIFY(prepareAppFolder(folder, server.url(), 5, 0));
    QVERIFY(
        TestEnv::execSql(folder + QStringLiteral("data/tevrin.db"),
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
    QCOMPARE(resend.out, QStringLiteral("2 set-aside batches (10 rows) put back into the upload queue\n"));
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
    QVERIFY2(QRegularExpression(QStringLiteral("\\n  all sources +10 +10 +10 +0\\n")).match(text).hasMatch(),
             qPrintable(text));
    QVERIFY2(!text.contains(QLatin1String("source unknown")), qPrintable(text));
    const QByteArray metrics = StatusFormat::prometheus(status);
    QVERIFY2(metrics.contains("tevrin_ledger_rows{source=\"pabx\",figure=\"uploaded\"} 10\n") &&
                 metrics.contains("tevrin_ledger_rows{source=\"unknown\",figure=\"uploaded\"} 0\n"),
             metrics.constData());
    QCOMPARE(program.terminate(), 0);
}

QTEST_GUILESS_MAIN(TestLedger)
#include "tst_ledger.moc"
