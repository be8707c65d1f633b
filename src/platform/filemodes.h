#pragma once

#include <QString>

// Who may read and write a file: the system's own access rights.
namespace OwnerOnly {
// Every file and folder this process makes from now on is for its owner only.
void restrictNewFiles();

enum class Change { Unchanged, Changed, Failed };
// Takes group and other access from one file or folder: a file becomes
// read-write for its owner (0600), a folder keeps its owner's rights and
// lets the owner in (0700). Symbolic links and anything but plain files and
// folders are left alone. On Failed, error holds the reason.
Change tighten(const QString& path, QString* error);
} // namespace OwnerOnly
