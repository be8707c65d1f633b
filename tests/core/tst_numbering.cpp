// A source's own numbering and clock, without storage: the numbers it
// printed (next, gap, wrap, repeat, restart, a gap closed late), the record
// pattern that finds them, and what the stamps say of the exchange's clock.

#include "core/clockskew.h"
#include "core/recordpattern.h"
#include "core/sequencetracker.h"

#include <QtTest>

using SequenceTracker::Outcome;

// Lets the QTest data columns below carry lists of numbers, since addColumn and QFETCH need the
// type declared to Qt's meta-type system.
Q_DECLARE_METATYPE(QList<qint64>)

namespace {
// Gives each outcome a short word so that the rows can state outcomes as plain text and a failed
// comparison prints readable names.
QString outcomeName(Outcome o) {
    switch (o) {
    case Outcome::First:
        return QStringLiteral("first");
    case Outcome::Next:
        return QStringLiteral("next");
    case Outcome::Gap:
        return QStringLiteral("gap");
    case Outcome::LateArrival:
        return QStringLiteral("late");
    case Outcome::Repeat:
        return QStringLiteral("repeat");
    case Outcome::Restart:
        return QStringLiteral("restart");
    }
    // A value outside the listed enumerators gives an empty word, which matches no expected word,
    // so such a row fails.
    return {};
}
} // namespace

class TestNumbering : public QObject {
    Q_OBJECT
private slots:
    // Each row: the numbers a source printed in turn, its modulus, what the
    // last one was taken as, and what is missing afterwards.
    void sessionOfNumbers_data() {
        // A modulus of 0 means the numbers never wrap, as the last row shows.
        QTest::addColumn<qint64>("modulus");
        QTest::addColumn<QList<qint64>>("numbers");
        QTest::addColumn<QStringList>("outcomes");
        QTest::addColumn<QString>("missing");

        QTest::newRow("the next number each time")
            << qint64(1000) << QList<qint64>{5, 6, 7, 8} << QStringList{"first", "next", "next", "next"}
            << QString();
        // 9 comes three after 6, so 7 and 8 are missing, and they are listed comma-separated in
        // ascending order.
        QTest::newRow("a hole of two numbers")
            << qint64(1000) << QList<qint64>{5, 6, 9} << QStringList{"first", "next", "gap"}
            << QStringLiteral("7, 8");
        QTest::newRow("000-127 wraps round to 0")
            << qint64(128) << QList<qint64>{126, 127, 0, 1} << QStringList{"first", "next", "next", "next"}
            << QString();
        // (2 - 126) mod 128 is 4, so 127, 0 and 1 are missing; they are listed in ascending order,
        // not in the order they were skipped.
        QTest::newRow("a hole across the wrap of 000-127")
            << qint64(128) << QList<qint64>{126, 2} << QStringList{"first", "gap"}
            << QStringLiteral("0, 1, 127");
        // This numbering runs from 1 to 999, so 0 is never printed and 999 is followed by 1.
        QTest::newRow("001-999 wraps from 999 to 1")
            << qint64(999) << QList<qint64>{998, 999, 1, 2} << QStringList{"first", "next", "next", "next"}
            << QString();
        QTest::newRow("the same number twice is a repeat, not a gap")
            << qint64(1000) << QList<qint64>{5, 6, 6, 7} << QStringList{"first", "next", "repeat", "next"}
            << QString();
        // 6 was taken before, so it is a repeat and not a restart, and 9 still follows 8: a repeat
        // leaves the last number where it was.
        QTest::newRow("a number taken lately, printed again, is a repeat")
            << qint64(1000) << QList<qint64>{5, 6, 7, 8, 6, 9}
            << QStringList{"first", "next", "next", "next", "repeat", "next"} << QString();
        // (1 - 501) mod 1000 is 500, half the modulus, so 1 counts as behind; it was never seen,
        // so it is a restart, and nothing goes missing.
        QTest::newRow("a jump back to a number never seen is a restart, no gap")
            << qint64(1000) << QList<qint64>{500, 501, 1, 2}
            << QStringList{"first", "next", "restart", "next"} << QString();
        // 60 - 10 is 50, exactly half of 100, so the jump is read as a step back to an unseen
        // number.
        QTest::newRow("a jump of half the modulus or more counts as behind: restart")
            << qint64(100) << QList<qint64>{10, 60} << QStringList{"first", "restart"} << QString();
        QTest::newRow("a missing number that comes late closes its gap")
            << qint64(1000) << QList<qint64>{5, 9, 7} << QStringList{"first", "gap", "late"}
            << QStringLiteral("6, 8");
        // The late 6 and 7 leave the last number at 8, so 9 is the next number and not a gap.
        QTest::newRow("every missing number late: nothing missing")
            << qint64(1000) << QList<qint64>{5, 8, 6, 7, 9}
            << QStringList{"first", "gap", "late", "late", "next"} << QString();
        // 11 to 4999 is 4989 numbers; the description lists the first ten and counts the remaining
        // 4989 - 10 = 4979.
        QTest::newRow("without a modulus, any jump ahead is a gap")
            << qint64(0) << QList<qint64>{10, 5000, 5001} << QStringList{"first", "gap", "next"}
            << QStringLiteral("11, 12, 13, 14, 15, 16, 17, 18, 19, 20 and 4979 more");
    }
    void sessionOfNumbers() {
        QFETCH(qint64, modulus);
        QFETCH(QList<qint64>, numbers);
        QFETCH(QStringList, outcomes);
        QFETCH(QString, missing);
        // The state carries the last number and the missing ranges from one feed to the next, so
        // the whole row runs on one state.
        SequenceState state;
        QStringList got;
        for (qint64 n : numbers)
            got << outcomeName(SequenceTracker::feed(state, modulus, n).outcome);
        QCOMPARE(got, outcomes);
        // Only what is still missing after the last number of the row is compared.
        QCOMPARE(SequenceTracker::describeMissing(state), missing);
    }

