/*
 * Writes audit trail rows with SQL: InsertAuditEntry binds the entry and the clock's time and
 * inserts it on the caller's connection, and AuditTrail::WriteAudit first checks that the table
 * exists and reports any failure through ReportError.
 */
#include "storage/audit.h"

#include "core/clock.h"
#include "core/formats.h"
#include "core/logging.h"
#include "storage/database.h"

#include <QSqlError>
#include <QSqlQuery>

bool InsertAuditEntry(Database& db, const Clock& clock, int auditId, const QString& text, QString* error) {
    QSqlQuery q(db.handle());
    const QDateTime now = clock.now();
    // When prepare fails the binds still run harmlessly, exec is skipped by the short-circuit, and
    // the error comes from lastError.
    const bool ok = q.prepare(QStringLiteral("INSERT INTO Audit_Trail (AuditID, AuditText, Entry_DateTime, "
                                             "Enrty_DateTimeStr) VALUES (?, ?, ?, ?)"));
    q.addBindValue(auditId);
    q.addBindValue(text);
    // The same moment is stored twice: in the database's stored form and as day-first text.
    q.addBindValue(Database::toStored(now));
    q.addBindValue(Formats::dayFirst(now));
    if (ok && q.exec())
        return true;
    if (error)
        *error = q.lastError().text();
    return false;
}

bool AuditTrail::WriteAudit(int auditId, const QString& text) {
    // Only a missing table gives false; an insert that fails is reported but still returns true.
    if (!m_db.tableExists(QStringLiteral("Audit_Trail"))) {
        ReportError(QStringLiteral("frmMain"), QStringLiteral("table Audit_Trail is not available"),
                    QStringLiteral("WriteAudit(%1)").arg(auditId));
        return false;
    }
    QString error;
    if (!InsertAuditEntry(m_db, m_clock, auditId, text, &error)) {
        // The entry is lost; the caller goes on.
        ReportError(QStringLiteral("frmMain"), error, QStringLiteral("WriteAudit(%1)").arg(auditId));
    }
    return true;
}
