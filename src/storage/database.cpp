/*
 * Wraps one SQLite connection that Qt's SQL module keeps under a name unique to each Database
 * object. The constructor draws that name from a process-wide counter. Every open method first
 * calls close, then registers the driver under the name and opens the file; any failure removes
 * the registration again, so isOpen and handle see either a working connection or none. Other
 * storage code reaches the connection only through handle(). The static helpers start write
 * transactions, recognise lock errors and convert date-times to and from their stored text.
 */
#include "storage/database.h"

#include "core/logging.h"

#include <QAtomicInt>
#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>

namespace {
// Atomic so that objects made on different threads still get different connection names.
QAtomicInt g_connectionCounter;
// Fixed-width fields running from the year down to the millisecond, so the stored texts sort in
// time order as plain text.
const QString kStoredFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz");
} // namespace

Database::Database()
    : m_connection(QStringLiteral("tevrin-%1").arg(g_connectionCounter.fetchAndAddRelaxed(1))) {}

Database::~Database() {
    close();
}

// existed is read before the folder and file are made, because opening creates the file; *created
// is set only on success.
bool Database::open(const QString& dataFolder, bool* created, QString* error) {
    const QString path = QDir(dataFolder).filePath(QString::fromLatin1(FileName));
    const bool existed = QFileInfo::exists(path);
    if (!QDir().mkpath(dataFolder)) {
        if (error)
            *error = QStringLiteral("cannot create the data folder %1").arg(dataFolder);
        return false;
    }
    if (!openFile(path, error))
        return false;
    if (created)
        *created = !existed;
    return true;
}

bool Database::openFile(const QString& path, QString* error, bool* damaged) {
    // Closing first frees the connection name, since addDatabase under a name that is still
    // registered replaces that connection.
    close();
    if (damaged)
        *damaged = false;
    auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        close();
        return false;
    };
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
        return fail(QStringLiteral("the SQLite driver of Qt is not installed"));
    const bool existed = QFileInfo::exists(path);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(BusyTimeoutMs));
        if (!db.open()) {
            const QString text = db.lastError().text();
            // The connection copy and its queries are reset before fail calls close, because
            // removeDatabase expects no handle to the connection still in use.
            db = QSqlDatabase();
            return fail(QStringLiteral("cannot open the database %1: %2").arg(path, text));
        }
        QSqlQuery q(db);
        // A damaged file is found before anything is written to it, and it is
        // never overwritten: the operator decides what becomes of it.
        if (existed) {
            if (!q.exec(QStringLiteral("PRAGMA quick_check"))) {
                const QString text = q.lastError().text();
                // Only a file SQLite finds malformed or not a database is
                // damaged; an I/O error or a full disk (the journal files
                // need room) says nothing about the file.
                const int code = q.lastError().nativeErrorCode().toInt() & 0xff;
                q = QSqlQuery();
                db = QSqlDatabase();
                // The low byte of SQLite's extended result code is its primary code, so the
                // extended variants of the two codes also count as damage.
                if (damaged)
                    *damaged = code == 11 || code == 26;
                return fail(QStringLiteral("the database %1 cannot be read: %2").arg(path, text));
            }
            QStringList problems;
            // quick_check returns the single row "ok" for a sound file, and otherwise one row per
            // problem found.
            while (q.next())
                problems << q.value(0).toString();
            if (problems != QStringList{QStringLiteral("ok")}) {
                q = QSqlQuery();
                db = QSqlDatabase();
                if (damaged)
                    *damaged = true;
                // At most the first three problems go into the message.
                return fail(QStringLiteral("the database %1 is damaged (SQLite's quick check: %2)")
                                .arg(path, problems.mid(0, 3).join(QStringLiteral("; "))));
            }
        }
        // A committed row survives a crash and a power cut.
        if (!q.exec(QStringLiteral("PRAGMA journal_mode=WAL")) ||
            !q.exec(QStringLiteral("PRAGMA synchronous=FULL"))) {
            const QString text = q.lastError().text();
            q = QSqlQuery();
            db = QSqlDatabase();
            return fail(QStringLiteral("cannot prepare the database %1: %2").arg(path, text));
        }
    }
    qCInfo(lcStorage) << "database" << path << (existed ? "opened" : "created");
    return true;
}

