#pragma once

#include "storage/recordsource.h"

#include <QByteArray>
#include <QList>
#include <QString>

class Clock;
class Database;

// Puts the lines of a capture file (a technician's terminal log, a buffer
// device's dump), already cut and past the skip rules, into the database as
// a source's rows, to be uploaded like live ones. A line the collector has
// captured already (its capture record: a hash per line text, day and
// source) is not inserted again: a file that holds a text k times inserts
// it as many times as it was captured fewer than k, so importing the same
// file again inserts nothing. The rows, their capture record, the ledger,
// the gaps they close and the audit entry go in one transaction.
namespace CaptureImport {
struct Outcome {
    qint64 read = 0;
    qint64 inserted = 0;
    qint64 alreadyCaptured = 0;
    qint64 skipped = 0;
    // Gaps closed, as audit texts.
    QStringList closed;

    // "read N, inserted N, already captured N, skipped N"
    QString summary() const;
};

// lines: the records of the file in order; skipped: the lines the skip
// rules kept out (counted in read). dryRun: nothing is written. fileName
// names the file in the audit entry.
bool run(Database& db, const Clock& clock, RecordSource source, const QList<QByteArray>& lines,
         qint64 skipped, const QString& fileName, bool dryRun, Outcome& outcome, QString* error);
} // namespace CaptureImport
