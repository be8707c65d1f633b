/*
 * Small helpers for the tests: the application folder path, SQL run on a database file through a
 * connection of its own, the program path, and a probe for a free local TCP port.
 */
#include "support/testenv.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QUuid>

namespace TestEnv {

QString folder(const QTemporaryDir& dir) {
    return dir.path() + QLatin1Char('/');
}

bool execSql(const QString& dbFile, const QStringList& statements, QString* error) {
    // A random connection name keeps this connection apart from any other open in the test, the
    // collector's included.
    const QString name = QUuid::createUuid().toString();
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(dbFile);
        if (!db.open()) {
            if (error)
                *error = db.lastError().text();
            ok = false;
        } else {
            QSqlQuery q(db);
            for (const QString& s : statements) {
                if (!q.exec(s)) {
                    if (error)
                        *error = s + QStringLiteral(": ") + q.lastError().text();
                    ok = false;
                    break;
                }
            }
            // The query and the database handle must be released before removeDatabase; otherwise
            // Qt reports the connection as still in use, hence the inner scope.
            q = QSqlQuery();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

QString programPath() {
    return QStringLiteral(TEVRIN_PROGRAM);
}

quint16 freePort() {
    QTcpServer probe;
    // The probe stops listening when it is destroyed on return, so another process may take the
    // port before the test uses it.
    return probe.listen(QHostAddress::LocalHost) ? probe.serverPort() : 0;
}

} // namespace TestEnv
