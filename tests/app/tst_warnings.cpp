// Warning evaluation, tick by tick with a clock set by hand.

#include "app/warnings.h"
#include "support/fakes.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {
// The common start time for every test. Time moves only when a test sets the fake clock.
const QDateTime kStart(QDate(2026, 12, 13), QTime(10, 0, 0));

// Facts under which nothing is raised with the default thresholds: both sources enabled and
// recorded at kStart, the buffer 10% full, and 10 GiB of free disk.
WarningFacts healthy() {
    WarningFacts f;
    f.deviceEnabled = true;
    f.deviceLastRecord = kStart;
    f.pabxEnabled = true;
    f.pabxLastRecord = kStart;
    f.bufferPercentFull = 10;
    // Converting to qint64 before multiplying keeps 10 GiB from overflowing int.
    f.freeDiskBytes = qint64(10) * 1024 * 1024 * 1024;
    return f;
}
} // namespace

class TestWarnings : public QObject {
    Q_OBJECT
private slots:
    void eachConditionIsRaisedOnceAndClearedOnce_data();
    void eachConditionIsRaisedOnceAndClearedOnce();
    void aThresholdOfZeroSwitchesItsWarningOff();
    void aSourceThatNeverSentCountsAsQuietFromWhenItWasFirstWatched();
    void aDisabledSourceNeverWarnsAndIsWatchedAfreshWhenEnabled();
    void newThresholdsKeepTheStandingWarnings();
    void oneHourAndOneMinuteReadAsSentences();
    void thresholdsComeFromTheIniWithDefaultsForWhatIsMissingOrBad();
    void aStandingGapSaysWhatIsMissingNowWithoutANewRaise();
    void aGapThatStoodBeforeARestartIsNotRaisedAgain();
};

// Each row names a kind, a piece of its raised text, and the start of its cleared text after
// "Cleared: ". The numbers in the texts follow the default thresholds: 4 hours, 30 minutes, 6
// hours, 80% and 200 MB.
void TestWarnings::eachConditionIsRaisedOnceAndClearedOnce_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("textPart");
    QTest::addColumn<QString>("clearedPart");
    QTest::newRow("device quiet") << int(WarningKind::DeviceQuiet)
                                  << "No call record from the buffer device for 4 hours"
                                  << "Call records come from the buffer device again";
    QTest::newRow("pabx quiet") << int(WarningKind::PabxQuiet)
                                << "No call record from the PABX link for 4 hours"
                                << "Call records come from the PABX link again";
    QTest::newRow("uploads failing") << int(WarningKind::UploadsFailing) << "failing for 30 minutes"
                                     << "Uploads to the platform work again";
    QTest::newRow("backlog old") << int(WarningKind::BacklogOld) << "over 6 hours old"
                                 << "No call record waiting for upload is older than 6 hours any more";
    // The fill level is shown with one decimal and the limit without.
    QTest::newRow("buffer full") << int(WarningKind::BufferNearlyFull) << "is 85.0% full (limit 80%)"
                                 << "The buffer device is no more than 80% full again";
    QTest::newRow("disk low") << int(WarningKind::DiskLow) << "is 100 MB (limit 200 MB)"
                              << "Free disk space in the application folder is above 200 MB again";
    QTest::newRow("disk reserve in use")
        << int(WarningKind::DiskReserveInUse)
        << "is full: its reserve keeps the call records already received"
        << "The disk of the application folder has room again: new call records are taken";
    // For refusals, failures, gaps, skew and certificate problems, the raised text carries the
    // reason put in the facts.
    QTest::newRow("uploads refused") << int(WarningKind::UploadsRefused)
                                     << "The platform refuses the uploads: Unknown device"
                                     << "The platform accepts the uploads again";
    QTest::newRow("pabx login failed")
        << int(WarningKind::PabxLoginFailed) << "The login to the PABX failed: Password incorrect"
        << "The login to the PABX succeeds again";
    QTest::newRow("rejected folder failing")
        << int(WarningKind::RejectedFolderFailing)
        << "A batch the platform refused cannot be set aside (Rejected is a file)"
        << "Refused batches are set aside in TevrinParse/Rejected again";
    QTest::newRow("pabx sequence gap")
        << int(WarningKind::PabxSequenceGap) << "2 record numbers missing from the PABX: 002, 003"
        << "No record number of the PABX is missing any more";
    QTest::newRow("device sequence gap")
        << int(WarningKind::DeviceSequenceGap) << "1 record number missing from the buffer device: 17"
        << "No record number of the buffer device is missing any more";
    QTest::newRow("pabx clock skew") << int(WarningKind::PabxClockSkew)
                                     << "the exchange's clock is 2 h 0 min behind this PC"
                                     << "The PABX's clock agrees with this PC again";
    QTest::newRow("device clock skew")
        << int(WarningKind::DeviceClockSkew) << "the exchange's clock is 15 min ahead of this PC"
        << "The clock in the buffer device's records agrees with this PC again";
    QTest::newRow("client certificate invalid")
        << int(WarningKind::ClientCertificateInvalid)
        << "The client certificate cannot be presented to the platform: the client key k.pem does not belong"
        << "The client certificate can be presented to the platform again";
    QTest::newRow("no source") << int(WarningKind::NoSource) << "No call-record source is in use"
                               << "A call-record source is in use again";
    QTest::newRow("alert mail failing")
        << int(WarningKind::MailFailing) << "Alert mails cannot be delivered: connection refused"
        << "Alert mails are delivered again";
}

