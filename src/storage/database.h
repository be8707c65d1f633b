#pragma once

#include <QDateTime>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>

// The embedded database: one SQLite file in the "data" folder of the
// application folder, WAL journal with synchronous=FULL.
class Database {
public:
    static constexpr const char* FileName = "tevrin.db";

    Database();
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Opens the database file in dataFolder. When the file does not exist it is
    // created (with the folder) and *created is set. Returns false with *error
    // when the engine cannot be brought up.
    bool open(const QString& dataFolder, bool* created, QString* error);
    // Opens (or creates) the database file at path. An existing file must
    // pass SQLite's quick integrity check first; one that fails it sets
    // *damaged and is left untouched.
    bool openFile(const QString& path, QString* error, bool* damaged = nullptr);
    // Opens the file for reading only, changing nothing in it nor beside it
    // that a reader need not: no check, no journal setting. immutable tells
    // SQLite that nobody writes the file meanwhile (no locks, no WAL index),
    // which only holds while no collector runs on it.
    bool openReadOnly(const QString& path, bool immutable, QString* error);
    void close();
    bool isOpen() const;
    QSqlDatabase handle() const;

    bool tableExists(const QString& table) const;

    // How long a connection waits for another one (another program, the
    // collector) to finish writing before it gives up.
    static constexpr int BusyTimeoutMs = 10000;
    // Starts a transaction that writes: the write lock is taken at once
    // (waiting up to the busy time-out), so that a transaction that reads
    // first never fails half-way because another connection wrote meanwhile.
    // End it with commit() or rollback() of the handle. False with *error
    // when it cannot start.
    static bool beginWrite(QSqlDatabase& handle, QString* error = nullptr);
    // Whether an error text says the database stayed busy (locked by another
    // connection) for the whole busy time-out.
    static bool isBusyError(const QString& text);

    // Date-times are stored as sortable text exact to the millisecond.
    static QVariant toStored(const QDateTime& dt);
    static QDateTime fromStored(const QVariant& v);

private:
    QString m_connection;
};
