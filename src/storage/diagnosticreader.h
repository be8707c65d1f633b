#pragma once

#include <QString>
#include <QStringList>

class Database;

// What a support bundle reads of the database, each as lines of text. A
// table that cannot be read gives one line that says why: a damaged
// database is described, never repaired.
namespace DiagnosticReader {

// Whether the catalogue of the file can be read at all.
bool readable(Database& db);
// SQLite's full integrity check ("ok" when the file is sound).
QStringList integrityCheck(Database& db);
// The newest audit entries, oldest first: "time | id | text".
QStringList auditTail(Database& db, int count);
// The newest post results, oldest first.
QStringList postResults(Database& db, int count);
// The call records the database holds, as CSV with a heading line.
QStringList callRecords(Database& db);
// Every table with its row count.
QStringList tableCounts(Database& db);

} // namespace DiagnosticReader