void TestWarnings::eachConditionIsRaisedOnceAndClearedOnce() {
    QFETCH(int, kind);
    QFETCH(QString, textPart);
    QFETCH(QString, clearedPart);
    // The evaluator uses the fake clock, so each tick is judged at the time set just before it.
    const auto k = WarningKind(kind);
    FakeClock clock(kStart);
    WarningEvaluator e(clock, WarningThresholds());
    WarningFacts f = healthy();
    // The first tick, with healthy facts, raises nothing, so every later change comes from the
    // fault.
    QVERIFY(e.tick(f).isEmpty());

    // The condition starts at 10:00 and is judged every minute for 8 hours;
    // the fault ends at 18:00 and the evaluation goes on for another hour.
    QList<WarningChange> all;
    // 540 one-minute ticks: faulty for minutes 1 to 479, healthy from minute 480 (18:00) to 540
    // (19:00).
    for (int minute = 1; minute <= 9 * 60; ++minute) {
        clock.set(kStart.addSecs(minute * 60));
        // minute < 480, so the last faulty tick is 17:59 and the first healthy one is 18:00.
        const bool faulty = minute < 8 * 60;
        WarningFacts now = healthy();
        switch (k) {
        case WarningKind::DeviceQuiet:
            // The quiet source keeps its last record at 10:00, so it reaches 4 hours at 14:00. The
            // other source stays current, so only this kind is raised.
            now.deviceLastRecord = faulty ? kStart : clock.now();
            now.pabxLastRecord = clock.now();
            break;
        case WarningKind::PabxQuiet:
            now.pabxLastRecord = faulty ? kStart : clock.now();
            now.deviceLastRecord = clock.now();
            break;
        case WarningKind::UploadsFailing:
            // A null QDateTime means uploads are not failing.
            now.uploadsFailingSince = faulty ? kStart : QDateTime();
            break;
        case WarningKind::BacklogOld:
            now.oldestPending = faulty ? kStart : clock.now();
            break;
        case WarningKind::BufferNearlyFull:
            now.bufferPercentFull = faulty ? 85 : 40;
            break;
        case WarningKind::DiskLow:
            // 100 MB is under the 200 MB default and 300 MB is above it.
            now.freeDiskBytes = faulty ? qint64(100) * 1024 * 1024 : qint64(300) * 1024 * 1024;
            break;
        case WarningKind::DiskReserveInUse:
            now.diskReserveInUse = faulty;
            break;
        case WarningKind::UploadsRefused:
            now.uploadsRefused = faulty ? QStringLiteral("Unknown device") : QString();
            break;
        case WarningKind::PabxLoginFailed:
            now.pabxLoginFailure = faulty ? QStringLiteral("Password incorrect") : QString();
            break;
        case WarningKind::RejectedFolderFailing:
            now.rejectedFolderProblem = faulty ? QStringLiteral("Rejected is a file") : QString();
            break;
        case WarningKind::PabxSequenceGap:
            now.pabxMissing =
                faulty ? QStringLiteral("2 record numbers missing from the PABX: 002, 003") : QString();
            break;
        case WarningKind::DeviceSequenceGap:
            now.deviceMissing =
                faulty ? QStringLiteral("1 record number missing from the buffer device: 17") : QString();
            break;
        case WarningKind::PabxClockSkew:
            now.pabxClockSkew =
                faulty ? QStringLiteral("the exchange's clock is 2 h 0 min behind this PC") : QString();
            break;
        case WarningKind::DeviceClockSkew:
            now.deviceClockSkew =
                faulty ? QStringLiteral("the exchange's clock is 15 min ahead of this PC") : QString();
            break;
        case WarningKind::ClientCertificateInvalid:
            now.clientCertificateProblem =
                faulty ? QStringLiteral("the client key k.pem does not belong to the certificate c.pem")
                       : QString();
            break;
        case WarningKind::NoSource:
            // With both sources off, only NoSource applies; disabled sources raise no quiet
            // warning.
            now.deviceEnabled = !faulty;
            now.pabxEnabled = !faulty;
            break;
        case WarningKind::MailFailing:
            now.mailFailure = faulty ? QStringLiteral("connection refused") : QString();
            break;
        }
        // Both sources report a record this minute for every kind other than the two quiet ones,
        // so no quiet warning joins in.
        if (k != WarningKind::DeviceQuiet && k != WarningKind::PabxQuiet) {
            now.deviceLastRecord = clock.now();
            now.pabxLastRecord = clock.now();
        }
        all += e.tick(now);
        // By 17:00 even the 4-hour and 6-hour conditions have had time to be raised, and exactly
        // one warning must stand.
        if (minute == 7 * 60) {
            QCOMPARE(e.standing().size(), 1);
            QCOMPARE(e.standing().first().kind, k);
        }
    }
    // Exactly one raise and one clear over all 540 ticks. A repeated raise while the fault stands,
    // or a second clear, fails here.
    QCOMPARE(all.size(), 2);
    QCOMPARE(all[0].kind, k);
    QVERIFY(all[0].raised);
    QVERIFY2(all[0].text.contains(textPart), qPrintable(all[0].text));
    QCOMPARE(all[1].kind, k);
    QVERIFY(!all[1].raised);
    // The notice says what is fine again, and which warning it ends.
    QVERIFY2(all[1].text.startsWith(QStringLiteral("Cleared: ") + clearedPart), qPrintable(all[1].text));
    // The cleared notice ends with the full text of the warning it ends.
    QVERIFY2(all[1].text.endsWith(all[0].text), qPrintable(all[1].text));
    QVERIFY(e.standing().isEmpty());
}

