#pragma once

#include <QList>
#include <QString>
#include <utility>

// A set of record numbers kept as ranges (first, last), sorted, apart and
// not touching: a gap of thousands of numbers is one pair.
class NumberRanges {
public:
    void add(qint64 first, qint64 last);
    // True when number was in the set (it is taken out).
    bool remove(qint64 number);
    bool contains(qint64 number) const;
    qint64 count() const;
    bool isEmpty() const { return m_ranges.isEmpty(); }
    void clear() { m_ranges.clear(); }
    // Up to limit numbers, lowest first.
    QList<qint64> first(int limit) const;
    const QList<std::pair<qint64, qint64>>& ranges() const { return m_ranges; }

    // "3-7,12": the stored form. fromText ignores what it cannot read.
    QString toText() const;
    static NumberRanges fromText(const QString& text);

    bool operator==(const NumberRanges&) const = default;

private:
    QList<std::pair<qint64, qint64>> m_ranges;
};

// What is known of one source's numbering: the last number taken (as its
// remainder by the modulus), the numbers still missing, and the numbers
// taken lately (to tell a reprint from a restart).
struct SequenceState {
    static constexpr int RecentCount = 64;

    // -1: no number taken yet.
    qint64 last = -1;
    // The modulus the state was built with; another one starts afresh.
    qint64 modulus = 0;
    // The numbering runs 1..modulus (the number equal to the modulus was
    // seen), so remainder 0 is printed as the modulus.
    bool countsFromOne = false;
    // The numbers are printed with leading zeros to this width (0: not).
    int width = 0;
    NumberRanges missing;
    QList<qint64> recent;

    bool operator==(const SequenceState&) const = default;
};

// The numbering logic of a source, without storage: each numbered line is
// compared with the last number, with wrap-around.
//   - the next number: fine;
//   - a number k ahead (k below half the modulus; any k without one): a gap
//     of the k-1 numbers between, now missing;
//   - a missing number: it came late, and is missing no more;
//   - the last number again, or one taken lately: a repeat (a reprint);
//   - any other number behind: the exchange restarted its numbering.
namespace SequenceTracker {
enum class Outcome { First, Next, Gap, LateArrival, Repeat, Restart };

struct Result {
    Outcome outcome = Outcome::First;
    // The number as printed, and the last one before it.
    qint64 number = -1;
    qint64 previous = -1;
    // Gap: the numbers that went missing (as printed) and how many.
    qint64 gapFirst = -1;
    qint64 gapLast = -1;
    qint64 gapCount = 0;
};

// Takes a numbered line (number as printed) into the state; paddedWidth: the
// width of a number printed with leading zeros.
Result feed(SequenceState& state, qint64 modulus, qint64 number, int paddedWidth = 0);
// A line from elsewhere (an imported capture): it only closes a gap. True
// when number was missing.
bool close(SequenceState& state, qint64 modulus, qint64 number);
// The missing numbers for a person: "12, 13, 57", or the first ten and how
// many more.
QString describeMissing(const SequenceState& state, int shown = 10);
// A number as printed, from its remainder.
qint64 printed(const SequenceState& state, qint64 remainder);
// The same, as text: with the leading zeros the source prints.
QString printedText(const SequenceState& state, qint64 number);
} // namespace SequenceTracker
