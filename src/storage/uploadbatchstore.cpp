/*
 * Tracks upload batches in CloudData_Table through two columns: Upload_Phase1 marks a row as
 * batched and Upload_Batch names its batch, while Record_Progress 0 or NULL keeps a row pending.
 * summary reports the queue, markBatch claims rows under a name, batchRecords reads them back, and
 * finishBatch or deleteBatch removes them; rows marked without a name are first named or unmarked.
 * finishBatch stores the reply, writes either the ledger counts (countAccepted) or the refused
 * rows' origins (keepRowOrigins), and deletes the rows, all in one transaction. Both helpers open
 * no transaction of their own and must read the batch before its DELETE. restoreBatch later reads
 * those origins back from Rejected_Rows when a refused batch is queued again.
 */
#include "storage/uploadbatchstore.h"

#include "storage/database.h"
#include "storage/ledgerstore.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

// NULL counts as 0, so a row stored without a progress value is pending.
const QString kPending = QStringLiteral("IFNULL(Record_Progress, 0) = 0");
// A row belongs to a batch once Upload_Phase1 is non-zero; NULL counts as unmarked.
const QString kMarked = QStringLiteral("IFNULL(Upload_Phase1, 0) <> 0");

// Record text as stored: Latin-1 text (one character per byte received), or
// the raw bytes when a row was stored as a blob.
QByteArray storedBytes(const QVariant& v) {
    // A blob column comes back as QByteArray and is returned as it is; any other value is text,
    // and toLatin1 maps each character back to one byte.
    if (v.metaType().id() == QMetaType::QByteArray)
        return v.toByteArray();
    return v.toString().toLatin1();
}

// Always returns false, so a caller can write `return q.exec() || failed(q, error);` to report the
// query's error in one expression; error may be null.
bool failed(QSqlQuery& q, QString* error) {
    if (error)
        *error = q.lastError().text();
    return false;
}

// The rows of a refused batch, as they were when it was set aside: each
// row's text, source and capture time, so that the batch put back counts
// under the source and day its rows came from.
const QString kRejectedRowsTable = QStringLiteral(
    "CREATE TABLE IF NOT EXISTS Rejected_Rows (Upload_Batch TEXT NOT NULL, Row_Position INTEGER "
    "NOT NULL, Record_RawData TEXT, Record_Source TEXT, Record_DateTime TEXT, PRIMARY KEY "
    "(Upload_Batch, Row_Position))");

// A record as the upload file holds it: without the blanks and control
// characters around it.
QByteArray fileForm(const QByteArray& raw) {
    // Bytes 0x00 to 0x20 are trimmed from both ends, and 0x7F and above stay; e.g. "  ABC\r\n"
    // becomes "ABC", and an all-blank record becomes empty.
    qsizetype begin = 0;
    qsizetype end = raw.size();
    while (begin < end && static_cast<unsigned char>(raw[begin]) <= 0x20)
        ++begin;
    while (end > begin && static_cast<unsigned char>(raw[end - 1]) <= 0x20)
        --end;
    return raw.mid(begin, end - begin);
}

// Runs `work` in one transaction; false (rolled back) when work or the commit fails.
template <class Fn> bool inTransaction(Database& db, QString* error, Fn&& work) {
    QSqlDatabase h = db.handle();
    // A failed start is reported with beginWrite's reason, and work never runs.
    if (QString why; !Database::beginWrite(h, &why)) {
        if (error)
            *error = why;
        return false;
    }
    // The commit is only tried when work succeeded. A message that work already put in *error is
    // kept, and only an empty one is filled from the handle. Either failure rolls back everything
    // work wrote.
    if (!work() || !h.commit()) {
        if (error && error->isEmpty())
            *error = h.lastError().text();
        h.rollback();
        return false;
    }
    return true;
}

// Selects Record_RawData under the given WHERE clause in rowid (insertion) order; an invalid bound
// value binds nothing, for clauses without a placeholder.
std::optional<QList<QByteArray>> records(Database& db, const QString& where, const QVariant& bound,
                                         QString* error) {
    QSqlQuery q(db.handle());
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT Record_RawData FROM CloudData_Table WHERE ") + where +
              QStringLiteral(" ORDER BY rowid"));
    if (bound.isValid())
        q.addBindValue(bound);
    if (!q.exec()) {
        failed(q, error);
        return std::nullopt;
    }
    QList<QByteArray> out;
    while (q.next())
        out << storedBytes(q.value(0));
    return out;
}

} // namespace

