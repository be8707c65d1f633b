#pragma once

#include <QProcess>
#include <QStringList>

// A tool of this project (simulator, feed) run as a child process. Keeps
// every line it prints on standard output; its standard error goes to the
// test's own.
class ToolProcess {
public:
    ToolProcess() = default;
    ToolProcess(const QString& program, const QStringList& args) { start(program, args); }
    // Terminates the tool, and kills it if it does not end.
    ~ToolProcess();
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;

    void start(const QString& program, const QStringList& args);
    // Waits for a line that starts with prefix and returns the rest of it
    // (empty when none came in time or the tool ended first).
    QString waitFor(const QString& prefix, int timeoutMs = 10000);
    // Waits for the line "READY <port>"; 0 when none came.
    quint16 waitForReadyPort(int timeoutMs = 10000);
    // Everything the tool has printed so far.
    const QString& output();
    QStringList lines();
    // How many lines start with prefix.
    int count(const QString& prefix);
    bool said(const QString& prefix) { return count(prefix) > 0; }
    QProcess& process() { return m_process; }

private:
    QProcess m_process;
    QString m_output;
};
