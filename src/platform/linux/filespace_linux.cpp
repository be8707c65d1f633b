/*
 * Reserves real disk blocks for a byte range of a file, and gives them back by truncating or
 * removing the file. allocate prefers posix_fallocate and falls back to writing zeros in 64 KiB
 * pieces where the file system refuses it. It then syncs the file, and on any failure truncates it
 * to from so that no partial reservation stays.
 */
#include "platform/filespace.h"

#include <QByteArray>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace FileSpace {

namespace {
// Writes zeros from `from` to `to` where the file system cannot allocate
// blocks ahead of need.
int fillWithZeros(int fd, qint64 from, qint64 to) {
    static const QByteArray zeros(64 * 1024, '\0');
    qint64 at = from;
    while (at < to) {
        // From 0 to 100000 this writes 65536 bytes, then 34464.
        const qint64 chunk = std::min<qint64>(zeros.size(), to - at);
        const ssize_t n = ::pwrite(fd, zeros.constData(), size_t(chunk), off_t(at));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        at += n;
    }
    return 0;
}
} // namespace

bool allocate(const QString& path, qint64 from, qint64 to, QString* error) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // posix_fallocate returns its error number instead of setting errno, so rc carries it.
    int rc = ::posix_fallocate(fd, off_t(from), off_t(to - from));
    if (rc == EOPNOTSUPP || rc == EINVAL)
        rc = fillWithZeros(fd, from, to);
    if (rc == 0 && ::fsync(fd) != 0)
        rc = errno;
    if (rc != 0) {
        // Half an allocation would hide how much room there really is.
        if (::ftruncate(fd, off_t(from)) == 0)
            ::fsync(fd);
        ::close(fd);
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(rc));
        return false;
    }
    ::close(fd);
    return true;
}

bool cut(const QString& path, qint64 bytes) {
    const QByteArray name = QFile::encodeName(path);
    // Zero removes the file rather than leaving it empty.
    if (bytes == 0)
        return ::unlink(name.constData()) == 0;
    return ::truncate(name.constData(), off_t(bytes)) == 0;
}

} // namespace FileSpace
