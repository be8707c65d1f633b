#pragma once

#include <QDate>
#include <QJsonObject>
#include <QString>
#include <optional>

class Database;

// The command-line subcommands of the collector program:
//   tevrin-cloud-parser [--app-dir DIR] status [--json] [--since YYYY-MM-DD]
//   tevrin-cloud-parser [--app-dir DIR] config show
//   tevrin-cloud-parser [--app-dir DIR] config set KEY=VALUE ...
//   tevrin-cloud-parser [--app-dir DIR] resend [--since YYYY-MM-DD]
// They work on the application folder's database whether or not a collector
// runs on it.
namespace Cli {
// Exit codes of the subcommands.
inline constexpr int ExitOk = 0;
inline constexpr int ExitWarning =
    1; // status: a warning stands (or no collector runs); resend: a batch not put back
inline constexpr int ExitUsage = 2;
inline constexpr int ExitRefused = 5; // config set: a value was refused, nothing stored
inline constexpr int ExitNoDatabase = 6;

// The process that holds the folder's lock, when it is alive; 0 otherwise.
qint64 runningCollector(const QString& appFolder);
// The state "status --json" shows: the running collector's, or what the
// database holds (since: the ledger's first day; invalid for the default).
QJsonObject currentState(const QString& appFolder, Database& db, const QDate& since);
// The lines "config show" prints.
QString configText(const QString& appFolder, Database& db);

// Runs the subcommand named on the command line and returns its exit code;
// nothing when the command line names none (the collector itself runs).
std::optional<int> run(int argc, char** argv);
} // namespace Cli
