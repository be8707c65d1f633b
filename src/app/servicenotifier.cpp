/*
 * Sends state lines through ServiceManager, and only when it was listening at construction. ready
 * sends the first status line and starts the watchdog timer, status repeats a line only when it
 * has changed, and stopping sends the last line.
 */
#include "app/servicenotifier.h"

#include "core/logging.h"
#include "platform/servicemanager.h"

ServiceNotifier::ServiceNotifier(QObject* parent) : QObject(parent) {
    m_active = ServiceManager::listening();
    m_watchdog.setObjectName(QStringLiteral("Timer_ServiceWatchdog"));
    const qint64 usec = m_active ? qint64(ServiceManager::watchdogTimeout().count()) : 0;
    if (usec > 0) {
        // WATCHDOG_USEC is in microseconds and usec / 2000 halves it into milliseconds: 30000000
        // gives 15000 ms. Below 2000 µs the result would be 0, so it is raised to 1 ms. Without a
        // timeout the timer keeps its interval of 0, and ready never starts it.
        m_watchdog.setInterval(std::chrono::milliseconds(qMax<qint64>(1, usec / 2000)));
        connect(&m_watchdog, &QTimer::timeout, this, [this] { send(QByteArrayLiteral("WATCHDOG=1")); });
    }
}

void ServiceNotifier::send(const QByteArray& state) {
    if (!m_active)
        return;
    QString error;
    if (!ServiceManager::notify(state, &error))
        qCWarning(lcApp).noquote() << "cannot tell the service manager" << QString::fromUtf8(state) + ":"
                                   << error;
}

void ServiceNotifier::ready(const QString& summary) {
    if (!m_active)
        return;
    // Whitespace and line breaks collapse to single spaces, so the summary cannot start a further
    // line of the newline-separated message. It is kept so that status() skips the same text.
    m_lastStatus = summary.simplified();
    send("READY=1\nSTATUS=" + m_lastStatus.toUtf8());
    if (m_watchdog.interval() > 0) {
        // The first ping goes out at once rather than one interval later.
        send(QByteArrayLiteral("WATCHDOG=1"));
        m_watchdog.start();
    }
    qCInfo(lcApp) << "service manager told: ready";
}

void ServiceNotifier::status(const QString& summary) {
    const QString line = summary.simplified();
    // It is compared after simplifying, so a change in spacing alone sends nothing.
    if (!m_active || line == m_lastStatus)
        return;
    m_lastStatus = line;
    send("STATUS=" + line.toUtf8());
}

void ServiceNotifier::stopping() {
    if (!m_active)
        return;
    send(QByteArrayLiteral("STOPPING=1\nSTATUS=stopping"));
}
