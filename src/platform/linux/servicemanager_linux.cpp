/*
 * Talks to the service manager that started the process. It reports whether a notification socket
 * was given and the watchdog period asked for, sends state messages, and reads the service's
 * journal through journalctl with bounded waits.
 */
#include "platform/servicemanager.h"

#include <QProcess>
#include <cstring>
#include <systemd/sd-daemon.h>

namespace ServiceManager {

bool listening() {
    return !qEnvironmentVariableIsEmpty("NOTIFY_SOCKET");
}

std::chrono::microseconds watchdogTimeout() {
    uint64_t usec = 0;
    // A positive return means the watchdog is on and usec holds its period; otherwise the period
    // is zero.
    if (sd_watchdog_enabled(0, &usec) > 0)
        return std::chrono::microseconds(usec);
    return std::chrono::microseconds(0);
}

bool notify(const QByteArray& state, QString* error) {
    const int rc = sd_notify(0, state.constData());
    if (rc >= 0)
        return true;
    // Failures come back as negative error numbers, hence -rc.
    if (error)
        *error = QString::fromLocal8Bit(std::strerror(-rc));
    return false;
}

// journalctl reads it, when it exists and the journal may be read.
QStringList journal(QString* why) {
    QProcess journal;
    journal.start(QStringLiteral("journalctl"),
                  {QStringLiteral("--no-pager"), QStringLiteral("--quiet"),
                   QStringLiteral("--output=short-iso"), QStringLiteral("--lines=5000"),
                   QStringLiteral("--unit=tevrin-cloud-parser@*"),
                   QStringLiteral("--unit=tevrin-cloud-parser.service")});
    if (!journal.waitForStarted(5000)) {
        *why = QStringLiteral("journalctl cannot be run: %1").arg(journal.errorString());
        return {};
    }
    if (!journal.waitForFinished(20000)) {
        // The child is killed and then waited for briefly, so no running child is left behind.
        journal.kill();
        journal.waitForFinished(2000);
        *why = QStringLiteral("journalctl did not answer within 20 s");
        return {};
    }
    const QString errors = QString::fromLocal8Bit(journal.readAllStandardError()).trimmed();
    QStringList lines =
        QString::fromLocal8Bit(journal.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Empty output is explained by journalctl's error text, or by a fixed reason when it printed
    // none.
    if (lines.isEmpty())
        *why = errors.isEmpty()
                   ? QStringLiteral("the journal holds no entry of the service (or may not be read)")
                   : errors;
    return lines;
}

} // namespace ServiceManager