    void aGapSaysWhichNumbersAndHowMany() {
        SequenceState state;
        SequenceTracker::feed(state, 128, 125);
        // (3 - 125) mod 128 is 6 ahead, so five numbers are missing: 126, 127, 0, 1 and 2.
        const SequenceTracker::Result r = SequenceTracker::feed(state, 128, 3);
        QCOMPARE(r.outcome, Outcome::Gap);
        QCOMPARE(r.previous, qint64(125));
        // The first and last missing numbers straddle the wrap, so gapFirst is larger than
        // gapLast.
        QCOMPARE(r.gapFirst, qint64(126));
        QCOMPARE(r.gapLast, qint64(2));
        QCOMPARE(r.gapCount, qint64(5));
        QCOMPARE(state.missing.count(), qint64(5));
    }

    void numbersFromOneShowTheModulusForZero() {
        SequenceState state;
        SequenceTracker::feed(state, 999, 999);
        SequenceTracker::feed(state, 999, 1);
        // (997 - 1) mod 999 is 996, more than half the modulus, so 997 counts as behind and
        // unseen.
        SequenceTracker::feed(state, 999, 997); // restart
        SequenceTracker::feed(state, 999, 2);   // ahead by 4: 998, 999, 1 missing
        // From 997, 2 is 4 ahead, so 998, 999 and 1 are missing; 999 is listed under its own value
        // and sorts last.
        QCOMPARE(SequenceTracker::describeMissing(state), QStringLiteral("1, 998, 999"));
    }

    void numbersKeepTheLeadingZerosTheSourcePrints() {
        SequenceState state;
        // The fourth argument is the printed width, so the missing 7 and 8 are described with
        // three digits.
        SequenceTracker::feed(state, 128, 6, 3);
        SequenceTracker::feed(state, 128, 9, 3);
        QCOMPARE(SequenceTracker::describeMissing(state), QStringLiteral("007, 008"));
        // The braces hold the regex, a number (0 here, 10000 for four digits below) and a stamp
        // format.
        const RecordPattern p({QStringLiteral("^(?<seq>\\d+)"), 0, {}});
        QCOMPARE(p.match("0042 x", {}).paddedWidth, 4);
        // A number printed without a leading zero reports a width of 0, meaning it is not padded.
        QCOMPARE(p.match("42 x", {}).paddedWidth, 0);
    }

