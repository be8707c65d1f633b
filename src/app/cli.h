#pragma once

#include <QDate>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <optional>

class Database;

// The command line of the collector program:
//   tevrin-cloud-parser [--app-dir DIR] [--headless]     the collector itself
//   tevrin-cloud-parser [--app-dir DIR] COMMAND ...      a command on the folder
//   tevrin-cloud-parser --help | --version
// The commands (status, config, resend ...) work on the application folder's
// database whether or not a collector runs on it. Every word and option is
// checked before anything is done: an unknown one, wherever it stands, is
// refused with the usage and changes nothing on disk.
namespace Cli {
// Exit codes of the command line and the commands.
inline constexpr int ExitOk = 0;
inline constexpr int ExitWarning =
    1; // status: a warning stands (or no collector runs); resend: a batch not put back
inline constexpr int ExitUsage = 2;
inline constexpr int ExitRefused = 5; // config set: a value was refused, nothing stored
inline constexpr int ExitNoDatabase = 6;
// The database stayed busy (another program writing) for the whole busy
// time-out: nothing was changed; try again.
inline constexpr int ExitBusy = 7;

struct Invocation {
    enum class Action {
        RunCollector, // no command: the collector runs (windowed or headless)
        RunCommand,   // a command on the folder
        ShowHelp,
        ShowVersion,
        Refused // an unknown word or option, or an option without its value
    };
    Action action = Action::RunCollector;
    QString appDir;              // --app-dir, empty when not given
    bool headless = false;       // --headless
    bool platformChosen = false; // -platform given for Qt
    QStringList words;           // the command and its arguments
    QString error;               // why the command line was refused
};

// Reads the command line; does nothing else.
Invocation parse(int argc, char** argv);

// The usage: every form of the command line and every command, one line each.
void printUsage(std::FILE* stream);

// Runs the command of invocation (action RunCommand) and returns its exit code.
int runCommand(const Invocation& invocation, int& argc, char** argv);

// The process that holds the folder's lock: its number, -1 when it holds the
// lock without naming itself yet, 0 when no collector runs on the folder.
qint64 runningCollector(const QString& appFolder);
// The state "status --json" shows: the running collector's, or what the
// database holds (since: the ledger's first day; invalid for the default).
QJsonObject currentState(const QString& appFolder, Database& db, const QDate& since);
// The lines "config show" prints.
QString configText(const QString& appFolder, Database& db);

} // namespace Cli
