#pragma once

#include <QObject>

class QSocketNotifier;

// Requests from outside to end the program (on Linux SIGTERM and SIGINT),
// brought onto the event loop.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    // Catches the requests from now on; those that come before an object of
    // this class exists wait and are reported by it. False when they cannot
    // be caught.
    static bool install();

    // Catches the requests (install() is called when it was not) and reports
    // each one once the event loop runs.
    explicit TerminationSignals(QObject* parent = nullptr);
    // Gives the requests back to the system's default handling.
    ~TerminationSignals() override;

    // Whether the requests are caught and reported.
    bool watching() const { return m_notifier != nullptr; }

signals:
    void received(int signalNumber);

private:
    QSocketNotifier* m_notifier = nullptr;
};
