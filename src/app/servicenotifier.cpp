#include "app/servicenotifier.h"

#include "core/logging.h"

#include <systemd/sd-daemon.h>

ServiceNotifier::ServiceNotifier(QObject* parent) : QObject(parent) {
    m_active = !qEnvironmentVariableIsEmpty("NOTIFY_SOCKET");
    m_watchdog.setObjectName(QStringLiteral("Timer_ServiceWatchdog"));
    uint64_t usec = 0;
    if (m_active && sd_watchdog_enabled(0, &usec) > 0 && usec > 0) {
        m_watchdog.setInterval(std::chrono::milliseconds(qMax<uint64_t>(1, usec / 2000)));
        connect(&m_watchdog, &QTimer::timeout, this, [this] { send(QByteArrayLiteral("WATCHDOG=1")); });
    }
}

void ServiceNotifier::send(const QByteArray& state) {
    if (!m_active)
        return;
    const int rc = sd_notify(0, state.constData());
    if (rc < 0)
        qCWarning(lcApp).noquote() << "cannot tell the service manager" << QString::fromUtf8(state) + ":"
                                   << QString::fromLocal8Bit(strerror(-rc));
}

void ServiceNotifier::ready(const QString& summary) {
    if (!m_active)
        return;
    m_lastStatus = summary.simplified();
    send("READY=1\nSTATUS=" + m_lastStatus.toUtf8());
    if (m_watchdog.interval() > 0) {
        send(QByteArrayLiteral("WATCHDOG=1"));
        m_watchdog.start();
    }
    qCInfo(lcApp) << "service manager told: ready";
}

void ServiceNotifier::status(const QString& summary) {
    const QString line = summary.simplified();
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
