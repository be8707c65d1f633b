#include "storage/audit.h"

#include "app/clock.h"
#include "app/formats.h"
#include "app/logging.h"
#include "storage/database.h"

#include <QSqlError>
#include <QSqlQuery>

void ReportError(const QString& formName, const QString& message, const QString& operation) {
    // Never a dialog, never a failure; the texts name the form and the
    // operation, and a caught message never carries a secret of ours.
    qCWarning(lcErrorLog).noquote() << formName << "|" << message << "|" << operation;
}

bool AuditTrail::WriteAudit(int auditId, const QString& text) {
    if (!m_db.tableExists(QStringLiteral("Audit_Trail"))) {
        ReportError(QStringLiteral("frmMain"), QStringLiteral("table Audit_Trail is not available"),
                    QStringLiteral("WriteAudit(%1)").arg(auditId));
        return false;
    }
    QSqlQuery q(m_db.handle());
    q.prepare(QStringLiteral("INSERT INTO Audit_Trail (AuditID, AuditText, Entry_DateTime, Enrty_DateTimeStr) "
                             "VALUES (?, ?, ?, ?)"));
    q.addBindValue(auditId);
    q.addBindValue(text);
    q.addBindValue(Database::toStored(m_clock.now()));
    q.addBindValue(Formats::dayFirst(m_clock.now()));
    if (!q.exec()) {
        // The entry is lost; the caller goes on.
        ReportError(QStringLiteral("frmMain"), q.lastError().text(), QStringLiteral("WriteAudit(%1)").arg(auditId));
    }
    return true;
}
