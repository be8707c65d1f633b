#pragma once

#include "storage/records.h"

#include <QString>

class Clock;
class Database;

// Saving the settings of the host port and of the buffer device's network
// interface, both kept in the one row of SystemConfig. The setup dialogs and
// the command line use these and nothing else to store them; putting them to
// work on the running collector is the collector's business.
namespace ConfigStore {

// Which columns of SystemConfig a host-port save writes.
enum class HostScope {
    Serial = 1,  // Comm_Device, Host_Port and the serial line codes
    Usb = 2,     // Comm_Device, USB_Port and the USB line codes
    Tcpip = 3,   // Comm_Device, HOST_ETH_Enabled, HOST_ETHIp, HOST_ETHPort
    General = 4, // Host_SaveRaw, RawData_PreCheck
};

// Stores the scope's columns of record, stamps Host_LastActivity with the
// clock's time (whole seconds) and writes audit entry 701 ("UPDATE
// SystemConfig SET: " and the seven serial and protocol codes), all in one
// transaction. An empty table gets its row. False with *error, and nothing
// stored or audited, when the database refuses any of it or no row changed.
bool SaveHostPortSettings(Database& db, const Clock& clock, HostScope scope, const PCHostRecord& record,
                          QString* error);

// Stores the ten LAN settings of record in one transaction; an empty table
// gets its row. False with *error, and nothing stored, when the database
// refuses it or no row changed.
bool SaveEthernetSettings(Database& db, const EthernetRecord& record, QString* error);

// The text of audit entry 701 for a host-port record.
QString HostPortAuditText(const PCHostRecord& record);

} // namespace ConfigStore