    void theStateReadsBackFromItsStoredForm() {
        NumberRanges r;
        r.add(7, 9);
        r.add(12, 12);
        // Ranges that touch or adjoin are merged, so 7-9, 10-11 and 12 become the single range
        // 7-12.
        r.add(10, 11); // touches both: one range
        r.add(40, 41);
        QCOMPARE(r.toText(), QStringLiteral("7-12,40-41"));
        QCOMPARE(NumberRanges::fromText(r.toText()), r);
        QVERIFY(r.remove(9));
        // Removing a number from inside a range splits that range in two.
        QCOMPARE(r.toText(), QStringLiteral("7-8,10-12,40-41"));
        QVERIFY(!r.remove(9));
        // 7-8, 10-12 and 40-41 hold 2 + 3 + 2 = 7 numbers.
        QCOMPARE(r.count(), qint64(7));
    }

    void anImportedLineOnlyClosesAGap() {
        SequenceState state;
        SequenceTracker::feed(state, 1000, 10);
        SequenceTracker::feed(state, 1000, 13);
        // The copy lets the whole state be compared after a close that should change nothing.
        const SequenceState before = state;
        QVERIFY(!SequenceTracker::close(state, 1000, 4)); // older than the numbering: nothing
        QCOMPARE(state, before);
        // Closing 11 removes it from the missing numbers but does not move the last number.
        QVERIFY(SequenceTracker::close(state, 1000, 11));
        QCOMPARE(state.last, qint64(13));
        QCOMPARE(SequenceTracker::describeMissing(state), QStringLiteral("12"));
    }

    void aNewModulusStartsAfresh() {
        SequenceState state;
        SequenceTracker::feed(state, 1000, 10);
        SequenceTracker::feed(state, 1000, 13);
        // A feed under a different modulus is treated as a first number, and the old missing 11
        // and 12 are dropped.
        QCOMPARE(SequenceTracker::feed(state, 128, 14).outcome, Outcome::First);
        QVERIFY(state.missing.isEmpty());
    }

    // ---- The record pattern -------------------------------------------------

