#pragma once

#include <QDateTime>
#include <QString>

// Date and time texts of the collector. Day and month names follow the
// machine's language settings.
namespace Formats {
// "DDD, DD MMM YYYY HH:MM:SS" of the audit texts.
QString auditText(const QDateTime& dt);
// "dd ddd mmm yyyy hh:mm:ss": Enrty_DateTimeStr and the last-upload label.
QString dayFirst(const QDateTime& dt);
// "ddd dd mmm yyyy hh:mm:ss": PostDateTimeStr.
QString weekdayFirst(const QDateTime& dt);
// "ddd dd mmmm yyyy hh:mm:ss": the restructure log.
QString restructureLog(const QDateTime& dt);
// "dd/mm/yyyy HH:mm:ss am/pm": the clock panel.
QString clockPanel(const QDateTime& dt);

// The text without its leading and trailing spaces and control characters.
QString trimControls(const QString& text);
} // namespace Formats
