/*
 * Forwards each read to LogReader with the database given at construction, and converts stored
 * date-times through Database::fromStored.
 */
#include "app/logtablereader.h"

#include "storage/database.h"

bool LogTableReader::keyBounds(const Table& table, bool* empty, qint64* minKey, qint64* maxKey,
                               QString* error) const {
    return LogReader::keyBounds(m_db, table, empty, minKey, maxKey, error);
}

bool LogTableReader::slice(const Table& table, const std::optional<LogDateRange>& range, qint64 below,
                           qint64 floor, int limit, QVector<Row>* rows, QString* error) const {
    return LogReader::slice(m_db, table, range, below, floor, limit, rows, error);
}

QDateTime LogTableReader::storedDateTime(const QVariant& value) {
    return Database::fromStored(value);
}
