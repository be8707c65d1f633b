#pragma once

#include "platform/signals.h"

#include <QObject>

// Turns SIGTERM and SIGINT into a Qt signal on the event loop, so that a
// service stop or a logout runs the close sequence.
class SignalWatcher : public QObject {
    Q_OBJECT
public:
    explicit SignalWatcher(QObject* parent = nullptr);
    // Catches SIGTERM and SIGINT from now on; the watcher made later reports
    // what came meanwhile. Called first thing by the program entry, so that
    // no signal during start-up ends the program without its close sequence.
    static bool installHandlers() { return TerminationSignals::install(); }

signals:
    void terminationRequested(int signalNumber);

private:
    TerminationSignals m_signals;
};
