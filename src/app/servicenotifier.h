#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

// Tells a service manager (systemd, through the socket NOTIFY_SOCKET names)
// how the collector is: ready once its links and database are up, alive
// while its event loop turns, stopping when the draining stop begins, and a
// one-line summary of its state. Without NOTIFY_SOCKET it sends nothing.
//
// The alive pings come from a timer of the event loop, at half the pace the
// manager asks for (WATCHDOG_USEC): a loop that stops turning stops the
// pings, and the manager restarts the service.
class ServiceNotifier : public QObject {
    Q_OBJECT
public:
    explicit ServiceNotifier(QObject* parent = nullptr);

    // Whether a service manager listens.
    bool active() const { return m_active; }

    void ready(const QString& summary);
    // Sent only when it differs from the last one sent.
    void status(const QString& summary);
    void stopping();

private:
    void send(const QByteArray& state);

    bool m_active = false;
    QTimer m_watchdog;
    QString m_lastStatus;
};
