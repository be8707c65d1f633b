#pragma once

#include <QString>

class Database;

// What every command on the application folder shares: its answer on
// standard output, its complaints on standard error, and the folder's
// database opened or refused with the right exit code.
namespace Cli {
void out(const QString& text);
void err(const QString& text);
// ExitOk when the folder's database is open, else the command's exit code
// (ExitNoDatabase, or ExitBusy when it stayed locked); says why on
// standard error, and in *why when asked.
int openDatabase(const QString& appFolder, Database& db, QString* why = nullptr);
} // namespace Cli
