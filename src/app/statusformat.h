#pragma once

#include "storage/ledgerstore.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// The published state of a collector (see StatusMonitor) in its three
// readings: JSON (status.json, `status --json`, /status), text for a person
// (`status`) and Prometheus text (/metrics).
namespace StatusFormat {
QJsonObject ledgerJson(const LedgerStore::Totals& totals, const QDate& since);
QString text(const QJsonObject& status);
// One line for a service manager: each source, the backlog, the warnings.
QString summary(const QJsonObject& status);
QByteArray prometheus(const QJsonObject& status);
} // namespace StatusFormat