// Every aggregate runs over pending rows only. On an empty queue COUNT gives 0, IFNULL turns the
// NULL SUM into 0, and both MINs are NULL, which gives an invalid time and an empty name.
// openBatch is the smallest name by text comparison, so with two open batches only one is
// reported.
std::optional<UploadBatchStore::Summary> UploadBatchStore::summary(QString* error) {
    QSqlQuery q(m_db.handle());
    q.prepare(QStringLiteral("SELECT COUNT(*), "
                             "IFNULL(SUM(CASE WHEN IFNULL(Upload_Phase1, 0) = 0 THEN 1 ELSE 0 END), 0), "
                             "MIN(CASE WHEN IFNULL(Upload_Phase1, 0) = 0 THEN Record_DateTime END), "
                             "MIN(CASE WHEN IFNULL(Upload_Phase1, 0) <> 0 THEN Upload_Batch END) "
                             "FROM CloudData_Table WHERE ") +
              kPending);
    // An aggregate query returns one row, so next fails only together with an error.
    if (!q.exec() || !q.next()) {
        failed(q, error);
        return std::nullopt;
    }
    Summary s;
    s.pending = q.value(0).toInt();
    s.unbatched = q.value(1).toInt();
    s.oldestUnbatched = Database::fromStored(q.value(2));
    s.openBatch = q.value(3).toString();
    return s;
}

// Only rows that are both pending and unmarked are picked, lowest rowid first, so rows already in
// a batch never move. Example: with 250 such rows and limit 100, the first 100 get Upload_Phase1 1
// and the name, and 150 stay unbatched.
std::optional<int> UploadBatchStore::markBatch(const QString& name, int limit, QString* error) {
    int marked = 0;
    const bool ok = inTransaction(m_db, error, [&]() {
        QSqlQuery q(m_db.handle());
        q.prepare(
            QStringLiteral("UPDATE CloudData_Table SET Upload_Phase1 = 1, Upload_Batch = ? WHERE rowid IN "
                           "(SELECT rowid FROM CloudData_Table WHERE ") +
            kPending + QStringLiteral(" AND IFNULL(Upload_Phase1, 0) = 0 ORDER BY rowid LIMIT ?)"));
        q.addBindValue(name);
        q.addBindValue(limit);
        if (!q.exec())
            return failed(q, error);
        marked = q.numRowsAffected();
        return true;
    });
    if (!ok)
        return std::nullopt;
    return marked;
}

std::optional<QList<QByteArray>> UploadBatchStore::batchRecords(const QString& name, QString* error) {
    // Has no pending filter: every marked row carrying the name is returned.
    return records(m_db, kMarked + QStringLiteral(" AND Upload_Batch = ?"), name, error);
}

std::optional<QList<QByteArray>> UploadBatchStore::unnamedMarkedRecords(QString* error) {
    return records(m_db, kMarked + QStringLiteral(" AND IFNULL(Upload_Batch, '') = '' AND ") + kPending, {},
                   error);
}

// Uses the same filter as unnamedMarkedRecords, so it names the rows that call would read.
bool UploadBatchStore::nameUnnamedBatch(const QString& name, QString* error) {
    return inTransaction(m_db, error, [&]() {
        QSqlQuery q(m_db.handle());
        q.prepare(QStringLiteral("UPDATE CloudData_Table SET Upload_Batch = ? WHERE ") + kMarked +
                  QStringLiteral(" AND IFNULL(Upload_Batch, '') = '' AND ") + kPending);
        q.addBindValue(name);
        return q.exec() || failed(q, error);
    });
}

bool UploadBatchStore::clearUnnamedMarks(QString* error) {
    return inTransaction(m_db, error, [&]() {
        QSqlQuery q(m_db.handle());
        // With the mark cleared, these rows are unbatched again and the next markBatch can take
        // them.
        q.prepare(QStringLiteral("UPDATE CloudData_Table SET Upload_Phase1 = 0 WHERE ") + kMarked +
                  QStringLiteral(" AND IFNULL(Upload_Batch, '') = '' AND ") + kPending);
        return q.exec() || failed(q, error);
    });
}

