/*
 * Compiles a source's record pattern once and takes the record number, its zero padding and an
 * optional stamp from each line. The constructor marks the pattern active only when it is
 * non-empty and problem() finds nothing. match() returns an unnumbered Match when the pattern is
 * inactive or any step fails. readStamp() fills a missing year or day from the arrival time.
 */
#include "core/recordpattern.h"

namespace {
const QString kSeq = QStringLiteral("seq");
const QString kStamp = QStringLiteral("stamp");
} // namespace

QString RecordPattern::problem(const QString& pattern) {
    if (pattern.isEmpty())
        return {};
    const QRegularExpression re(pattern);
    if (!re.isValid())
        return QStringLiteral("the pattern does not compile: %1 (at character %2)")
            .arg(re.errorString())
            .arg(re.patternErrorOffset());
    // A pattern with only a "stamp" group, or with no named group, is refused.
    if (!re.namedCaptureGroups().contains(kSeq))
        return QStringLiteral("the pattern needs a named group (?<seq>...) around the record number");
    return {};
}

QString RecordPattern::stampFormatProblem(const QString& format) {
    if (format.isEmpty())
        return {};
    // A format that cannot show a time of day says nothing about the clock.
    if (!format.contains(QLatin1Char('H')) && !format.contains(QLatin1Char('h')))
        return QStringLiteral("the stamp format needs the hour (H or HH), e.g. dd/MM/yy HH:mm");
    return {};
}

RecordPattern::RecordPattern(const RecordPatternSettings& settings)
    : m_settings(settings), m_expression(settings.pattern) {
    m_active = settings.enabled() && problem(settings.pattern).isEmpty();
    if (m_active) {
        m_expression.optimize();
        // A stamp is read only when the pattern has the group and a format is set.
        m_hasStamp = m_expression.namedCaptureGroups().contains(kStamp) && !settings.stampFormat.isEmpty();
    }
}

RecordPattern::Match RecordPattern::match(const QByteArray& line, const QDateTime& arrival) const {
    Match out;
    if (!m_active)
        return out;
    // fromLatin1 turns each byte into one character, so any line can be matched.
    const QRegularExpressionMatch m = m_expression.match(QString::fromLatin1(line));
    if (!m.hasMatch())
        return out;
    bool ok = false;
    const QString digits = m.captured(kSeq).trimmed();
    // Base 10 after trimming: " 42 " reads as 42, while "4a" or an empty capture leaves the line
    // unnumbered.
    const qint64 number = digits.toLongLong(&ok, 10);
    if (!ok || number < 0)
        return out;
    out.numbered = true;
    out.number = number;
    // "007" gives width 3; a lone "0" is not treated as padded.
    if (digits.size() > 1 && digits.startsWith(QLatin1Char('0')))
        out.paddedWidth = int(digits.size());
    if (m_hasStamp)
        out.stamp = readStamp(m.captured(kStamp).trimmed(), m_settings.stampFormat, arrival);
    return out;
}

QDateTime RecordPattern::readStamp(const QString& text, const QString& format, const QDateTime& arrival) {
    if (text.isEmpty() || format.isEmpty())
        return {};
    QDateTime t = QDateTime::fromString(text, format);
    if (!t.isValid())
        return {};
    const bool hasYear = format.contains(QLatin1Char('y'));
    const bool hasDay = format.contains(QLatin1Char('d'));
    QDate date = t.date();
    // Qt reads a two-digit year as 19xx, so "15" becomes 1915 and then 2015.
    if (hasYear && !format.contains(QStringLiteral("yyyy")) && date.year() < 2000)
        date = date.addYears(100);
    if (!hasDay && arrival.isValid()) {
        // A time of day alone: the day of arrival, or the one before or after,
        // whichever is nearest.
        QDateTime best;
        // Example: arrival on 2 March at 00:05 with stamp 23:58 gives 1 March 23:58, seven minutes
        // earlier. On a tie, the candidate earlier in the list stays.
        for (int days : {0, -1, 1}) {
            const QDateTime c(arrival.date().addDays(days), t.time());
            if (!best.isValid() || qAbs(c.secsTo(arrival)) < qAbs(best.secsTo(arrival)))
                best = c;
        }
        return best;
    }
    if (!hasYear && arrival.isValid()) {
        QDateTime best;
        for (int years : {0, -1, 1}) {
            const QDate d(arrival.date().year() + years, date.month(), date.day());
            // 29 February is skipped for years that lack it.
            if (!d.isValid())
                continue;
            const QDateTime c(d, t.time());
            if (!best.isValid() || qAbs(c.secsTo(arrival)) < qAbs(best.secsTo(arrival)))
                best = c;
        }
        return best;
    }
    return QDateTime(date, t.time());
}
