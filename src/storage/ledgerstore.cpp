/*
 * Keeps per-day, per-source counters in Ledger_Table and reads them back. Add wraps AddWithin in
 * its own write transaction, while AddWithin can also run inside a transaction the caller already
 * holds; it ensures the day and source row exists, adds the counts to it and moves its last-record
 * time forward. Read sums every source's rows from a given day on into Totals and then passes
 * those totals to Completeness. The remaining helpers each read one figure: a day's Taken count, a
 * source's latest record time, the backlog in CloudData_Table and the time of the last accepted
 * post.
 */
#include "storage/ledgerstore.h"

#include "storage/completeness.h"
#include "storage/database.h"

#include <QSqlError>
#include <QSqlQuery>

namespace LedgerStore {

namespace {
// Days are stored as text in this form so that comparing the strings orders them by date, which
// the ">=" in Read relies on.
const QString kDayFormat = QStringLiteral("yyyy-MM-dd");

// Always returns false, so callers can write "return fail(q, error)" or "ok || fail(q, error)".
bool fail(const QSqlQuery& q, QString* error) {
    if (error)
        *error = q.lastError().text();
    return false;
}
} // namespace

bool AddWithin(QSqlDatabase h, const QDate& day, const QString& source, const Counts& counts,
               const QDateTime& lastRecord, QString* error) {
    // With nothing to add and no time to record, this returns success without touching the table,
    // not even to create the row.
    if (counts.isEmpty() && !lastRecord.isValid())
        return true;
    QSqlQuery q(h);
    // INSERT OR IGNORE creates the row the first time a day and source pair is seen and does
    // nothing when the row already exists, so the UPDATE below always finds its row.
    bool ok = q.prepare(
        QStringLiteral("INSERT OR IGNORE INTO Ledger_Table (Ledger_Day, Ledger_Source) VALUES (?, ?)"));
    q.addBindValue(day.toString(kDayFormat));
    q.addBindValue(source);
    ok = ok && q.exec();
    if (ok) {
        // The counters are added, never replaced. The last-record time only moves forward, because
        // MAX keeps the later text and a null on either side counts as an empty string, so an
        // invalid lastRecord leaves the stored time as it is.
        ok = q.prepare(QStringLiteral(
            "UPDATE Ledger_Table SET Taken = Taken + ?, Captured = Captured + ?, Uploaded = Uploaded + ?, "
            "Confirmed = Confirmed + ?, Repeated = Repeated + ?, Unnumbered = Unnumbered + ?, "
            "Ledger_LastRecord = MAX(COALESCE(Ledger_LastRecord, ''), "
            "COALESCE(?, '')) WHERE Ledger_Day = ? AND Ledger_Source = ?"));
        q.addBindValue(counts.taken);
        q.addBindValue(counts.captured);
        q.addBindValue(counts.uploaded);
        q.addBindValue(counts.confirmed);
        q.addBindValue(counts.repeated);
        q.addBindValue(counts.unnumbered);
        q.addBindValue(Database::toStored(lastRecord));
        q.addBindValue(day.toString(kDayFormat));
        q.addBindValue(source);
        ok = ok && q.exec();
    }
    // q is reused for both statements, so the error text comes from whichever one failed.
    return ok || fail(q, error);
}

bool Add(Database& db, const QDate& day, const QString& source, const Counts& counts,
         const QDateTime& lastRecord, QString* error) {
    // The same empty check as in AddWithin, so an empty add never opens a transaction.
    if (counts.isEmpty() && !lastRecord.isValid())
        return true;
    QSqlDatabase h = db.handle();
    QString why;
    if (!db.isOpen() || !Database::beginWrite(h, &why)) {
        if (error)
            *error = db.isOpen() ? why : QStringLiteral("database not open");
        return false;
    }
    if (!AddWithin(h, day, source, counts, lastRecord, error)) {
        h.rollback();
        return false;
    }
    if (!h.commit()) {
        if (error)
            *error = h.lastError().text();
        h.rollback();
        return false;
    }
    return true;
}

bool Read(Database& db, const QDate& since, Totals& totals, QString* error) {
    // Totals are reset first, so a failed read never leaves figures from an earlier call.
    totals = {};
    QSqlQuery q(db.handle());
    if (!q.prepare(QStringLiteral("SELECT Ledger_Source, SUM(Captured), SUM(Uploaded), SUM(Confirmed), "
                                  "SUM(Repeated), SUM(Unnumbered) FROM Ledger_Table WHERE Ledger_Day >= ? "
                                  "GROUP BY Ledger_Source")))
        return fail(q, error);
    q.addBindValue(since.toString(kDayFormat));
    if (!q.exec())
        return fail(q, error);
    while (q.next()) {
        const QString source = q.value(0).toString();
        Figures f;
        f.captured = q.value(1).toLongLong();
        f.uploaded = q.value(2).toLongLong();
        f.confirmed = q.value(3).toLongLong();
        f.repeated = q.value(4).toLongLong();
        f.unnumbered = q.value(5).toLongLong();
        // Device and PABX rows keep all five sums, while short-batch rows keep only uploaded and
        // confirmed, counted as rows sent and processed.
        if (source == QLatin1String(SourceDevice)) {
            totals.device += f;
        } else if (source == QLatin1String(SourcePabx)) {
            totals.pabx += f;
        } else if (source == QLatin1String(SourceShortBatches)) {
            totals.shortRowsSent += f.uploaded;
            totals.shortRowsProcessed += f.confirmed;
        } else {
            // "unknown", and the per-batch upload counts of earlier releases.
            totals.unknown += f;
        }
    }
    // Completeness adds its own figures to the same totals, and its result becomes the result of
    // Read.
    return Completeness::ReadCompleteness(db, since, totals, error);
}

qint64 TakenOn(Database& db, const QDate& day, const QString& source) {
    QSqlQuery q(db.handle());
    q.prepare(QStringLiteral("SELECT Taken FROM Ledger_Table WHERE Ledger_Day = ? AND Ledger_Source = ?"));
    q.addBindValue(day.toString(kDayFormat));
    q.addBindValue(source);
    // Returns 0 both when the row is missing and when the query fails, so a zero cannot tell the
    // two apart.
    return q.exec() && q.next() ? q.value(0).toLongLong() : 0;
}

QDateTime LastRecord(Database& db, const QString& source) {
    QSqlQuery q(db.handle());
    // Empty strings, which the COALESCE in AddWithin can store, are skipped so that MAX picks a
    // real time.
    q.prepare(QStringLiteral("SELECT MAX(Ledger_LastRecord) FROM Ledger_Table WHERE Ledger_Source = ? AND "
                             "Ledger_LastRecord <> ''"));
    q.addBindValue(source);
    return q.exec() && q.next() ? Database::fromStored(q.value(0)) : QDateTime();
}

bool Pending(Database& db, qint64& rows, QDateTime& oldest, QString* error) {
    QSqlQuery q(db.handle());
    // One query gives both the number of rows waiting in CloudData_Table and the oldest
    // Record_DateTime among them.
    if (!q.exec(QStringLiteral("SELECT COUNT(*), MIN(Record_DateTime) FROM CloudData_Table")) || !q.next())
        return fail(q, error);
    rows = q.value(0).toLongLong();
    oldest = Database::fromStored(q.value(1));
    return true;
}

QDateTime LastAcceptedPost(Database& db) {
    QSqlQuery q(db.handle());
    // Takes the post with the highest PostID whose FileSuccess holds the text 'True'; when there
    // is no such post or the query fails, an invalid QDateTime is returned.
    if (!q.exec(QStringLiteral("SELECT PostDateTime FROM PostResults_Table WHERE FileSuccess = 'True' "
                               "ORDER BY PostID DESC LIMIT 1")) ||
        !q.next())
        return {};
    return Database::fromStored(q.value(0));
}

} // namespace LedgerStore
