#include "platform/servicemanager.h"

#include <cstring>
#include <systemd/sd-daemon.h>

namespace ServiceManager {

bool listening() {
    return !qEnvironmentVariableIsEmpty("NOTIFY_SOCKET");
}

std::chrono::microseconds watchdogTimeout() {
    uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) > 0)
        return std::chrono::microseconds(usec);
    return std::chrono::microseconds(0);
}

bool notify(const QByteArray& state, QString* error) {
    const int rc = sd_notify(0, state.constData());
    if (rc >= 0)
        return true;
    if (error)
        *error = QString::fromLocal8Bit(std::strerror(-rc));
    return false;
}

} // namespace ServiceManager
