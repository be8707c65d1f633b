#pragma once

#include <QDate>
#include <QString>
#include <QStringList>

class Database;

// How many days of what the collector keeps for looking back are kept: the
// archive of delivered upload files, the audit trail and the platform's
// replies (post results). 0 keeps everything.
struct RetentionLimits {
    static constexpr int DefaultArchiveDays = 400;
    static constexpr int DefaultAuditDays = 400;
    static constexpr int DefaultPostResultDays = 90;
    int archiveDays = DefaultArchiveDays;
    int auditDays = DefaultAuditDays;
    int postResultDays = DefaultPostResultDays;
};

// What one pruning removed and kept.
struct RetentionOutcome {
    int archiveFiles = 0;   // upload files removed from the archive
    int archiveFolders = 0; // dated folders removed once empty
    int auditRows = 0;
    int postResultRows = 0;
    // Archive files past the limit that stay: their batch still waits in the
    // queue, or a copy of them is set aside in the rejected folder.
    int keptFiles = 0;
    QStringList errors;

    bool removedAnything() const { return archiveFiles + archiveFolders + auditRows + postResultRows > 0; }
};

namespace Retention {

// Removes what is older than its limit on today: audit trail rows and post
// result rows stamped before the first day kept, and the upload files of
// archive day folders (archiveRoot/yyyy/MM/dd/) dated before it, with the
// folders they leave empty. Only those dated folders are looked at: the
// rejected folder (archiveRoot/Rejected/) and anything else under the root
// are never touched. An archive file whose batch still has rows in the queue
// (not yet taken by the platform, or not yet deleted after its answer) is
// kept, and so is one whose name is also in the rejected folder (the archive
// copy tells a later resend that this batch went out already). When the
// queue cannot be read, the archive is left as it is.
RetentionOutcome prune(Database& db, const QString& archiveRoot, const RetentionLimits& limits,
                       const QDate& today);

// The first day kept under a limit of days (invalid for 0: everything).
QDate firstDayKept(const QDate& today, int days);

} // namespace Retention
