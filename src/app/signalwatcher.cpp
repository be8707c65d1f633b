/*
 * Logs each signal that TerminationSignals reports and re-emits it as terminationRequested.
 */
#include "app/signalwatcher.h"

#include "core/logging.h"

SignalWatcher::SignalWatcher(QObject* parent) : QObject(parent) {
    // If the signals cannot be watched, only a warning is logged and terminationRequested is never
    // emitted.
    if (!m_signals.watching()) {
        qCWarning(lcApp) << "cannot watch for SIGTERM and SIGINT";
        return;
    }
    connect(&m_signals, &TerminationSignals::received, this, [this](int signalNumber) {
        qCInfo(lcApp) << "signal" << signalNumber << "received, closing";
        emit terminationRequested(signalNumber);
    });
}