void TestWarnings::aThresholdOfZeroSwitchesItsWarningOff() {
    FakeClock clock(kStart);
    WarningThresholds off;
    off.quietSourceHours = 0;
    off.uploadFailingMinutes = 0;
    off.pendingAgeHours = 0;
    off.bufferFullPercent = 0;
    off.minFreeDiskMB = 0;
    // Zero in each of these five thresholds turns its check off.
    WarningEvaluator e(clock, off);
    WarningFacts bad;
    bad.deviceEnabled = bad.pabxEnabled = true;
    bad.uploadsFailingSince = kStart.addDays(-3);
    bad.oldestPending = kStart.addDays(-3);
    bad.bufferPercentFull = 100;
    bad.freeDiskBytes = 0;
    // The first tick's result is not checked. An empty second tick together with an empty standing
    // list shows nothing was raised on either tick.
    e.tick(bad);
    clock.set(kStart.addDays(2));
    QVERIFY(e.tick(bad).isEmpty());
    QVERIFY(e.standing().isEmpty());
}

void TestWarnings::aSourceThatNeverSentCountsAsQuietFromWhenItWasFirstWatched() {
    FakeClock clock(kStart);
    WarningEvaluator e(clock, WarningThresholds());
    WarningFacts f = healthy();
    // The device has never sent a record, so its quiet time is counted from the first tick that
    // sees it, 10:00.
    f.deviceLastRecord = QDateTime();
    e.tick(f);
    // At 13:59:59, one second short of the 4-hour default, nothing is raised; at 14:00:00
    // DeviceQuiet is. The PABX is kept current, so only the device can be quiet.
    clock.set(kStart.addSecs(4 * 3600 - 1));
    f.pabxLastRecord = clock.now();
    QVERIFY(e.tick(f).isEmpty());
    clock.set(kStart.addSecs(4 * 3600));
    const QList<WarningChange> changes = e.tick(f);
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes[0].kind, WarningKind::DeviceQuiet);
    QVERIFY2(changes[0].text.contains(QStringLiteral("(last record: none)")), qPrintable(changes[0].text));
}

