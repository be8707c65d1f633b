#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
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
// The service's latest log entries as the manager keeps them (the journal),
// oldest first, one line each; empty with the reason in why when there are
// none or they cannot be read.
QStringList journal(QString* why);
} // namespace ServiceManager
