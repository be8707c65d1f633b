/*
 * Renames and appends so that the result is on the disk before returning. renameDurably syncs the
 * target's folder after the rename. appendDurably notes whether the file existed and where it
 * ended, then writes everything and syncs. On a failed write or sync it truncates back to that
 * end, and when a write fails it also removes a file it made itself. A newly made file also gets
 * its folder synced so that its name is kept.
 */
#include "platform/filesync.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace FileSync {

namespace {
bool syncFolderOf(const QString& path) {
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

QString systemError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}
} // namespace

bool renameDurably(const QString& from, const QString& to, QString* error) {
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
        if (error)
            *error = QStringLiteral("cannot rename %1 to %2: %3").arg(from, to, systemError());
        return false;
    }
    // The rename has already happened, so true is returned whatever the folder sync gives.
    syncFolderOf(to);
    return true;
}

bool appendDurably(const QString& path, const QByteArray& data, QString* error) {
    // Checked before open, because open would create the file.
    const bool existed = QFileInfo::exists(path);
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error)
            *error = QStringLiteral("cannot open %1: %2").arg(path, systemError());
        return false;
    }
    // A write that finds no room leaves nothing of itself behind: half a
    // line could be read back as a record of its own.
    const off_t before = ::lseek(fd, 0, SEEK_END);
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes counts as a failure, so the loop cannot spin without progress.
        if (n <= 0) {
            if (error)
                *error = QStringLiteral("cannot write %1: %2").arg(path, systemError());
            // When lseek failed, before is negative and no truncation is tried.
            if (before >= 0 && ::ftruncate(fd, before) == 0)
                ::fsync(fd);
            ::close(fd);
            if (!existed)
                ::unlink(QFile::encodeName(path).constData());
            return false;
        }
        done += n;
    }
    if (::fsync(fd) != 0) {
        if (error)
            *error = QStringLiteral("cannot sync %1: %2").arg(path, systemError());
        // Taken back, so that a second try does not write the rows twice.
        if (before >= 0 && ::ftruncate(fd, before) == 0)
            ::fsync(fd);
        ::close(fd);
        return false;
    }
    ::close(fd);
    if (!existed)
        syncFolderOf(path);
    return true;
}

} // namespace FileSync
