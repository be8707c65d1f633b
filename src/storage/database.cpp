#include "storage/database.h"

#include "app/logging.h"

#include <QAtomicInt>
#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

namespace {
QAtomicInt g_connectionCounter;
const QString kStoredFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz");
} // namespace

Database::Database()
    : m_connection(QStringLiteral("tevrin-%1").arg(g_connectionCounter.fetchAndAddRelaxed(1))) {}

Database::~Database() { close(); }

bool Database::open(const QString& dataFolder, bool* created, QString* error) {
    close();
    const QString path = QDir(dataFolder).filePath(QString::fromLatin1(FileName));
    const bool existed = QFileInfo::exists(path);
    if (!QDir().mkpath(dataFolder)) {
        if (error)
            *error = QStringLiteral("cannot create the data folder %1").arg(dataFolder);
        return false;
    }
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"))) {
        if (error)
            *error = QStringLiteral("the SQLite driver of Qt is not installed");
        return false;
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        if (!db.open()) {
            if (error)
                *error = db.lastError().text();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(m_connection);
            return false;
        }
        QSqlQuery q(db);
        // A committed row survives a crash and a power cut.
        if (!q.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !q.exec(QStringLiteral("PRAGMA synchronous=FULL"))) {
            if (error)
                *error = q.lastError().text();
            q = QSqlQuery();
            db.close();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(m_connection);
            return false;
        }
    }
    if (created)
        *created = !existed;
    qCInfo(lcStorage) << "database" << path << (existed ? "opened" : "created");
    return true;
}

void Database::close() {
    if (!QSqlDatabase::contains(m_connection))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

bool Database::isOpen() const {
    return QSqlDatabase::contains(m_connection) && QSqlDatabase::database(m_connection, false).isOpen();
}

QSqlDatabase Database::handle() const { return QSqlDatabase::database(m_connection, false); }

bool Database::tableExists(const QString& table) const {
    if (!isOpen())
        return false;
    QSqlQuery q(handle());
    q.prepare(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ? COLLATE NOCASE"));
    q.addBindValue(table);
    return q.exec() && q.next();
}

QVariant Database::toStored(const QDateTime& dt) {
    if (!dt.isValid())
        return QVariant(QMetaType(QMetaType::QString));
    return dt.toString(kStoredFormat);
}

QDateTime Database::fromStored(const QVariant& v) {
    if (v.isNull())
        return {};
    QDateTime dt = QDateTime::fromString(v.toString(), kStoredFormat);
    if (!dt.isValid())
        dt = QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
    return dt;
}
