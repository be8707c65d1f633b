/*
 * Runs a tool as a child process and collects its standard output into one growing text, which is
 * searched line by line. Each call to output() appends whatever has become readable, so lines(),
 * count() and waitFor() see everything printed so far. Standard error goes straight to the test's
 * own.
 */
#include "support/toolprocess.h"

#include <QElapsedTimer>

ToolProcess::~ToolProcess() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        // The tool gets 3 seconds to end after terminate before it is killed.
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
}

void ToolProcess::start(const QString& program, const QStringList& args) {
    m_process.setProgram(program);
    m_process.setArguments(args);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start();
}

QString ToolProcess::waitFor(const QString& prefix, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    // Each pass scans all lines from the start, so a line printed before the call also matches.
    while (t.elapsed() < timeoutMs) {
        for (const QString& line : lines())
            if (line.startsWith(prefix))
                return line.mid(prefix.size());
        if (m_process.state() == QProcess::NotRunning)
            break;
        // Waits at most 100 ms for more output before the next scan.
        m_process.waitForReadyRead(100);
    }
    return {};
}

quint16 ToolProcess::waitForReadyPort(int timeoutMs) {
    return static_cast<quint16>(waitFor(QStringLiteral("READY "), timeoutMs).toUInt());
}

const QString& ToolProcess::output() {
    m_output += QString::fromLocal8Bit(m_process.readAllStandardOutput());
    return m_output;
}

QStringList ToolProcess::lines() {
    // Empty lines are dropped; a last line not yet ended by a newline is included as it stands.
    return output().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

int ToolProcess::count(const QString& prefix) {
    int n = 0;
    for (const QString& line : lines())
        n += line.startsWith(prefix) ? 1 : 0;
    return n;
}
