// Warning evaluation, tick by tick with a clock set by hand.

#include "app/warnings.h"
#include "support/fakes.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {
const QDateTime kStart(QDate(2026, 12, 13), QTime(10, 0, 0));

WarningFacts healthy() {
    WarningFacts f;
    f.deviceEnabled = true;
    f.deviceLastRecord = kStart;
    f.pabxEnabled = true;
    f.pabxLastRecord = kStart;
    f.bufferPercentFull = 10;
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
    void thresholdsComeFromTheIniWithDefaultsForWhatIsMissingOrBad();
    void aStandingGapSaysWhatIsMissingNowWithoutANewRaise();
    void aGapThatStoodBeforeARestartIsNotRaisedAgain();
};

void TestWarnings::eachConditionIsRaisedOnceAndClearedOnce_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("textPart");
    QTest::newRow("device quiet") << int(WarningKind::DeviceQuiet)
                                  << "No call record from the buffer device for 4 hours";
    QTest::newRow("pabx quiet") << int(WarningKind::PabxQuiet)
                                << "No call record from the PABX link for 4 hours";
    QTest::newRow("uploads failing") << int(WarningKind::UploadsFailing) << "failing for 30 minutes";
    QTest::newRow("backlog old") << int(WarningKind::BacklogOld) << "over 6 hours old";
    QTest::newRow("buffer full") << int(WarningKind::BufferNearlyFull) << "is 85.0% full (limit 80%)";
    QTest::newRow("disk low") << int(WarningKind::DiskLow) << "is 100 MB (limit 200 MB)";
    QTest::newRow("disk reserve in use") << int(WarningKind::DiskReserveInUse)
                                         << "is full: its reserve keeps the call records already received";
    QTest::newRow("uploads refused") << int(WarningKind::UploadsRefused)
                                     << "The platform refuses the uploads: Unknown device";
    QTest::newRow("pabx login failed")
        << int(WarningKind::PabxLoginFailed) << "The login to the PABX failed: Password incorrect";
    QTest::newRow("rejected folder failing")
        << int(WarningKind::RejectedFolderFailing)
        << "A batch the platform refused cannot be set aside (Rejected is a file)";
    QTest::newRow("pabx sequence gap")
        << int(WarningKind::PabxSequenceGap) << "2 record numbers missing from the PABX: 002, 003";
    QTest::newRow("device sequence gap")
        << int(WarningKind::DeviceSequenceGap) << "1 record number missing from the buffer device: 17";
    QTest::newRow("pabx clock skew") << int(WarningKind::PabxClockSkew)
                                     << "the exchange's clock is 2 h 0 min behind this PC";
    QTest::newRow("device clock skew")
        << int(WarningKind::DeviceClockSkew) << "the exchange's clock is 15 min ahead of this PC";
    QTest::newRow("client certificate invalid")
        << int(WarningKind::ClientCertificateInvalid)
        << "The client certificate cannot be presented to the platform: the client key k.pem does not belong";
}

void TestWarnings::eachConditionIsRaisedOnceAndClearedOnce() {
    QFETCH(int, kind);
    QFETCH(QString, textPart);
    const auto k = WarningKind(kind);
    FakeClock clock(kStart);
    WarningEvaluator e(clock, WarningThresholds());
    WarningFacts f = healthy();
    QVERIFY(e.tick(f).isEmpty());

    // The condition starts at 10:00 and is judged every minute for 8 hours;
    // the fault ends at 18:00 and the evaluation goes on for another hour.
    QList<WarningChange> all;
    for (int minute = 1; minute <= 9 * 60; ++minute) {
        clock.set(kStart.addSecs(minute * 60));
        const bool faulty = minute < 8 * 60;
        WarningFacts now = healthy();
        switch (k) {
        case WarningKind::DeviceQuiet:
            now.deviceLastRecord = faulty ? kStart : clock.now();
            now.pabxLastRecord = clock.now();
            break;
        case WarningKind::PabxQuiet:
            now.pabxLastRecord = faulty ? kStart : clock.now();
            now.deviceLastRecord = clock.now();
            break;
        case WarningKind::UploadsFailing:
            now.uploadsFailingSince = faulty ? kStart : QDateTime();
            break;
        case WarningKind::BacklogOld:
            now.oldestPending = faulty ? kStart : clock.now();
            break;
        case WarningKind::BufferNearlyFull:
            now.bufferPercentFull = faulty ? 85 : 40;
            break;
        case WarningKind::DiskLow:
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
        }
        if (k != WarningKind::DeviceQuiet && k != WarningKind::PabxQuiet) {
            now.deviceLastRecord = clock.now();
            now.pabxLastRecord = clock.now();
        }
        all += e.tick(now);
        if (minute == 7 * 60) {
            QCOMPARE(e.standing().size(), 1);
            QCOMPARE(e.standing().first().kind, k);
        }
    }
    QCOMPARE(all.size(), 2);
    QCOMPARE(all[0].kind, k);
    QVERIFY(all[0].raised);
    QVERIFY2(all[0].text.contains(textPart), qPrintable(all[0].text));
    QCOMPARE(all[1].kind, k);
    QVERIFY(!all[1].raised);
    QCOMPARE(all[1].text, QStringLiteral("Cleared: ") + all[0].text);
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
    WarningEvaluator e(clock, off);
    WarningFacts bad;
    bad.deviceEnabled = bad.pabxEnabled = true;
    bad.uploadsFailingSince = kStart.addDays(-3);
    bad.oldestPending = kStart.addDays(-3);
    bad.bufferPercentFull = 100;
    bad.freeDiskBytes = 0;
    e.tick(bad);
    clock.set(kStart.addDays(2));
    QVERIFY(e.tick(bad).isEmpty());
    QVERIFY(e.standing().isEmpty());
}

void TestWarnings::aSourceThatNeverSentCountsAsQuietFromWhenItWasFirstWatched() {
    FakeClock clock(kStart);
    WarningEvaluator e(clock, WarningThresholds());
    WarningFacts f = healthy();
    f.deviceLastRecord = QDateTime();
    e.tick(f);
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
    e.tick(f);
    clock.set(kStart.addDays(2));
    QVERIFY(e.tick(f).isEmpty());
    // Switched on two days later: it has four hours from now, not from then.
    f.pabxEnabled = true;
    QVERIFY(e.tick(f).isEmpty());
    clock.set(kStart.addDays(2).addSecs(3 * 3600));
    QVERIFY(e.tick(f).isEmpty());
    clock.set(kStart.addDays(2).addSecs(4 * 3600));
    QCOMPARE(e.tick(f).size(), 1);
}

void TestWarnings::newThresholdsKeepTheStandingWarnings() {
    FakeClock clock(kStart);
    WarningEvaluator e(clock, WarningThresholds());
    WarningFacts f = healthy();
    f.bufferPercentFull = 90;
    QCOMPARE(e.tick(f).size(), 1);
    WarningEvaluator reloaded(clock, WarningThresholds());
    reloaded.adopt(e);
    QVERIFY(reloaded.tick(f).isEmpty());
    QCOMPARE(reloaded.standing().size(), 1);
}

void TestWarnings::thresholdsComeFromTheIniWithDefaultsForWhatIsMissingOrBad() {
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("tevrin.ini"));
    QFile f(ini);
    QVERIFY(f.open(QIODevice::WriteOnly));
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
    e.resume(WarningKind::PabxSequenceGap, f.pabxMissing, kStart);
    QVERIFY(e.tick(f).isEmpty());
    QCOMPARE(e.standing().size(), 1);
}

QTEST_GUILESS_MAIN(TestWarnings)
#include "tst_warnings.moc"