void TestWarnings::aDisabledSourceNeverWarnsAndIsWatchedAfreshWhenEnabled() {
    FakeClock clock(kStart);
    WarningEvaluator e(clock, WarningThresholds());
    WarningFacts f = healthy();
    f.deviceEnabled = false;
    f.pabxEnabled = false;
    f.pabxLastRecord = QDateTime();
    // With both sources off, this tick raises NoSource. Its result is not checked here, but the
    // clear below shows it stood.
    e.tick(f);
    clock.set(kStart.addDays(2));
    // Two days with no records from disabled sources bring nothing new.
    QVERIFY(e.tick(f).isEmpty());
    // Switched on two days later: it has four hours from now, not from then.
    // Only the warning that no source was in use ends.
    f.pabxEnabled = true;
    const QList<WarningChange> enabled = e.tick(f);
    QCOMPARE(enabled.size(), 1);
    QCOMPARE(enabled[0].kind, WarningKind::NoSource);
    QVERIFY(!enabled[0].raised);
    // Three hours after the PABX is switched on, there is still no quiet warning, although it has
    // had no record at all.
    clock.set(kStart.addDays(2).addSecs(3 * 3600));
    QVERIFY(e.tick(f).isEmpty());
    clock.set(kStart.addDays(2).addSecs(4 * 3600));
    // Exactly four hours after enabling, the quiet warning comes.
    QCOMPARE(e.tick(f).size(), 1);
}

void TestWarnings::newThresholdsKeepTheStandingWarnings() {
    FakeClock clock(kStart);
    WarningEvaluator e(clock, WarningThresholds());
    WarningFacts f = healthy();
    f.bufferPercentFull = 90;
    QCOMPARE(e.tick(f).size(), 1);
    WarningEvaluator reloaded(clock, WarningThresholds());
    // adopt carries the standing warnings into the new evaluator. The 90% buffer warning is
    // therefore not raised again and still stands.
    reloaded.adopt(e);
    QVERIFY(reloaded.tick(f).isEmpty());
    QCOMPARE(reloaded.standing().size(), 1);
}

void TestWarnings::oneHourAndOneMinuteReadAsSentences() {
    FakeClock clock(kStart);
    WarningThresholds t;
    t.quietSourceHours = 1;
    t.uploadFailingMinutes = 1;
    t.pendingAgeHours = 1;
    // With thresholds of 1, the texts must use the singular "hour" and "minute".
    WarningEvaluator e(clock, t);
    WarningFacts f = healthy();
    f.uploadsFailingSince = kStart;
    f.oldestPending = kStart;
    e.tick(f);
    // One hour on, three warnings reach their 1-unit thresholds: device quiet, uploads failing and
    // backlog old. The PABX is kept current so it adds none.
    clock.set(kStart.addSecs(3600));
    f.pabxLastRecord = clock.now();
    QStringList texts;
    for (const WarningChange& c : e.tick(f))
        texts << c.text;
    QCOMPARE(texts.size(), 3);
    const QString all = texts.join(QLatin1Char('\n'));
    QVERIFY2(all.contains(QStringLiteral("for 1 hour (")), qPrintable(all));
    QVERIFY2(all.contains(QStringLiteral("failing for 1 minute (")), qPrintable(all));
    QVERIFY2(all.contains(QStringLiteral("is over 1 hour old")), qPrintable(all));
    QVERIFY2(!all.contains(QStringLiteral("1 hours")) && !all.contains(QStringLiteral("1 minutes")),
             qPrintable(all));
}

