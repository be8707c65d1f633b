/*
 * NumberRanges keeps a sorted list of disjoint inclusive ranges, merging any that touch, with a
 * compact "a-b,c" text form. It holds the missing numbers. SequenceTracker::feed reduces each
 * record number by the modulus, compares it with the last one kept in SequenceState and classifies
 * it. It adds skipped numbers to missing and takes them out when they arrive late; close() only
 * takes a number out. printed(), printedText() and describeMissing() turn remainders back into the
 * numbers the source prints.
 */
#include "core/sequencetracker.h"

#include <QStringList>
#include <algorithm>

// ---------------------------------------------------------------------------
// Number ranges

void NumberRanges::add(qint64 first, qint64 last) {
    if (last < first)
        return;
    QList<std::pair<qint64, qint64>> out;
    out.reserve(m_ranges.size() + 1);
    bool placed = false;
    for (const auto& r : m_ranges) {
        // Example: {1-3, 8-9} plus 4-6. 1-3 touches 4 and is merged into 1-6; 8-9 starts beyond 7,
        // so the merged range is placed before it.
        if (r.second + 1 < first) {
            out << r;
        } else if (last + 1 < r.first) {
            if (!placed)
                out << std::pair{first, last};
            placed = true;
            out << r;
        } else {
            // Overlapping or touching: merged into the new range.
            first = std::min(first, r.first);
            last = std::max(last, r.second);
        }
    }
    // The range is not yet placed when it belongs after every existing one or absorbed the last
    // ones.
    if (!placed)
        out << std::pair{first, last};
    m_ranges = out;
}

bool NumberRanges::remove(qint64 number) {
    for (qsizetype i = 0; i < m_ranges.size(); ++i) {
        auto [first, last] = m_ranges.at(i);
        if (number < first || number > last)
            continue;
        m_ranges.removeAt(i);
        // The upper part goes in first and the lower part before it, so removing 5 from 3-7 leaves
        // 3-4 and 6-7 in order.
        if (number + 1 <= last)
            m_ranges.insert(i, {number + 1, last});
        if (first <= number - 1)
            m_ranges.insert(i, {first, number - 1});
        return true;
    }
    return false;
}

bool NumberRanges::contains(qint64 number) const {
    return std::any_of(m_ranges.begin(), m_ranges.end(),
                       [number](const auto& r) { return number >= r.first && number <= r.second; });
}

qint64 NumberRanges::count() const {
    qint64 n = 0;
    for (const auto& r : m_ranges)
        n += r.second - r.first + 1;
    return n;
}

QList<qint64> NumberRanges::first(int limit) const {
    QList<qint64> out;
    for (const auto& r : m_ranges)
        for (qint64 v = r.first; v <= r.second && out.size() < limit; ++v)
            out << v;
    return out;
}

QString NumberRanges::toText() const {
    QStringList parts;
    for (const auto& r : m_ranges)
        parts << (r.first == r.second ? QString::number(r.first)
                                      : QStringLiteral("%1-%2").arg(r.first).arg(r.second));
    return parts.join(QLatin1Char(','));
}

NumberRanges NumberRanges::fromText(const QString& text) {
    NumberRanges out;
    for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const qsizetype dash = part.indexOf(QLatin1Char('-'));
        bool ok1 = false;
        bool ok2 = false;
        const qint64 a = (dash < 0 ? part : part.left(dash)).trimmed().toLongLong(&ok1);
        const qint64 b = dash < 0 ? a : part.mid(dash + 1).trimmed().toLongLong(&ok2);
        // Unreadable parts and parts with a leading minus are skipped; add() drops a reversed
        // range.
        if (ok1 && (dash < 0 || ok2) && a >= 0)
            out.add(a, b);
    }
    return out;
}

// ---------------------------------------------------------------------------
// Numbering

