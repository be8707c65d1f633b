#pragma once

#include "storage/logreader.h"

#include <QDateTime>
#include <QString>
#include <QVariant>
#include <QVector>
#include <optional>

class Database;

// What the log viewers read of a log table (the audit trail, the post
// results), and nothing more: rows as values, never the database itself.
// The table's shape and the date range are plain values of the storage
// (LogReader::Table, LogDateRange), offered to the viewers from here.
class LogTableReader {
public:
    using Table = LogReader::Table;
    using Row = QVector<QVariant>; // the key, then the table's fields in order

    explicit LogTableReader(Database& db) : m_db(db) {}

    // The lowest and highest key of the table; an empty table sets *empty.
    bool keyBounds(const Table& table, bool* empty, qint64* minKey, qint64* maxKey, QString* error) const;
    // Rows with floor <= key < below (and inside range, when given), highest
    // key first, at most limit of them.
    bool slice(const Table& table, const std::optional<LogDateRange>& range, qint64 below, qint64 floor,
               int limit, QVector<Row>* rows, QString* error) const;
    // A stored date-time as a moment: invalid for a null or unreadable value.
    static QDateTime storedDateTime(const QVariant& value);

private:
    Database& m_db;
};
