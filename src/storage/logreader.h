#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <optional>

class Database;

// A date range as two moments in the stored date-time form
// ("yyyy-MM-dd HH:mm:ss.zzz"); a row is inside when start <= stamp <= end.
struct LogDateRange {
    QString start;
    QString end;
};

// Reading a log table (the audit trail, the post results) newest first by
// its integer key, a slice of keys at a time, for the log viewers. Table and
// field names come from the viewers' own constants; every value is bound.
namespace LogReader {

struct Table {
    QString table;
    QString dateField;
    QString keyField;
    QStringList fields; // read after the key, in this order
};

// The lowest and highest key of the table; an empty table sets *empty.
bool keyBounds(Database& db, const Table& table, bool* empty, qint64* minKey, qint64* maxKey, QString* error);

// Rows with floor <= key < below (and inside range, when given), highest key
// first, at most limit of them: each row is the key, then the fields.
bool slice(Database& db, const Table& table, const std::optional<LogDateRange>& range, qint64 below,
           qint64 floor, int limit, QVector<QVector<QVariant>>* rows, QString* error);

} // namespace LogReader