void TestWarnings::thresholdsComeFromTheIniWithDefaultsForWhatIsMissingOrBad() {
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("tevrin.ini"));
    QFile f(ini);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // Expected readings: 0 stays 0 (off), a non-number falls back to its default, and a negative
    // value reads as 0. A missing key takes its default, and Command is read only from [Warnings].
    f.write(
        "[Warnings]\nQuietSourceHours=0\nUploadFailingMinutes=abc\nPendingAgeHours=-3\nBufferFullPercent=90\n"
        "ClockSkewMinutes=25\n"
        "Command=\"/usr/local/bin/page me\" --to \"ops, night\"\n[Other]\nCommand=not this\n");
    f.close();
    const WarningThresholds t = WarningThresholds::fromIni(ini);
    QCOMPARE(t.quietSourceHours, 0);
    QCOMPARE(t.uploadFailingMinutes, WarningThresholds::DefaultUploadFailingMinutes);
    QCOMPARE(t.pendingAgeHours, 0);
    QCOMPARE(t.bufferFullPercent, 90);
    QCOMPARE(t.minFreeDiskMB, qint64(WarningThresholds::DefaultMinFreeDiskMB));
    QCOMPARE(t.clockSkewMinutes, 25);
    // As written: quotes and commas belong to the command line.
    QCOMPARE(t.command, QStringLiteral("\"/usr/local/bin/page me\" --to \"ops, night\""));
    // A file that does not exist gives every default, including 10 minutes of clock skew and no
    // command.
    const WarningThresholds none = WarningThresholds::fromIni(dir.filePath(QStringLiteral("missing.ini")));
    QCOMPARE(none.quietSourceHours, WarningThresholds::DefaultQuietSourceHours);
    QCOMPARE(none.clockSkewMinutes, 10);
    QVERIFY(none.command.isEmpty());
}

void TestWarnings::aStandingGapSaysWhatIsMissingNowWithoutANewRaise() {
    FakeClock clock(kStart);
    WarningEvaluator e(clock, WarningThresholds());
    WarningFacts f = healthy();
    f.deviceLastRecord = f.pabxLastRecord = clock.now();
    f.pabxMissing = QStringLiteral("1 record number missing from the PABX: 002");
    // While a gap stands, a new list of missing numbers replaces the standing text without another
    // raise. Emptying the list clears the warning once.
    QCOMPARE(e.tick(f).size(), 1);
    f.pabxMissing = QStringLiteral("3 record numbers missing from the PABX: 002, 007, 008");
    QVERIFY(e.tick(f).isEmpty());
    QCOMPARE(e.standing().first().text, f.pabxMissing);
    f.pabxMissing.clear();
    const QList<WarningChange> cleared = e.tick(f);
    QCOMPARE(cleared.size(), 1);
    QVERIFY(!cleared.first().raised);
}

void TestWarnings::aGapThatStoodBeforeARestartIsNotRaisedAgain() {
    FakeClock clock(kStart);
    WarningEvaluator e(clock, WarningThresholds());
    WarningFacts f = healthy();
    f.deviceLastRecord = f.pabxLastRecord = clock.now();
    f.pabxMissing = QStringLiteral("1 record number missing from the PABX: 002");
    // resume restores a warning that stood before a restart, with its text and start time. The
    // first tick that still sees the gap raises nothing.
    e.resume(WarningKind::PabxSequenceGap, f.pabxMissing, kStart);
    QVERIFY(e.tick(f).isEmpty());
    QCOMPARE(e.standing().size(), 1);
}

// Runs the slots with a QCoreApplication; no GUI is needed for the fake clock.
QTEST_GUILESS_MAIN(TestWarnings)
#include "tst_warnings.moc"
