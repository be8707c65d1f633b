#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <optional>
#include <utility>

// The config command's keys of the [Mail] and [Heartbeat] groups of
// tevrin.ini: mail.Server, mail.Security, mail.User, mail.Password,
// mail.From, mail.To, mail.MinIntervalMinutes, mail.CaFile, heartbeat.Url and
// heartbeat.IntervalSeconds (any case).
namespace AlertConfig {

// The key as shown ("mail.Server") for a key as given in any case; empty
// when it is none of these.
QString knownKey(const QString& key);
// Every key with its value in the ini file; the password as "********".
QList<std::pair<QString, QString>> shown(const QString& iniFile);
// values: keys as knownKey() gives them. A refusal message, or nothing
// when every value may be stored.
std::optional<QString> check(const QString& iniFile, const QMap<QString, QString>& values);
bool store(const QString& iniFile, const QMap<QString, QString>& values, QString* error);

} // namespace AlertConfig
