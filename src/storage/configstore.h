#pragma once

#include "storage/records.h"

class Database;

// Loading of the configuration records at start-up. Each loader throws
// nothing: it reports success through its result.
namespace ConfigStore {
// Reads the first row of System_Table into the cloud settings.
bool LoadCloudSettings(Database& db, CloudSettings& cloud, QString* error);
// Reads the first row of PBXConfig_Table into the PABX link record.
bool LoadPbxSettings(Database& db, PBXHostSettingsRecord& pbx, QString* error);
// Reads SystemConfig into the host and LAN records; false on any failure.
bool LoadHostConfig(Database& db, PCHostRecord& host, EthernetRecord& eth);
// The LAN defaults: a stored value wins, a default fills only what is empty.
void ApplyEthernetDefaults(EthernetRecord& eth);
// Adds the single default rows of the settings tables to a new database.
bool InsertDefaultRows(Database& db, QString* error);
} // namespace ConfigStore
