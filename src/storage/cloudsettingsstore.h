#pragma once

#include "storage/records.h"

#include <QString>

class Database;

namespace ConfigStore {
// Saves the cloud platform settings into the single row of System_Table, in
// one transaction; a table without its row gets one. Returns false with
// *error when nothing was stored (a database failure, or a save that reached
// no row); the stored values are then unchanged.
bool SaveCloudSettings(Database& db, const CloudSettings& cloud, QString* error);
} // namespace ConfigStore
