#pragma once

#include <QStringList>
#include <QtGlobal>

// Collects the error log lines (category tevrin.errorlog) logged while it
// lives; every message still reaches the handler that was installed before.
class ErrorLogRecorder {
public:
    ErrorLogRecorder();
    ~ErrorLogRecorder();
    ErrorLogRecorder(const ErrorLogRecorder&) = delete;
    ErrorLogRecorder& operator=(const ErrorLogRecorder&) = delete;

    // How many lines name operation as their operation (the last field).
    int count(const QString& operation) const;

    QStringList lines;

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message);
    static inline ErrorLogRecorder* s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
};
