#pragma once

#include "storage/records.h"

#include <QStringList>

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
// Gives every settings table that has no row its single default row (the
// row a new database starts with), all in one transaction. *filled names the
// tables that got one.
bool FillEmptySettingsTables(Database& db, QStringList* filled, QString* error);
} // namespace ConfigStore
