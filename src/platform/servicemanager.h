#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>

// The service manager that started this process (systemd on Linux): whether
// one listens, how often it wants to hear that the process is alive, and the
// state lines sent to it.
namespace ServiceManager {
// Whether a service manager listens for state lines.
bool listening();
// The longest silence the manager accepts before it restarts the service;
// zero when it asks for no alive pings.
std::chrono::microseconds watchdogTimeout();
// Sends newline-separated state assignments ("READY=1", "STATUS=...").
// False with the reason in error when the manager cannot be told.
bool notify(const QByteArray& state, QString* error);
} // namespace ServiceManager
