#pragma once

#include <QString>
#include <QTemporaryDir>

// Helpers shared by the tests.
namespace TestEnv {
// A fresh application folder (with trailing "/").
QString folder(const QTemporaryDir& dir);
// Runs SQL on a database file directly, outside any collector.
bool execSql(const QString& dbFile, const QStringList& statements, QString* error = nullptr);
QString programPath();
// A TCP port on 127.0.0.1 that was free a moment ago (0 if none could be had):
// nobody listens on it.
quint16 freePort();
} // namespace TestEnv
