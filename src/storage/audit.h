#pragma once

#include "core/logging.h"

#include <QString>

class Clock;
class Database;

// Inserts one audit trail row stamped with the clock's time, inside whatever
// transaction is open on db. False with *error when the row was not written.
bool InsertAuditEntry(Database& db, const Clock& clock, int auditId, const QString& text, QString* error);

// The audit trail: a lasting, numbered record of notable events.
class AuditTrail {
public:
    AuditTrail(Database& db, const Clock& clock) : m_db(db), m_clock(clock) {}

    // Appends one entry. Returns false when the table could not be reached
    // (the failure is reported to the error log); the caller goes on.
    bool WriteAudit(int auditId, const QString& text);

private:
    Database& m_db;
    const Clock& m_clock;
};
