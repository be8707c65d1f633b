#pragma once

#include "storage/recordsource.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

class Database;

// Call-record lines that the database still refused when the collector
// stopped. They are appended to a text file in the application folder (on the
// disk before the stop goes on) and written into CloudData_Table at the next
// start, which then removes the file.
//
// One line per record: the capture time in the stored form, a tab, the
// record's source ("device", "pabx", or nothing when unknown), a tab, and the
// record's bytes with every byte outside printable ASCII (and '%') written as
// %XX, so that an operator can read the file and nothing in it is lost. A
// line of an earlier release has no source field (one tab only).
class RescueFile {
public:
    static constexpr const char* FileName = "tevrin-rescued-records.txt";

    struct Row {
        QByteArray line;
        QDateTime capturedAt;
        RecordSource source = RecordSource::Unknown;
        bool operator==(const Row&) const = default;
    };
    // The source as Record_Source holds it: NULL when unknown.
    static QVariant storedSource(RecordSource source);

    explicit RescueFile(const QString& appFolder);
    QString path() const { return m_path; }
    bool exists() const;

    // Appends rows and syncs the file; false with *error when it cannot.
    bool append(const QList<Row>& rows, QString* error) const;
    // Writes the file's rows into CloudData_Table in one transaction, counting
    // them as captured in the completeness ledger, and removes the file. A line that cannot be read is kept
    // in *unreadable and also left in the log by the caller. Returns false (file kept) when the rows cannot
    // be written.
    bool restore(Database& db, int* restored, QStringList* unreadable, QString* error) const;

    static QByteArray encode(const Row& row);
    static bool decode(const QByteArray& text, Row* row);

private:
    QString m_path;
};
