#pragma once

#include "storage/records.h"

#include <QString>

class Database;

// Saving the direct PABX link's settings. PABX Setup and the command line use
// the same check and the same save.
namespace ConfigStore {
// Why the settings cannot be saved, as the operator reads it (naming the
// field); empty when they can.
QString PbxSettingsProblem(const PBXHostSettingsRecord& pbx);
// Stores every PBX_ column in PBXConfig_Table in one transaction, adding the
// row when the table has none. False, with the reason in error, when the
// settings are refused, the table refuses them, or no row changed.
bool SavePbxSettings(Database& db, const PBXHostSettingsRecord& pbx, QString* error);
} // namespace ConfigStore
