#pragma once

#include "storage/records.h"

#include <QString>

// Checks of settings values, made before anything is stored or sent; the
// setup dialogs and the command line ask the same ones. Each returns the
// message that names the field, or an empty text when the value can be used.
// field is the field's caption without its dash ("QXD Port").
namespace SettingChecks {
QString portProblem(const QString& field, const QString& text);
// An IPv4 address written as four numbers from 0 to 255 ("192.168.1.10");
// empty counts as not set and passes.
QString dottedAddressProblem(const QString& field, const QString& address);
// An address that must be set: four numbers from 0 to 255, not 0.0.0.0.
QString addressProblem(const QString& field, const QString& address);
// The post URL of the platform: empty (not set), or http:// or https://
// with a host and, when a port is written after it, a port from 1 to 65535.
QString platformUrlProblem(const QString& field, const QString& url);
// The TCP/IP host port of the buffer device: address and port, when it is on.
QString tcpHostProblem(const PCHostRecord& record);
// The buffer device's own network settings; the PABX port counts only where
// the device has one (pabxPortInUse).
QString ethernetProblem(const EthernetRecord& record, bool pabxPortInUse);
} // namespace SettingChecks
