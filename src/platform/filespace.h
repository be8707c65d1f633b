#pragma once

#include <QString>

// Room on the disk held by a file: blocks really allocated, so that giving
// them back later frees that much.
namespace FileSpace {
// Makes the file at path (created 0600 when missing) `to` bytes long, the
// blocks from `from` on allocated and synced to the disk. When that fails
// the file is cut back to `from` bytes, and error says why.
bool allocate(const QString& path, qint64 from, qint64 to, QString* error);
// Cuts the file at path to `bytes` (0: removes it). False when that failed.
bool cut(const QString& path, qint64 bytes);
} // namespace FileSpace