bool UploadBatchStore::finishBatch(const QString& name, const PostResult& r, QString* replyError,
                                   QString* error) {
    return inTransaction(m_db, error, [&]() {
        QSqlQuery q(m_db.handle());
        q.prepare(QStringLiteral("INSERT INTO PostResults_Table (PostResult, ErrorMessage, FileSuccess, "
                                 "FileNamePass, RowsProcessed, FileSizeMsg, PostDateTime, PostDateTimeStr, "
                                 "PostAddress) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        // The bind order must match the column list above.
        for (const QVariant& v : {QVariant(r.reply), QVariant(r.errorMessage), QVariant(r.fileSuccess),
                                  QVariant(r.fileName), QVariant(r.rowsProcessed), QVariant(r.fileSize),
                                  Database::toStored(r.at), QVariant(r.atText), QVariant(r.address)})
            q.addBindValue(v);
        // A reply that cannot be stored is lost; the batch is answered all the same.
        if (!q.exec() && replyError)
            *replyError = q.lastError().text();
        // With an empty name only the reply row is written; nothing is counted or deleted.
        if (name.isEmpty())
            return true;
        // The helpers run before the DELETE because they read the batch's rows. Their failures
        // only extend *replyError (e.g. "x; ledger: y") and leave the transaction going.
        if (r.accepted) {
            QString countError;
            if (!countAccepted(name, r, &countError) && replyError)
                *replyError += (replyError->isEmpty() ? QString() : QStringLiteral("; ")) +
                               QStringLiteral("ledger: ") + countError;
        } else {
            QString keepError;
            if (!keepRowOrigins(name, &keepError) && replyError)
                *replyError += (replyError->isEmpty() ? QString() : QStringLiteral("; ")) +
                               QStringLiteral("sources of the refused rows: ") + keepError;
        }
        // The only step in this transaction whose failure rolls it back, which also undoes the
        // reply row and the counts.
        q.prepare(QStringLiteral("DELETE FROM CloudData_Table WHERE ") + kMarked +
                  QStringLiteral(" AND Upload_Batch = ?"));
        q.addBindValue(name);
        return q.exec() || failed(q, error);
    });
}

bool UploadBatchStore::countAccepted(const QString& name, const PostResult& r, QString* error) {
    QSqlDatabase h = m_db.handle();
    QSqlQuery q(h);
    q.setForwardOnly(true);
    // Groups the batch's rows by the first ten characters of their capture stamp and by source,
    // one ledger entry per group.
    q.prepare(QStringLiteral("SELECT substr(Record_DateTime, 1, 10), IFNULL(Record_Source, ''), COUNT(*) "
                             "FROM CloudData_Table WHERE ") +
              kMarked + QStringLiteral(" AND Upload_Batch = ? GROUP BY 1, 2"));
    q.addBindValue(name);
    if (!q.exec())
        return failed(q, error);
    struct Group {
        QDate day;
        QString source;
        qint64 rows;
    };
    QList<Group> groups;
    qint64 sent = 0;
    while (q.next()) {
        QDate day = QDate::fromString(q.value(0).toString(), Qt::ISODate);
        // A stamp that does not parse as an ISO date counts under the reply's date.
        if (!day.isValid())
            day = r.at.date();
        groups.append({day, RecordSources::name(RecordSources::fromName(q.value(1).toString())),
                       q.value(2).toLongLong()});
        sent += groups.last().rows;
    }
    // Releases the read before the ledger writes on the same handle.
    q.finish();
    if (sent == 0)
        return true; // counted when the rows were deleted before
    bool numeric = false;
    // Example: 120 rows sent in groups of 100 and 20. RowsProcessed " 120 " makes both groups
    // count fully in the fourth value. "90" puts 0 there and adds a SourceShortBatches entry of
    // 120 sent and 90 processed on the reply's date. "abc" adds that entry with 0 processed.
    const qint64 processed = r.rowsProcessed.trimmed().toLongLong(&numeric);
    const bool whole = numeric && processed >= sent;
    for (const Group& g : groups)
        if (!LedgerStore::AddWithin(h, g.day, g.source, {0, 0, g.rows, whole ? g.rows : 0}, {}, error))
            return false;
    if (whole)
        return true;
    return LedgerStore::AddWithin(h, r.at.date(), QLatin1String(LedgerStore::SourceShortBatches),
                                  {0, 0, sent, numeric && processed > 0 ? processed : 0}, {}, error);
}

// Runs inside finishBatch's transaction. It creates Rejected_Rows on first use, then replaces any
// earlier copy for this name, so a batch refused twice keeps only its latest rows, numbered from
// 1.
bool UploadBatchStore::keepRowOrigins(const QString& name, QString* error) {
    QSqlQuery q(m_db.handle());
    if (!q.exec(kRejectedRowsTable))
        return failed(q, error);
    q.prepare(QStringLiteral("DELETE FROM Rejected_Rows WHERE Upload_Batch = ?"));
    q.addBindValue(name);
    if (!q.exec())
        return failed(q, error);
    // In the order of the upload file.
    q.prepare(QStringLiteral("INSERT INTO Rejected_Rows (Upload_Batch, Row_Position, Record_RawData, "
                             "Record_Source, Record_DateTime) SELECT ?, ROW_NUMBER() OVER (ORDER BY "
                             "Record_DateTime, rowid), Record_RawData, Record_Source, Record_DateTime FROM "
                             "CloudData_Table WHERE ") +
              kMarked + QStringLiteral(" AND Upload_Batch = ?"));
    // The first placeholder fills the inserted Upload_Batch, the second the WHERE clause.
    q.addBindValue(name);
    q.addBindValue(name);
    return q.exec() || failed(q, error);
}

// Writes no reply, ledger count or Rejected_Rows entry, unlike finishBatch.
bool UploadBatchStore::deleteBatch(const QString& name, QString* error) {
    return inTransaction(m_db, error, [&]() {
        QSqlQuery q(m_db.handle());
        q.prepare(QStringLiteral("DELETE FROM CloudData_Table WHERE ") + kMarked +
                  QStringLiteral(" AND Upload_Batch = ?"));
        q.addBindValue(name);
        return q.exec() || failed(q, error);
    });
}

std::optional<int> UploadBatchStore::restoreBatch(const QString& name, const QList<QByteArray>& records,
                                                  const QDateTime& capturedAt, QString* error) {
    int added = 0;
    const bool ok = inTransaction(m_db, error, [&]() {
        QSqlQuery q(m_db.handle());
        // Any row with this name, marked or not, means the batch is back already: the transaction
        // commits with nothing changed and 0 is returned.
        q.prepare(QStringLiteral("SELECT COUNT(*) FROM CloudData_Table WHERE Upload_Batch = ?"));
        q.addBindValue(name);
        if (!q.exec() || !q.next())
            return failed(q, error);
        if (q.value(0).toInt() > 0)
            return true;
        q.finish();
        // Each record takes the source and capture time its row had when the
        // batch was set aside, matched in file order; a record without one
        // (a batch set aside by an earlier release) counts under no source.
        struct Origin {
            QByteArray text;
            QVariant source;
            QVariant capturedAt;
        };
        QList<Origin> origins;
        // The table may not exist yet when no batch has been refused.
        if (!q.exec(kRejectedRowsTable))
            return failed(q, error);
        q.prepare(QStringLiteral("SELECT Record_RawData, Record_Source, Record_DateTime FROM Rejected_Rows "
                                 "WHERE Upload_Batch = ? ORDER BY Row_Position"));
        q.addBindValue(name);
        if (!q.exec())
            return failed(q, error);
        while (q.next())
            origins.append({fileForm(storedBytes(q.value(0))), q.value(1), q.value(2)});
        q.finish();
        q.prepare(
            QStringLiteral("INSERT INTO CloudData_Table (Record_Progress, Record_RawData, Record_DateTime, "
                           "Upload_Phase1, Upload_Batch, Record_Source) VALUES (0, ?, ?, 1, ?, ?)"));
        // Matching only moves forward. With origins A, B, C and records A, C: A matches at 0, then
        // C is searched from 1, skips B and matches at 2. A record with no later match gets the
        // defaults and leaves next where it is.
        qsizetype next = 0;
        for (const QByteArray& record : records) {
            // The default stamp is capturedAt plus the record's 0-based position in milliseconds,
            // e.g. +2 ms for the third record.
            QVariant at = Database::toStored(capturedAt.addMSecs(added));
            // A null string variant stores NULL in Record_Source.
            QVariant source = QVariant(QMetaType(QMetaType::QString));
            for (qsizetype i = next; i < origins.size(); ++i) {
                if (origins.at(i).text != fileForm(record))
                    continue;
                // An origin with an empty stored time keeps the default stamp but still gives its
                // source.
                if (!origins.at(i).capturedAt.toString().isEmpty())
                    at = origins.at(i).capturedAt;
                source = origins.at(i).source;
                next = i + 1;
                break;
            }
            // Stored as Latin-1 text, one character per byte, which storedBytes reverses when
            // reading.
            q.addBindValue(QString::fromLatin1(record));
            q.addBindValue(at);
            q.addBindValue(name);
            q.addBindValue(source);
            if (!q.exec())
                return failed(q, error);
            ++added;
        }
        q.finish();
        // The origins are dropped in the same transaction, so any failure above keeps them for
        // another try.
        q.prepare(QStringLiteral("DELETE FROM Rejected_Rows WHERE Upload_Batch = ?"));
        q.addBindValue(name);
        return q.exec() || failed(q, error);
    });
    if (!ok)
        return std::nullopt;
    return added;
}
