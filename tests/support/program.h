#pragma once

#include <QProcess>
#include <QStringList>
#include <QVariant>

// One run of a command of the program (config, status ...) on appDir: its
// exit code (-1 on a crash or a time-out) and what it printed.
struct CommandResult {
    int exitCode = -1;
    QString out;
    QString err;
};
CommandResult runProgramCommand(const QString& appDir, const QStringList& args);

// The built collector program, run as a user runs it.
class ProgramRun {
public:
    explicit ProgramRun(QString appDir);
    ~ProgramRun();

    // Starts the program; headless adds --headless. Without a display either way.
    bool start(bool headless, const QStringList& extraArgs = {});
    // Sets (or with a null value removes) a variable of the program's
    // environment; applied by start() after its own choices.
    void setEnv(const QString& name, const QString& value) { m_env.append({name, value}); }
    bool waitForAudit(int auditId, int timeoutMs = 20000);
    // SIGTERM, then waits for the exit. Returns the exit code (-1 on a crash or time-out).
    int terminate(int timeoutMs = 20000);
    void kill();
    int waitForExit(int timeoutMs = 20000);
    // Everything the program has logged so far.
    QString log();
    bool waitForLog(const QString& text, int timeoutMs = 20000);
    QProcess& process() { return m_process; }

    // Audit IDs in entry order, read from the program's database.
    QList<int> auditIds() const;
    // The same without the entries of warnings and their notices (5000, 5001):
    // a folder with no source in use has its no-source warning.
    QList<int> auditIdsBesideWarnings() const;
    QList<QVariantList> rows(const QString& sql) const;

private:
    QString m_appDir;
    QProcess m_process;
    QByteArray m_output;
    QList<QPair<QString, QString>> m_env;
};
