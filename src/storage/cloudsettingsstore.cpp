/*
 * Saves the cloud settings into the first row of System_Table within one write transaction. An
 * UPDATE comes first; if it reaches no row, an INSERT follows. Any failure, including a commit
 * failure, is rolled back and reported through *error.
 */
#include "storage/cloudsettingsstore.h"

#include "storage/database.h"

#include <QSqlError>
#include <QSqlQuery>

namespace ConfigStore {

namespace {
// Binds in the column order of the ? placeholders, which both statements share; the flag is stored
// as 1 or 0.
void bindValues(QSqlQuery& q, const CloudSettings& cloud) {
    q.addBindValue(cloud.Tevrin_Cloud ? 1 : 0);
    q.addBindValue(cloud.Cloud_DeviceID);
    q.addBindValue(cloud.Cloud_Path);
    q.addBindValue(cloud.Post_Interval);
}
} // namespace

bool SaveCloudSettings(Database& db, const CloudSettings& cloud, QString* error) {
    auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    if (!db.isOpen())
        return fail(QStringLiteral("the database is not open"));
    QSqlDatabase h = db.handle();
    // The transaction begun here must end in the commit or the rollback below on every path.
    if (QString why; !Database::beginWrite(h, &why))
        return fail(why);
    QString problem;
    {
        QSqlQuery q(h);
        q.prepare(
            QStringLiteral("UPDATE System_Table SET Tevrin_Cloud = ?, Cloud_DeviceID = ?, Cloud_Path = ?, "
                           "Post_Interval = ? WHERE rowid = (SELECT MIN(rowid) FROM System_Table)"));
        bindValues(q, cloud);
        bool ok = q.exec();
        // No row affected means the table is empty, so the same values are inserted instead.
        if (ok && q.numRowsAffected() == 0) {
            q.prepare(QStringLiteral("INSERT INTO System_Table (Tevrin_Cloud, Cloud_DeviceID, Cloud_Path, "
                                     "Post_Interval) VALUES (?, ?, ?, ?)"));
            bindValues(q, cloud);
            ok = q.exec();
            if (ok && q.numRowsAffected() != 1)
                problem = QStringLiteral("no row of System_Table was written");
        }
        if (!ok)
            problem = q.lastError().text();
    }
    // Commits only when nothing failed; otherwise the problem text decides the rollback.
    if (problem.isEmpty() && !h.commit())
        problem = h.lastError().text();
    if (!problem.isEmpty()) {
        h.rollback();
        return fail(problem);
    }
    return true;
}

} // namespace ConfigStore
