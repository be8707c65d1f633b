#pragma once

#include "storage/records.h"

#include <QString>

// Checks of settings values, made before anything is stored or sent; the
// setup dialogs and the command line ask the same ones. Each returns the
// message that names the field, or an empty text when the value can be used.
// field is the field's caption without its dash ("QXD Port").
namespace SettingChecks {
QString portProblem(const QString& field, const QString& text);
// An address that must be set: neither empty nor 0.0.0.0.
QString addressProblem(const QString& field, const QString& address);
// The TCP/IP host port of the buffer device: address and port, when it is on.
QString tcpHostProblem(const PCHostRecord& record);
// The buffer device's own network settings; the PABX port counts only where
// the device has one (pabxPortInUse).
QString ethernetProblem(const EthernetRecord& record, bool pabxPortInUse);
} // namespace SettingChecks
