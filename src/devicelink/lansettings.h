#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

struct EthernetRecord;

// The LAN parameter commands that put record into a device of the given
// model, in the order the device takes them. The QXD-9001 takes every
// parameter; the QXD-9003 has no PABX connection type and no logon password.
// A device that has not said what it is (or another model) gets none.
QList<QByteArray> lanParameterCommands(const QString& model, const EthernetRecord& record);
