#pragma once

#include <QString>
#include <QtGlobal>

// Room kept on the disk for the call records the collector has already
// received: a file of a few MB in the data folder whose blocks are allocated
// ahead of need. When the disk is full the file gives its space back, in two
// parts: most of it for the database, so that the rows the links handed over
// can still be written, and a last part for the rescue file at a stop. The
// file is made whole again once the disk has room for it and a margin
// besides.
class DiskReserve {
public:
    static constexpr const char* FileName = "tevrin-space.reserve";
    static constexpr qint64 DefaultSize = 4 * 1024 * 1024;
    // What the first release keeps back for the rescue file.
    static constexpr qint64 DefaultLastPart = 512 * 1024;

    // The largest reserve a disk takes: a tenth of the disk, and no more than
    // fits into what is free at start (the reserve's own blocks counted as
    // free) with its margin besides, so that a reserve never makes the disk
    // full by itself.
    static qint64 largestFor(qint64 diskBytes, qint64 freeBytes, qint64 heldBytes);

    // dataFolder: the folder of the database; size and lastPart are in bytes.
    explicit DiskReserve(const QString& dataFolder, qint64 size = DefaultSize,
                         qint64 lastPart = DefaultLastPart);

    QString path() const { return m_path; }
    qint64 size() const { return m_size; }
    // Bytes the file holds now (0 when it is missing).
    qint64 held() const;
    bool whole() const { return held() >= m_size; }
    // Free bytes on the disk of the data folder (-1 when unknown).
    qint64 freeBytes() const;
    // Free bytes needed, besides the reserve itself, before it is made whole
    // again.
    qint64 margin() const { return m_size / 4; }

    // Makes the file whole (its blocks allocated and on the disk) when the
    // disk has room for the missing part and the margin besides. True when it
    // is whole; false with *error otherwise (a file partly made is cut back
    // to what it held).
    bool makeWhole(QString* error);
    // Gives back all but the last part; the bytes given back.
    qint64 releaseForDatabase();
    // On a full disk at a start: gives back all but the last part, and makes
    // the file hold the last part again from the disk's free room as far as
    // that leaves leaveFree bytes free, so that the next stop has room for
    // what it must keep. The bytes the file holds afterwards.
    qint64 keepLastPart(qint64 leaveFree);
    // The room left for what is received while the disk is full: what the
    // file still holds and what the disk has free, at most the reserve's size.
    qint64 roomLeft() const;
    // Gives back everything; the bytes given back.
    qint64 releaseAll();
    // Gives back room for `bytes` to be written (whole blocks, with a margin
    // for the file system's own), keeping the rest; the bytes given back.
    qint64 releasePart(qint64 bytes);

private:
    qint64 shrinkTo(qint64 bytes);
    bool growTo(qint64 bytes);

    QString m_path;
    qint64 m_size;
    qint64 m_lastPart;
};
