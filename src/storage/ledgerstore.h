#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

class Database;

// The completeness ledger: per day and source, how many call records were
// captured, and per day how many were uploaded in accepted batches and how
// many of those the platform confirmed (its RowsProcessed). Kept in
// Ledger_Table, one row per day and source. Also the read-only summaries that
// the status report takes from the database.
namespace LedgerStore {
inline constexpr const char* SourceDevice = "device";
inline constexpr const char* SourcePabx = "pabx";
// Uploads are counted per batch, whatever source its rows came from.
inline constexpr const char* SourceUploads = "uploads";

// Adds to the counters of (day, source), in one transaction; lastRecord
// (when valid) becomes the row's latest record time if it is later.
bool Add(Database& db, const QDate& day, const QString& source, qint64 captured, qint64 uploaded,
         qint64 confirmed, const QDateTime& lastRecord, QString* error);

struct Totals {
    qint64 deviceCaptured = 0;
    qint64 pabxCaptured = 0;
    qint64 uploaded = 0;
    qint64 confirmed = 0;
    qint64 captured() const { return deviceCaptured + pabxCaptured; }
    // Captured but not confirmed by the platform.
    qint64 outstanding() const { return captured() > confirmed ? captured() - confirmed : 0; }
};
// Sums of every day from since on.
bool Read(Database& db, const QDate& since, Totals& totals, QString* error);
// Records captured on day from one source.
qint64 CapturedOn(Database& db, const QDate& day, const QString& source);
// The time of the latest record captured from the source; invalid if none.
QDateTime LastRecord(Database& db, const QString& source);

// Rows waiting for upload and the capture time of the oldest.
bool Pending(Database& db, qint64& rows, QDateTime& oldest, QString* error);
// The time of the last post result the platform accepted (FileSuccess True);
// invalid when there is none.
QDateTime LastAcceptedPost(Database& db);
} // namespace LedgerStore
