#pragma once

#include <QDate>
#include <QString>
#include <QStringList>

class Database;

// The batches the platform refused lie in TevrinParse/Rejected/yyyy/MM/dd/
// under the application folder, one upload file each. Once the cause is
// fixed (a wrong device identifier, a platform fault), they are put back into
// the upload queue under their own names and go out like any other batch.
namespace RejectedBatches {

struct Outcome {
    int batches = 0;       // batches put back into the queue
    int rows = 0;          // their rows
    int alreadyQueued = 0; // batches whose rows are in the queue already; their files left in place
    QStringList skipped;   // files left where they are, with the reason
    QStringList errors;    // files that could not be put back
};

// Puts back every batch set aside on or after `since` (every one when
// `since` is not valid). A batch is put back once: its rows go into the
// queue in one transaction, then its file leaves the rejected folder. A file
// whose batch has rows in the queue already, or whose name is in the archive
// of delivered files, is left alone.
Outcome putBack(Database& db, const QString& appFolder, const QDate& since);

// One line for a person: what was put back, what was not.
QString describe(const Outcome& outcome);

} // namespace RejectedBatches
