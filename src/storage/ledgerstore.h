#pragma once

#include "storage/recordsource.h"

#include <QDate>
#include <QDateTime>
#include <QMap>
#include <QSqlDatabase>
#include <QString>

class Database;

// The completeness ledger, kept in Ledger_Table: one row per day and source
// with four counters.
//   Taken      records the source's link took that day (whether or not they
//              were stored for upload); kept by the status monitor.
//   Captured   rows stored for upload, counted in the transaction that
//              writes them (CallRecordStore, RescueFile).
//   Uploaded   of the rows captured that day, those in batches the platform
//              accepted, counted in the transaction that deletes them
//              (UploadBatchStore::finishBatch), so a batch is counted once
//              whatever happens around it.
//   Confirmed  of those, the rows of batches whose RowsProcessed covered
//              every row sent. RowsProcessed is one figure per batch: when it
//              falls short, no row of that batch counts as confirmed, and
//              the batch's rows sent and RowsProcessed go to the pseudo-source
//              "short" (Uploaded and Confirmed) on the day of the answer.
//   Repeated   lines of a numbered source whose number was taken before, and
//   Unnumbered lines that did not match its record pattern (both counted
//              with the rows, see storage/completeness.h).
// Rows stored before they knew their source count under "unknown"; so do
// the per-batch upload counts ("uploads") of earlier releases.
//
// Also the read-only summaries that the status report takes from the database.
namespace LedgerStore {
inline constexpr const char* SourceDevice = RecordSources::Device;
inline constexpr const char* SourcePabx = RecordSources::Pabx;
inline constexpr const char* SourceUnknown = RecordSources::Unknown;
inline constexpr const char* SourceShortBatches = "short";
// Earlier releases counted uploads per batch under this name.
inline constexpr const char* SourceLegacyUploads = "uploads";

struct Counts {
    qint64 taken = 0;
    qint64 captured = 0;
    qint64 uploaded = 0;
    qint64 confirmed = 0;
    // Numbered sources: reprinted lines, and lines without a number.
    qint64 repeated = 0;
    qint64 unnumbered = 0;
    bool isEmpty() const {
        return taken == 0 && captured == 0 && uploaded == 0 && confirmed == 0 && repeated == 0 &&
               unnumbered == 0;
    }
};

// Adds to the counters of (day, source) in the transaction the caller holds
// open on h; lastRecord (when valid) becomes the row's latest record time if
// it is later.
bool AddWithin(QSqlDatabase h, const QDate& day, const QString& source, const Counts& counts,
               const QDateTime& lastRecord, QString* error);
// The same in a transaction of its own.
bool Add(Database& db, const QDate& day, const QString& source, const Counts& counts,
         const QDateTime& lastRecord, QString* error);

struct Figures {
    qint64 captured = 0;
    qint64 uploaded = 0;
    qint64 confirmed = 0;
    // Completeness against the source's own numbering: numbers not received
    // (now, whatever the day), lines whose number came before, lines without
    // a number, and lines a skip rule kept out.
    qint64 missing = 0;
    qint64 repeated = 0;
    qint64 unnumbered = 0;
    qint64 skipped = 0;
    // For figures of several sources together: the sum of their outstanding
    // rows (-1: one source's figures).
    qint64 outstandingOfSources = -1;
    // Captured but not confirmed by the platform; never below zero. Of
    // several sources, the sum of theirs, so that every figure of "all
    // sources" is the sum of the sources' figures.
    qint64 outstanding() const {
        if (outstandingOfSources >= 0)
            return outstandingOfSources;
        return captured > confirmed ? captured - confirmed : 0;
    }
    Figures& operator+=(const Figures& o) {
        captured += o.captured;
        uploaded += o.uploaded;
        confirmed += o.confirmed;
        missing += o.missing;
        repeated += o.repeated;
        unnumbered += o.unnumbered;
        skipped += o.skipped;
        return *this;
    }
};
struct Totals {
    Figures device;
    Figures pabx;
    Figures unknown;
    // Accepted batches whose RowsProcessed fell short of the rows sent: the
    // rows sent and the platform's RowsProcessed, summed.
    qint64 shortRowsSent = 0;
    qint64 shortRowsProcessed = 0;
    // Lines kept out by each skip rule (the rule's text), per source.
    QMap<QString, qint64> deviceSkippedBy;
    QMap<QString, qint64> pabxSkippedBy;
    Figures all() const {
        Figures f = device;
        f += pabx;
        f += unknown;
        f.outstandingOfSources = device.outstanding() + pabx.outstanding() + unknown.outstanding();
        return f;
    }
};
// Sums of every day from since on.
bool Read(Database& db, const QDate& since, Totals& totals, QString* error);
// Records the source's link took on day.
qint64 TakenOn(Database& db, const QDate& day, const QString& source);
// The time of the latest record taken from the source; invalid if none.
QDateTime LastRecord(Database& db, const QString& source);

// Rows waiting for upload and the capture time of the oldest.
bool Pending(Database& db, qint64& rows, QDateTime& oldest, QString* error);
// The time of the last post result the platform accepted (FileSuccess True);
// invalid when there is none.
QDateTime LastAcceptedPost(Database& db);
} // namespace LedgerStore
