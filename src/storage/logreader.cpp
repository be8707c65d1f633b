/*
 * Reads a log table newest first, a slice of keys at a time. keyBounds gives the lowest and
 * highest integer key, and slice fetches the rows at or above a floor and below a given key,
 * highest key first, optionally within a date range. Table and field names go into the SQL text in
 * double quotes while every value is bound, and any failing step returns false with the driver's
 * error text in *error.
 */
#include "storage/logreader.h"

#include "storage/database.h"

#include <QSqlError>
#include <QSqlQuery>

namespace LogReader {

namespace {
// Wraps a name in double quotes so that SQL reads it as an identifier rather than a string.
QString quotedName(const QString& name) {
    return QLatin1Char('"') + name + QLatin1Char('"');
}
} // namespace

bool keyBounds(Database& db, const Table& table, bool* empty, qint64* minKey, qint64* maxKey,
               QString* error) {
    // Two single-aggregate subqueries: each is one look at the end of the key.
    const QString key = quotedName(table.keyField);
    QSqlQuery q(db.handle());
    q.setForwardOnly(true);
    if (!q.prepare(QStringLiteral("SELECT (SELECT MIN(%1) FROM %2), (SELECT MAX(%1) FROM %2)")
                       .arg(key, quotedName(table.table))) ||
        !q.exec() || !q.next()) {
        *error = q.lastError().text();
        return false;
    }
    *empty = q.value(0).isNull();
    // MIN is NULL only when the table has no rows, so the first column alone tells an empty table;
    // minKey and maxKey are left untouched then.
    if (!*empty) {
        *minKey = q.value(0).toLongLong();
        *maxKey = q.value(1).toLongLong();
    }
    return true;
}

bool slice(Database& db, const Table& table, const std::optional<LogDateRange>& range, qint64 below,
           qint64 floor, int limit, QVector<QVector<QVariant>>* rows, QString* error) {
    QStringList fields{quotedName(table.keyField)};
    for (const QString& field : table.fields)
        fields << quotedName(field);
    const QString key = quotedName(table.keyField);
    QString sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3 < ? AND %3 >= ?")
                      .arg(fields.join(QStringLiteral(", ")), quotedName(table.table), key);
    if (range)
        sql += QStringLiteral(" AND %1 >= ? AND %1 <= ?").arg(quotedName(table.dateField));
    sql += QStringLiteral(" ORDER BY %1 DESC LIMIT ?").arg(key);

    QSqlQuery q(db.handle());
    q.setForwardOnly(true);
    if (!q.prepare(sql)) {
        *error = q.lastError().text();
        return false;
    }
    // Values are bound in placeholder order: below, floor, then the range's start and end when
    // there is a range, then limit.
    q.addBindValue(below);
    q.addBindValue(floor);
    if (range) {
        q.addBindValue(range->start);
        q.addBindValue(range->end);
    }
    q.addBindValue(limit);
    if (!q.exec()) {
        *error = q.lastError().text();
        return false;
    }
    const int width = int(fields.size());
    while (q.next()) {
        QVector<QVariant> row(width);
        for (int k = 0; k < width; ++k)
            row[k] = q.value(k);
        rows->append(std::move(row));
    }
    // A step that fails partway ends the loop just as the last row does; this check tells the two
    // apart.
    if (q.lastError().isValid()) {
        *error = q.lastError().text();
        return false;
    }
    return true;
}

} // namespace LogReader
