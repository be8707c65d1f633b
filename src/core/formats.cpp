/*
 * Formats date-times as text with fixed patterns. Most patterns take day and month names from the
 * default QLocale; clockPanel builds a 12-hour clock reading, and trimControls strips blanks and
 * controls from both ends of a string.
 */
#include "core/formats.h"

#include <QLocale>

namespace Formats {

// Day and month names follow the default locale: the machine's language
// unless the program (or a test) chose another.

QString auditText(const QDateTime& dt) {
    return QLocale().toString(dt, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss"));
}

QString dayFirst(const QDateTime& dt) {
    return QLocale().toString(dt, QStringLiteral("dd ddd MMM yyyy HH:mm:ss"));
}

QString weekdayFirst(const QDateTime& dt) {
    return QLocale().toString(dt, QStringLiteral("ddd dd MMM yyyy HH:mm:ss"));
}

QString restructureLog(const QDateTime& dt) {
    return QLocale().toString(dt, QStringLiteral("ddd dd MMMM yyyy HH:mm:ss"));
}

QString clockPanel(const QDateTime& dt) {
    const int hour = dt.time().hour();
    // Gives 12 for midnight and noon: hour 0 becomes 12 am, 12 becomes 12 pm, and 13 becomes 01
    // pm.
    const int hour12 = hour % 12 == 0 ? 12 : hour % 12;
    return dt.toString(QStringLiteral("dd/MM/yyyy ")) +
           QStringLiteral("%1").arg(hour12, 2, 10, QLatin1Char('0')) +
           dt.toString(QStringLiteral(":mm:ss ")) + (hour < 12 ? QStringLiteral("am") : QStringLiteral("pm"));
}

QString trimControls(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Applies the same rule as TrimRecord, but to UTF-16 units: any unit up to 0x20 at either end
    // is removed.
    while (begin < end && text.at(begin).unicode() <= 0x20)
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= 0x20)
        --end;
    return text.mid(begin, end - begin);
}

} // namespace Formats
