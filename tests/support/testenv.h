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
} // namespace TestEnv