bool Database::openReadOnly(const QString& path, bool immutable, QString* error) {
    close();
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"))) {
        if (error)
            *error = QStringLiteral("the SQLite driver of Qt is not installed");
        return false;
    }
    // A missing path fails here with its own message; read-only mode would not create the file
    // either.
    if (!QFileInfo(path).isFile()) {
        if (error)
            *error = QStringLiteral("there is no database file %1").arg(path);
        return false;
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
        // The absolute path becomes a fully encoded file URI, so spaces and other special
        // characters survive, and QSQLITE_OPEN_URI makes SQLite read the mode and immutable
        // parameters after it. The busy time-out here is a fixed 5000 ms rather than
        // BusyTimeoutMs.
        const QString uri =
            QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded) +
            (immutable ? QStringLiteral("?mode=ro&immutable=1") : QStringLiteral("?mode=ro"));
        db.setDatabaseName(uri);
        db.setConnectOptions(
            QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=5000"));
        if (!db.open()) {
            const QString text = db.lastError().text();
            db = QSqlDatabase();
            close();
            if (error)
                *error = QStringLiteral("cannot read the database %1: %2").arg(path, text);
            return false;
        }
    }
    return true;
}

void Database::close() {
    // Returning when the name is not registered lets close run again, or before any open, without
    // effect.
    if (!QSqlDatabase::contains(m_connection))
        return;
    {
        // The copy lives in its own block so that it is destroyed before removeDatabase; false
        // keeps database() from opening the connection.
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

bool Database::isOpen() const {
    // False before any open, after close, and after a failed open.
    return QSqlDatabase::contains(m_connection) && QSqlDatabase::database(m_connection, false).isOpen();
}

QSqlDatabase Database::handle() const {
    // The handle is invalid when no connection is registered; copies held by callers must be gone
    // before close runs.
    return QSqlDatabase::database(m_connection, false);
}

bool Database::tableExists(const QString& table) const {
    if (!isOpen())
        return false;
    QSqlQuery q(handle());
    // NOCASE matches a name however its letters are cased, as SQLite treats identifiers; the name
    // is bound, not pasted into the statement.
    q.prepare(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ? COLLATE NOCASE"));
    q.addBindValue(table);
    return q.exec() && q.next();
}

bool Database::beginWrite(QSqlDatabase& handle, QString* error) {
    if (!handle.isOpen()) {
        if (error)
            *error = QStringLiteral("database not open");
        return false;
    }
    QSqlQuery q(handle);
    // BEGIN IMMEDIATE holds the write lock from the start, waiting up to the connection's busy
    // time-out to get it.
    if (q.exec(QStringLiteral("BEGIN IMMEDIATE")))
        return true;
    if (error)
        *error = q.lastError().text();
    return false;
}

bool Database::isBusyError(const QString& text) {
    // Busy conditions are recognised by their message text, in any letter case, since callers hold
    // only the error text.
    return text.contains(QLatin1String("database is locked"), Qt::CaseInsensitive) ||
           text.contains(QLatin1String("database table is locked"), Qt::CaseInsensitive) ||
           text.contains(QLatin1String("database is busy"), Qt::CaseInsensitive);
}

QVariant Database::toStored(const QDateTime& dt) {
    // An invalid date-time becomes a null value of string type, so the column stores NULL rather
    // than an empty text.
    if (!dt.isValid())
        return QVariant(QMetaType(QMetaType::QString));
    return dt.toString(kStoredFormat);
}

QDateTime Database::fromStored(const QVariant& v) {
    if (v.isNull())
        return {};
    // The stored form is tried first, then ISO 8601 with milliseconds; when neither parses, the
    // result is invalid.
    QDateTime dt = QDateTime::fromString(v.toString(), kStoredFormat);
    if (!dt.isValid())
        dt = QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
    return dt;
}