namespace SequenceTracker {

namespace {
qint64 remainder(qint64 number, qint64 modulus) {
    return modulus > 0 ? number % modulus : number;
}

void remember(SequenceState& s, qint64 r) {
    s.recent.removeAll(r);
    s.recent << r;
    while (s.recent.size() > SequenceState::RecentCount)
        s.recent.removeFirst();
}

// A new modulus (or none before): what was known no longer compares.
void adopt(SequenceState& s, qint64 modulus) {
    if (s.modulus == modulus)
        return;
    s = SequenceState{};
    s.modulus = modulus;
}

void noteBase(SequenceState& s, qint64 number, qint64 modulus) {
    if (modulus <= 0)
        return;
    // With modulus 999 for 001-999, seeing 999 means counting starts at 1, so remainder 0 prints
    // as 999. Seeing 0 means counting starts at 0.
    if (number == modulus)
        s.countsFromOne = true;
    else if (number == 0)
        s.countsFromOne = false;
}
} // namespace

qint64 printed(const SequenceState& s, qint64 r) {
    return s.modulus > 0 && r == 0 && s.countsFromOne ? s.modulus : r;
}

QString printedText(const SequenceState& s, qint64 number) {
    return QString::number(number).rightJustified(s.width, QLatin1Char('0'));
}

Result feed(SequenceState& s, qint64 modulus, qint64 number, int paddedWidth) {
    adopt(s, modulus);
    if (paddedWidth > 0)
        s.width = paddedWidth;
    noteBase(s, number, modulus);
    const qint64 r = remainder(number, modulus);
    Result out;
    out.number = number;
    // Until a number is kept, last is negative, and the first one is only recorded.
    if (s.last < 0) {
        out.outcome = Outcome::First;
        s.last = r;
        remember(s, r);
        return out;
    }
    out.previous = printed(s, s.last);
    // Forward distance on the wheel: with modulus 128, last 126 and number 2, ((2 - 126) % 128 +
    // 128) % 128 = 4. Adding 128 undoes the negative remainder C++ gives.
    const qint64 ahead = modulus > 0 ? ((r - s.last) % modulus + modulus) % modulus : r - s.last;
    if (ahead == 1) {
        out.outcome = Outcome::Next;
        s.last = r;
    } else if (s.missing.remove(r)) {
        out.outcome = Outcome::LateArrival;
    } else if (ahead == 0) {
        out.outcome = Outcome::Repeat;
    } else if (ahead > 1 && (modulus <= 0 || ahead * 2 < modulus)) {
        out.outcome = Outcome::Gap;
        out.gapCount = ahead - 1;
        const qint64 from = s.last + 1;
        const qint64 to = s.last + ahead - 1;
        // A gap across the wrap is split: last 126, number 2 and modulus 128 add 127 and 0-1.
        if (modulus > 0 && to >= modulus) {
            if (from < modulus)
                s.missing.add(from, modulus - 1);
            s.missing.add(std::max<qint64>(0, from - modulus), to - modulus);
        } else {
            s.missing.add(from, to);
        }
        out.gapFirst = printed(s, remainder(from, modulus));
        out.gapLast = printed(s, remainder(to, modulus));
        s.last = r;
    } else if (s.recent.contains(r)) {
        out.outcome = Outcome::Repeat;
    } else {
        // Restart keeps the missing numbers but forgets the recent ones.
        out.outcome = Outcome::Restart;
        s.last = r;
        s.recent.clear();
    }
    remember(s, r);
    return out;
}

bool close(SequenceState& s, qint64 modulus, qint64 number) {
    // With a different modulus the state no longer compares, and nothing is changed.
    if (s.modulus != modulus)
        return false;
    noteBase(s, number, modulus);
    return s.missing.remove(remainder(number, modulus));
}

QString describeMissing(const SequenceState& s, int shown) {
    QStringList numbers;
    // Printed order: with numbers from 1, the remainder 0 is the highest.
    QList<qint64> values;
    // One more than shown is taken because remainder 0 may print as the modulus, the highest.
    // Example: modulus 999 counting from 1, missing {0, 5, 6}, shown 2 gives "5, 6 and 1 more".
    for (qint64 r : s.missing.first(shown + 1))
        values << printed(s, r);
    std::sort(values.begin(), values.end());
    for (qint64 v : values.mid(0, shown))
        numbers << printedText(s, v);
    const qint64 total = s.missing.count();
    if (total > shown)
        return numbers.join(QStringLiteral(", ")) + QStringLiteral(" and %1 more").arg(total - shown);
    return numbers.join(QStringLiteral(", "));
}

} // namespace SequenceTracker
