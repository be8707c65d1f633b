#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>

class Database;

// The upload batches in CloudData_Table. A batch is the set of rows marked
// Upload_Phase1 together under one upload file name (Upload_Batch): the name
// is drawn once, when the rows are marked, and stays with them until the
// platform has answered for the batch, so a repeat after a failure, a stop or
// a crash posts the same rows under the same name. A row is marked at most
// once, so no row is ever in two batches.
class UploadBatchStore {
public:
    struct Summary {
        int pending = 0;           // rows not yet delivered (Record_Progress false), batch or not
        int unbatched = 0;         // of those, rows in no batch
        QDateTime oldestUnbatched; // capture time of the oldest row in no batch
        QString openBatch;         // name of the batch waiting for the platform, or empty
    };

    // What the platform answered for a batch: one PostResults_Table row.
    struct PostResult {
        QString reply;
        QString errorMessage;
        QString fileSuccess;
        QString fileName;
        QString rowsProcessed;
        QString fileSize;
        QDateTime at;
        QString atText;
        // The address that answered (credentials masked).
        QString address;
        // The platform took the batch (FileSuccess True, no error message).
        bool accepted = false;
    };

    explicit UploadBatchStore(Database& db) : m_db(db) {}

    // Counts the rows waiting for upload.
    std::optional<Summary> summary(QString* error);
    // Marks at most `limit` of the oldest rows that are in no batch as the
    // batch `name`, in one transaction. Returns the number of rows marked.
    std::optional<int> markBatch(const QString& name, int limit, QString* error);
    // The texts of the batch's rows in capture order, as stored (bytes).
    std::optional<QList<QByteArray>> batchRecords(const QString& name, QString* error);
    // Rows marked without a name (a batch left by an older release of the
    // program), in capture order. Such a batch is either given the name of
    // its upload file (nameUnnamedBatch) or dissolved (clearUnnamedMarks):
    // its rows are then pending again.
    std::optional<QList<QByteArray>> unnamedMarkedRecords(QString* error);
    bool nameUnnamedBatch(const QString& name, QString* error);
    bool clearUnnamedMarks(QString* error);
    // The platform answered for the batch: stores its reply, counts an
    // accepted batch's rows in the completeness ledger (per source and capture
    // day: uploaded, and confirmed when RowsProcessed covers every row sent)
    // and deletes the batch's rows, in one transaction; the rows counted are
    // the rows deleted, so a batch answered again after a restart is counted
    // once. A refused batch's rows leave their sources and capture times
    // behind for the day the batch is put back (restoreBatch). A reply row, a
    // count or a source that cannot be written is reported in *replyError and
    // does not keep the rows from being deleted.
    bool finishBatch(const QString& name, const PostResult& result, QString* replyError, QString* error);
    // Deletes the rows of the batch (nothing when it has none left).
    bool deleteBatch(const QString& name, QString* error);
    // Puts a batch the platform refused back into the queue under its own
    // name: its records, in order, as rows marked for that batch, in one
    // transaction. Each row gets the source and capture time it had when the
    // batch was refused, so that the ledger counts it where it was captured;
    // a record with none kept (refused under an earlier release) is captured
    // at `capturedAt` (a millisecond apart, in order) from no known source.
    // Returns the rows added: 0 when rows of that batch are in the table
    // already (it was put back before), nothing on an error.
    std::optional<int> restoreBatch(const QString& name, const QList<QByteArray>& records,
                                    const QDateTime& capturedAt, QString* error);

private:
    bool countAccepted(const QString& name, const PostResult& result, QString* error);
    // A refused batch: its rows' texts, sources and capture times are kept
    // (Rejected_Rows) for the day it is put back.
    bool keepRowOrigins(const QString& name, QString* error);

    Database& m_db;
};