    void patternsAreCheckedBeforeUse_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("usable");
        // An empty pattern counts as usable: it switches numbering off.
        QTest::newRow("empty: off") << QString() << true;
        QTest::newRow("named seq") << QStringLiteral("^(?<seq>\\d{3}) ") << true;
        QTest::newRow("seq and stamp") << QStringLiteral("^(?<stamp>\\S+ \\S+) (?<seq>\\d+)") << true;
        // A pattern is refused if it has no group named seq, even when it would match the number.
        QTest::newRow("no seq group") << QStringLiteral("^(\\d{3}) ") << false;
        QTest::newRow("does not compile") << QStringLiteral("^((?<seq>\\d+)") << false;
    }
    void patternsAreCheckedBeforeUse() {
        QFETCH(QString, pattern);
        QFETCH(bool, usable);
        // problem() returns empty text for a usable pattern and a description otherwise.
        QCOMPARE(RecordPattern::problem(pattern).isEmpty(), usable);
    }

    void aPatternFindsTheNumberAndTheStamp() {
        const RecordPattern p({QStringLiteral("^(?<seq>\\d{4}) (?<stamp>\\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d)"),
                               10000, QStringLiteral("dd/MM/yy HH:mm")});
        // The arrival comes seven minutes after the printed stamp and supplies the context for
        // reading the two-digit year.
        const QDateTime arrival(QDate(2026, 12, 14), QTime(22, 5));
        // The trailing blank lines do not stop the match, and the leading zeros are dropped from
        // the number.
        const RecordPattern::Match m = p.match("0042 14/12/26 21:58 201 0412555001\n\n", arrival);
        QVERIFY(m.numbered);
        QCOMPARE(m.number, qint64(42));
        QCOMPARE(m.stamp, QDateTime(QDate(2026, 12, 14), QTime(21, 58)));
        // A header line that the pattern does not match is not numbered.
        QVERIFY(!p.match("  Date     Time   Ext  CO", arrival).numbered);
    }

    void aStampWithoutTheDayTakesTheNearestOne() {
        const QDateTime arrival(QDate(2026, 12, 14), QTime(0, 3));
        // With no day in the stamp, 23:58 is placed five minutes before the arrival on the
        // previous day, not almost a day after it on the same day.
        QCOMPARE(RecordPattern::readStamp(QStringLiteral("23:58"), QStringLiteral("HH:mm"), arrival),
                 QDateTime(QDate(2026, 12, 13), QTime(23, 58)));
        QCOMPARE(
            RecordPattern::readStamp(QStringLiteral("14/12 00:01"), QStringLiteral("dd/MM HH:mm"), arrival),
            QDateTime(QDate(2026, 12, 14), QTime(0, 1)));
    }

    // ---- The exchange's clock -------------------------------------------------

    // Each row: the lags (arrival minus stamp, seconds) of the records in
    // turn, and what is said of the clock with a limit of 10 minutes.
    void theClockIsJudgedByTheShortestLag_data() {
        QTest::addColumn<QList<qint64>>("lags");
        QTest::addColumn<QString>("text");
        QTest::newRow("long calls with a clock that is right")
            << QList<qint64>{3600, 5400, 40, 7200, 1800} << QString();
        // The shortest lag is 1900 s, over the 600 s limit; 1900 / 60 = 31.7 min, which is shown
        // as 32 min.
        QTest::newRow("only long calls so far, each over the limit")
            << QList<qint64>{3600, 2400, 1900}
            << QStringLiteral("the exchange's clock is 32 min behind this PC");
        // The shortest lag, 7205 s, is shown as 2 h 0 min.
        QTest::newRow("two hours behind")
            << QList<qint64>{7230, 7800, 7205, 9000}
            << QStringLiteral("the exchange's clock is 2 h 0 min behind this PC");
        // The most negative lag, -3540 s, is 59 min ahead.
        QTest::newRow("stamps in the future: ahead")
            << QList<qint64>{-3540, -3000, 200}
            << QStringLiteral("the exchange's clock is 59 min ahead of this PC");
        // -45 s is under a minute ahead and is not reported.
        QTest::newRow("a stamp under a minute ahead is the stamps' coarseness")
            << QList<qint64>{-45, 100} << QString();
        // The shortest lag, 30 s, is within the limit, so the long lags before it say nothing.
        QTest::newRow("the clock put right: one short lag clears it")
            << QList<qint64>{7200, 7300, 7250, 30} << QString();
    }
    void theClockIsJudgedByTheShortestLag() {
        QFETCH(QList<qint64>, lags);
        QFETCH(QString, text);
        ClockSkewWatch watch;
        for (qint64 lag : lags)
            watch.add(lag);
        // The argument is the limit in minutes.
        QCOMPARE(watch.text(10), text);
    }

    void onlyTheLastTwentyRecordsCount() {
        ClockSkewWatch watch;
        // This lag is pushed out of the window by the Window lags that follow, so it no longer
        // clears the verdict.
        watch.add(0); // a short call long ago
        for (int i = 0; i < ClockSkewWatch::Window; ++i)
            watch.add(7200 + i);
        QCOMPARE(watch.judge(10), ClockSkewWatch::Verdict::Behind);
        // With a limit of 0 the same lags give Unknown.
        QCOMPARE(watch.judge(0), ClockSkewWatch::Verdict::Unknown);
    }
};

// No widgets are used, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TestNumbering)
#include "tst_numbering.moc"
