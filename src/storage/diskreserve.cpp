/*
 * Keeps a placeholder file whose size is the reserve: the bytes it holds are kept from other
 * writers, and cutting the file gives them back to the disk. held() reads the file's size each
 * time, so the file itself is the only state, and FileSpace::allocate and cut grow and shrink it.
 */
#include "storage/diskreserve.h"

#include "platform/filespace.h"

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

// lastPart is clamped into 0..size; for example, 8 MB with a 4 MB size becomes 4 MB.
DiskReserve::DiskReserve(const QString& dataFolder, qint64 size, qint64 lastPart)
    : m_path(QDir(dataFolder).filePath(QString::fromLatin1(FileName))), m_size(std::max<qint64>(0, size)),
      m_lastPart(std::clamp<qint64>(lastPart, 0, m_size)) {}

qint64 DiskReserve::held() const {
    const QFileInfo info(m_path);
    return info.exists() ? info.size() : 0;
}

qint64 DiskReserve::freeBytes() const {
    QStorageInfo storage(QFileInfo(m_path).absolutePath());
    return storage.isValid() ? storage.bytesAvailable() : -1;
}

bool DiskReserve::makeWhole(QString* error) {
    const qint64 had = held();
    if (had >= m_size)
        return true;
    const qint64 free = freeBytes();
    // A free count of -1 (unknown) does not stop the attempt. Example: an empty file of 4 MiB
    // needs 4 MiB plus a 1 MiB margin, 5 MiB in all, free.
    if (free >= 0 && free < (m_size - had) + margin()) {
        if (error)
            *error = QStringLiteral("%1 bytes free, %2 needed").arg(free).arg((m_size - had) + margin());
        return false;
    }
    return FileSpace::allocate(m_path, had, m_size, error);
}

qint64 DiskReserve::shrinkTo(qint64 bytes) {
    const qint64 had = held();
    if (had <= bytes)
        return 0;
    if (!FileSpace::cut(m_path, bytes))
        return 0;
    return had - bytes;
}

bool DiskReserve::growTo(qint64 bytes) {
    const qint64 had = held();
    if (had >= bytes)
        return true;
    return FileSpace::allocate(m_path, had, bytes, nullptr);
}

qint64 DiskReserve::keepLastPart(qint64 leaveFree) {
    shrinkTo(m_lastPart);
    const qint64 had = held();
    const qint64 free = freeBytes();
    if (had < m_lastPart && free > leaveFree)
        growTo(std::min(m_lastPart, had + (free - leaveFree)));
    return held();
}

qint64 DiskReserve::roomLeft() const {
    const qint64 free = freeBytes();
    // An unknown (negative) free count adds nothing.
    return std::min(m_size, held() + std::max<qint64>(0, free));
}

qint64 DiskReserve::releaseForDatabase() {
    return shrinkTo(m_lastPart);
}

qint64 DiskReserve::releasePart(qint64 bytes) {
    constexpr qint64 block = 4096;
    constexpr qint64 margin = 64 * 1024;
    // Example: 10000 bytes plus the 65536 margin is 75536, rounded up to 19 blocks, which is 77824
    // bytes.
    const qint64 room = ((std::max<qint64>(0, bytes) + margin + block - 1) / block) * block;
    return shrinkTo(std::max<qint64>(0, held() - room));
}

qint64 DiskReserve::releaseAll() {
    return shrinkTo(0);
}

qint64 DiskReserve::largestFor(qint64 diskBytes, qint64 freeBytes, qint64 heldBytes) {
    if (diskBytes <= 0 || freeBytes < 0)
        return 0;
    const qint64 share = diskBytes / 10;
    // size + margin (a quarter of size) within what is free.
    const qint64 fits = (std::max<qint64>(freeBytes, 0) + std::max<qint64>(heldBytes, 0)) * 4 / 5;
    return std::min(share, fits);
}
