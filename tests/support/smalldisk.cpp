/*
 * Makes small, private disks for tests: tmpfs mounts and read-only bind mounts inside a mount
 * namespace of the process's own. mount() and makeReadOnly() first call privateMounts(), which
 * does the unsharing only once. Every function reports failure as a text reason rather than a
 * flag. fill() writes a file until its disk takes no more.
 */
#include "support/smalldisk.h"

#include <QByteArray>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace SmallDisk {

namespace {
QString systemError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}
} // namespace

QString privateMounts() {
    // The static lambda runs unshare and the private remount at most once, and later calls return
    // the same reason.
    static const QString reason = [] {
        if (::unshare(CLONE_NEWNS) != 0)
            return QStringLiteral("no mount namespace of its own (needs root): ") + systemError();
        // Remounting the whole tree as private, recursively, stops mounts made here from spreading
        // to the shared mounts outside the namespace.
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return QStringLiteral("mounts cannot be made private: ") + systemError();
        return QString();
    }();
    return reason;
}

QString mount(const QString& path, qint64 bytes) {
    if (const QString why = privateMounts(); !why.isEmpty())
        return why;
    const QByteArray options = "size=" + QByteArray::number(bytes);
    if (::mount("tevrin-test", QFile::encodeName(path).constData(), "tmpfs", 0, options.constData()) != 0)
        return QStringLiteral("cannot mount a tmpfs: ") + systemError();
    return {};
}

QString makeReadOnly(const QString& folder) {
    if (const QString why = privateMounts(); !why.isEmpty())
        return why;
    const QByteArray path = QFile::encodeName(folder);
    // A bind mount is not made read-only at once, so the folder is first bound onto itself and
    // then remounted with MS_RDONLY.
    if (::mount(path.constData(), path.constData(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, path.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        return QStringLiteral("cannot make a read-only mount: ") + systemError();
    return {};
}

// MNT_DETACH detaches the mount even while files on it are still open; the result is not checked.
void unmount(const QString& path) {
    ::umount2(QFile::encodeName(path).constData(), MNT_DETACH);
}

qint64 fill(const QString& file) {
    const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return -1;
    const QByteArray block(64 * 1024, 'x');
    qint64 total = 0;
    // Each block size is written until a write returns 0 or fails, then halved down to 1 byte, so
    // free space smaller than a block is still filled.
    for (qsizetype size = block.size(); size > 0; size /= 2) {
        for (;;) {
            const ssize_t n = ::write(fd, block.constData(), size_t(size));
            if (n <= 0)
                break;
            total += n;
        }
    }
    ::close(fd);
    return total;
}

} // namespace SmallDisk
