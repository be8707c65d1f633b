#pragma once

#include "storage/ledgerstore.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

// The published state of a collector (see StatusMonitor) in its three
// readings: JSON (status.json, `status --json`, /status), text for a person
// (`status`) and Prometheus text (/metrics).
namespace StatusFormat {
// A time as ISO 8601 with its UTC offset: "2026-12-14T22:05:00+01:00".
QString isoTime(const QDateTime& t);
QJsonObject ledgerJson(const LedgerStore::Totals& totals, const QDate& since);
QString text(const QJsonObject& status);
// One line for a service manager: each source, the backlog, the warnings.
QString summary(const QJsonObject& status);
QByteArray prometheus(const QJsonObject& status);
} // namespace StatusFormat
