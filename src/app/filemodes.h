#pragma once

#include <QString>

// Files that hold passwords or call records (the database and its journal
// files, the upload and archive files, the rescue file, tevrin.ini) are for
// the collector's own user only: read and written by the owner alone (0600),
// in folders only the owner can enter (0700).
namespace FileModes {
// Every file and folder the collector makes from now on is owner-only.
void restrictNewFiles();
// Takes group and other access from what an earlier release (or a copy) left
// readable in the application folder (ending in "/"). Symbolic links are
// left alone. Returns how many files and folders were changed.
int tightenAppFolder(const QString& appFolder);
} // namespace FileModes
