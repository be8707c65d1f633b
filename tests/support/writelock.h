/*
 * Holds a SQLite exclusive transaction on a connection of its own under a random name, so other
 * connections cannot write until destruction rolls it back. ok() is false when the open or the
 * BEGIN fails.
 */
#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QUuid>

// A second connection that holds the database's write lock while it lives.
class WriteLock {
public:
    explicit WriteLock(const QString& file) : m_name(QUuid::createUuid().toString()) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(file);
        m_ok = db.open() && QSqlQuery(db).exec(QStringLiteral("BEGIN EXCLUSIVE"));
    }
    ~WriteLock() {
        {
            // The inner scope drops this handle before removeDatabase runs.
            QSqlDatabase db = QSqlDatabase::database(m_name);
            QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
    bool ok() const { return m_ok; }

private:
    QString m_name;
    bool m_ok = false;
};
