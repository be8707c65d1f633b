#pragma once

#include <QByteArray>
#include <QString>

// File operations that are on the disk when they return.
namespace FileSync {
// Renames from to to (to must not exist) and syncs the folder, so that the
// new name survives a power cut.
bool renameDurably(const QString& from, const QString& to, QString* error);
// Appends data to path (created when missing) and syncs the file.
bool appendDurably(const QString& path, const QByteArray& data, QString* error);
} // namespace FileSync
