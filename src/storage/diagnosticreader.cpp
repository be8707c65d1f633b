#include "storage/diagnosticreader.h"

#include "storage/database.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

namespace DiagnosticReader {

namespace {
QString oneLine(QString text) {
    // "\r\n" is replaced first, so a Windows line break gives one separator, not two.
    text.replace(QLatin1String("\r\n"), QLatin1String(" | "));
    text.replace(QLatin1Char('\n'), QLatin1String(" | "));
    text.replace(QLatin1Char('\r'), QLatin1String(" | "));
    return text;
}

// Runs a fixed statement; each row's fields joined by sep.
QStringList rows(Database& db, const QString& sql, const QString& sep, bool reverse) {
    QSqlQuery q(db.handle());
    // Rows are read once, front to back, so Qt need not keep earlier rows.
    q.setForwardOnly(true);
    if (!q.exec(sql))
        return {QStringLiteral("(cannot be read: %1)").arg(q.lastError().text())};
    QStringList out;
    while (q.next()) {
        QStringList fields;
        for (int i = 0; i < q.record().count(); ++i)
            fields << oneLine(q.value(i).toString());
        out << fields.join(sep);
    }
    // Rows read before a stepping error are kept, with the error line after them.
    if (q.lastError().isValid())
        out << QStringLiteral("(reading stopped: %1)").arg(q.lastError().text());
    // The callers' queries pick the newest rows with ORDER BY … DESC LIMIT. Reversing puts them
    // oldest first, and moves an error line, if there is one, to the front.
    if (reverse)
        std::reverse(out.begin(), out.end());
    return out;
}

// Example: a"b,c contains a comma and a quote, so it becomes "a""b,c"; a field with none of the
// four characters is returned as it is.
QString csvField(const QString& v) {
    if (!v.contains(QLatin1Char(',')) && !v.contains(QLatin1Char('"')) && !v.contains(QLatin1Char('\n')) &&
        !v.contains(QLatin1Char('\r')))
        return v;
    QString q = v;
    q.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}
} // namespace

bool readable(Database& db) {
    QSqlQuery q(db.handle());
    return q.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master")) && q.next();
}

QStringList integrityCheck(Database& db) {
    return rows(db, QStringLiteral("PRAGMA integrity_check"), QStringLiteral(" "), false);
}

QStringList auditTail(Database& db, int count) {
    return rows(db,
                QStringLiteral("SELECT Entry_DateTime, AuditID, AuditText FROM Audit_Trail "
                               "ORDER BY EntryID DESC LIMIT %1")
                    .arg(count),
                QStringLiteral(" | "), true);
}

QStringList postResults(Database& db, int count) {
    // The heading is added outside rows(), so the reversal leaves it first.
    QStringList out{
        QStringLiteral("PostDateTime | FileNamePass | FileSuccess | RowsProcessed | ErrorMessage | "
                       "PostResult")};
    out += rows(db,
                QStringLiteral("SELECT PostDateTime, FileNamePass, FileSuccess, RowsProcessed, ErrorMessage, "
                               "PostResult FROM PostResults_Table ORDER BY PostID DESC LIMIT %1")
                    .arg(count),
                QStringLiteral(" | "), true);
    return out;
}

QStringList callRecords(Database& db) {
    QSqlQuery q(db.handle());
    q.setForwardOnly(true);
    // Record_DateTime is stored as sortable text, so this is time order; raw data keeps its line
    // breaks, which csvField quotes.
    if (!q.exec(QStringLiteral("SELECT Record_DateTime, Record_Source, Upload_Batch, Record_RawData "
                               "FROM CloudData_Table ORDER BY Record_DateTime")))
        return {QStringLiteral("(cannot be read: %1)").arg(q.lastError().text())};
    QStringList out{QStringLiteral("Record_DateTime,Record_Source,Upload_Batch,Record_RawData")};
    while (q.next())
        out << QStringList{csvField(q.value(0).toString()), csvField(q.value(1).toString()),
                           csvField(q.value(2).toString()), csvField(q.value(3).toString())}
                   .join(QLatin1Char(','));
    return out;
}

QStringList tableCounts(Database& db) {
    const QStringList tables =
        rows(db, QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
             QString(), false);
    QStringList out;
    for (const QString& table : tables) {
        // A line starting with "(" is an error line from rows(), passed on as it is.
        if (table.startsWith(QLatin1Char('('))) {
            out << table;
            continue;
        }
        // The names come from the file's own catalogue: quoted as identifiers.
        QString quoted = table;
        quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
        const QStringList n =
            rows(db, QStringLiteral("SELECT COUNT(*) FROM \"%1\"").arg(quoted), QString(), false);
        // When the count fails, the name is followed by rows()'s "(cannot be read: …)" line.
        out << QStringLiteral("%1: %2").arg(table, n.value(0));
    }
    return out;
}

} // namespace DiagnosticReader
