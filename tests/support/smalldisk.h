#pragma once

#include <QString>
#include <QtGlobal>

// Small disks of a test's own: tmpfs mounts in a mount namespace that this
// thread (and every program it starts) gets for itself, so that they vanish
// with the test program. Needs root; each returns an empty text when it
// worked and the reason otherwise, for a QSKIP.
namespace SmallDisk {
QString privateMounts();
// Mounts a tmpfs of `bytes` bytes on the folder path.
QString mount(const QString& path, qint64 bytes);
// Makes folder read-only (a read-only bind mount of itself); even root
// cannot write there then.
QString makeReadOnly(const QString& folder);
void unmount(const QString& path);
// Fills the disk of file's folder with that file until nothing more can be
// written; the bytes written (-1 when the file cannot be made).
qint64 fill(const QString& file);
} // namespace SmallDisk
