/*
 * Imports the lines of a capture file as rows of one source, inside a single SQLite transaction,
 * leaving out lines the capture record already holds. run looks up how often each distinct line
 * has been captured with Completeness::CapturedCount, spends that count against the copies in the
 * file, and inserts only the rest into CloudData_Table. The same transaction then adds the
 * inserted count to the ledger and passes the inserted lines to LineAccounting as non-live lines,
 * which records their capture and closes gaps. It writes one audit entry per closed gap and one
 * for the import. A dry run computes the same counts, then rolls back.
 */
#include "storage/captureimport.h"

#include "core/clock.h"
#include "storage/audit.h"
#include "storage/completeness.h"
#include "storage/database.h"
#include "storage/ledgerstore.h"
#include "storage/rescuefile.h"

#include <QHash>
#include <QSqlError>
#include <QSqlQuery>

namespace CaptureImport {

namespace {
// Waits this long for a running collector's write to end.
constexpr int kBusyWaitMs = 15000;

// Copies the query's last error text into *error when a pointer is given and returns false, so
// callers can write return fail(q, error).
bool fail(const QSqlQuery& q, QString* error) {
    if (error)
        *error = q.lastError().text();
    return false;
}
} // namespace

// The text ends the import's audit entry, so it carries the counts of a finished or dry run.
QString Outcome::summary() const {
    return QStringLiteral("read %1, inserted %2, already captured %3, skipped %4")
        .arg(read)
        .arg(inserted)
        .arg(alreadyCaptured)
        .arg(skipped);
}

bool run(Database& db, const Clock& clock, RecordSource source, const QList<QByteArray>& lines,
         qint64 skipped, const QString& fileName, bool dryRun, Outcome& outcome, QString* error) {
    // read counts both the lines handed in and those the skip rules kept out: 10 lines with
    // skipped 3 gives read 13, skipped 3.
    outcome = {};
    outcome.read = lines.size() + skipped;
    outcome.skipped = skipped;
    if (!db.isOpen()) {
        if (error)
            *error = QStringLiteral("database not open");
        return false;
    }
    QSqlDatabase h = db.handle();
    QSqlQuery q(h);
    // The result is not checked; SQLite then waits up to 15 s on another connection's lock before
    // a statement fails as busy.
    q.exec(QStringLiteral("PRAGMA busy_timeout = %1").arg(kBusyWaitMs));
    // The write lock first, so that a running collector's rows and these
    // are never interleaved half-way: what is counted as captured is what
    // the database holds at that moment.
    if (!q.exec(dryRun ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE")))
        return fail(q, error);
    // Uses a fresh query on the same handle, so it can run whatever state q or the insert query is
    // in.
    auto rollback = [&h] {
        QSqlQuery r(h);
        r.exec(QStringLiteral("ROLLBACK"));
    };

    // Which lines are new: a text captured c times and found k times in the
    // file is inserted k - c times (never below 0).
    QHash<qint64, qint64> remaining;
    QList<QByteArray> inserts;
    for (const QByteArray& line : lines) {
        const qint64 hash = Completeness::lineHash(line);
        // Only the first copy of a hash asks the database; later copies spend the count kept in
        // remaining. With 2 captured and 3 copies in the file, the count goes 2→1→0, giving
        // alreadyCaptured 2, and the third copy is inserted. Lines whose hashes are equal are
        // treated as the same text.
        auto it = remaining.find(hash);
        if (it == remaining.end()) {
            qint64 count = 0;
            if (!Completeness::CapturedCount(h, source, hash, count, error)) {
                rollback();
                return false;
            }
            it = remaining.insert(hash, count);
        }
        if (*it > 0) {
            --*it;
            ++outcome.alreadyCaptured;
        } else {
            inserts << line;
        }
    }
    outcome.inserted = inserts.size();
    // inserted already holds what would be written; the rollback ends the deferred BEGIN without
    // any change.
    if (dryRun) {
        rollback();
        return true;
    }

    // One timestamp serves the rows, the ledger day and the capture record's day, so all three
    // agree.
    const QDateTime now = clock.now();
    bool ok = true;
    {
        QSqlQuery insert(h);
        ok = insert.prepare(QStringLiteral("INSERT INTO CloudData_Table (Record_Progress, Record_RawData, "
                                           "Record_DateTime, Record_Source) VALUES (?, ?, ?, ?)"));
        // The loop stops at the first failed insert; the rollback below undoes the rows already
        // inserted.
        for (qsizetype i = 0; ok && i < inserts.size(); ++i) {
            insert.bindValue(0, 0);
            insert.bindValue(1, QString::fromLatin1(inserts.at(i)));
            insert.bindValue(2, Database::toStored(now));
            insert.bindValue(3, RescueFile::storedSource(source));
            ok = insert.exec();
        }
        if (!ok)
            fail(insert, error);
    }
    // The ledger is only touched when something was inserted.
    if (ok && !inserts.isEmpty()) {
        LedgerStore::Counts counts;
        counts.captured = inserts.size();
        ok = LedgerStore::AddWithin(h, now.date(), RecordSources::name(source), counts, {}, error);
    }
    Completeness::LineAccounting accounting;
    Completeness::LineAccounting::Outcome accounted;
    if (ok) {
        QList<Completeness::LineAccounting::Line> accountLines;
        for (const QByteArray& line : inserts)
            accountLines << Completeness::LineAccounting::Line{line, now, source};
        // With live false, the lines only enter the capture record and close gaps, so importing
        // the same file again finds them all captured.
        ok = accounting.accountWithin(h, accountLines, false, accounted, error);
    }
    // Each closed gap's text goes to outcome.closed and into the audit log under its id; once ok
    // is false, no further entries are written.
    for (const auto& [id, text] : accounted.audits) {
        outcome.closed << text;
        ok = ok && InsertAuditEntry(db, clock, id, text, error);
    }
    // Written last, so its summary carries the final counts.
    ok = ok && InsertAuditEntry(db, clock, Completeness::AuditImport,
                                QStringLiteral("Capture imported as %1 records: %2: %3")
                                    .arg(RecordSources::name(source), fileName, outcome.summary()),
                                error);
    if (!ok) {
        rollback();
        return false;
    }
    // A failed COMMIT still leaves the transaction open, hence the rollback.
    if (!q.exec(QStringLiteral("COMMIT"))) {
        fail(q, error);
        rollback();
        return false;
    }
    return true;
}

} // namespace CaptureImport
