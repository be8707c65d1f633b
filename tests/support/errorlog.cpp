/*
 * Keeps the log lines of the tevrin.errorlog category while an ErrorLogRecorder lives, through a
 * message handler that records those lines and passes every message, recorded or not, on to the
 * handler installed before; count tallies lines by their last field.
 */
#include "support/errorlog.h"

ErrorLogRecorder::ErrorLogRecorder() {
    s_current = this;
    m_previous = qInstallMessageHandler(&ErrorLogRecorder::handler);
}

ErrorLogRecorder::~ErrorLogRecorder() {
    qInstallMessageHandler(m_previous);
    s_current = nullptr;
}

// A line matches only when it ends in "| " followed by operation, so an operation whose name is
// the tail of a longer one is not counted.
int ErrorLogRecorder::count(const QString& operation) const {
    int n = 0;
    for (const QString& line : lines)
        n += line.endsWith(QStringLiteral("| ") + operation) ? 1 : 0;
    return n;
}

void ErrorLogRecorder::handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (s_current && context.category && qstrcmp(context.category, "tevrin.errorlog") == 0)
        s_current->lines << message;
    if (s_current && s_current->m_previous)
        s_current->m_previous(type, context, message);
}
