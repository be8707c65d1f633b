#include "platform/instancelock.h"

#include <QByteArray>
#include <QFile>
#include <QSysInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Open-file-description locks: they belong to the one open file, so neither
// another handle on the same file in this process nor a child that inherits
// nothing can lose or share them, and the kernel drops them with the last
// handle.

namespace {

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

struct flock wholeFile(short type) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 0;
    return range;
}

// The process number on the first line of the open file; 0 when there is none.
qint64 processNamedIn(int fd) {
    char text[64] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0)
        return 0;
    const QByteArray first = QByteArray(text, int(n)).split('\n').value(0).trimmed();
    bool ok = false;
    const qint64 pid = first.toLongLong(&ok);
    return ok && pid > 0 ? pid : 0;
}

bool writeAll(int fd, const QByteArray& text) {
    qint64 done = 0;
    while (done < text.size()) {
        const ssize_t n = ::pwrite(fd, text.constData() + done, size_t(text.size() - done), off_t(done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += n;
    }
    return true;
}

} // namespace

InstanceLock::InstanceLock(QString path) : m_path(std::move(path)) {}

InstanceLock::~InstanceLock() {
    release();
}

InstanceLock::Outcome InstanceLock::take() {
    if (m_handle >= 0)
        return Outcome::Taken;
    m_holder = 0;
    m_error.clear();
    const QByteArray name = QFile::encodeName(m_path);
    // A holder that ends removes its file while it still holds the lock; one
    // who opened that file just before finds it gone once it holds the lock,
    // and tries again on the new file. A few rounds settle any such race.
    for (int round = 0; round < 8; ++round) {
        const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
            const int error = errno;
            m_error = systemError(error);
            if (error == ENOSPC || error == EDQUOT)
                return Outcome::NoRoom;
            if (error == EACCES || error == EPERM || error == EROFS)
                return Outcome::Denied;
            return Outcome::Failed;
        }
        struct flock range = wholeFile(F_WRLCK);
        if (::fcntl(fd, F_OFD_SETLK, &range) != 0) {
            const int error = errno;
            if (error == EAGAIN || error == EACCES) {
                m_holder = processNamedIn(fd);
                ::close(fd);
                return Outcome::HeldElsewhere;
            }
            m_error = systemError(error);
            ::close(fd);
            return Outcome::Failed;
        }
        struct stat held = {};
        struct stat named = {};
        if (::fstat(fd, &held) != 0 || ::stat(name.constData(), &named) != 0 || held.st_dev != named.st_dev ||
            held.st_ino != named.st_ino) {
            ::close(fd);
            continue;
        }
        // Whatever an earlier holder left in the file gives way to this one.
        const QByteArray text = QByteArray::number(qint64(::getpid())) + "\ntevrin-cloud-parser\n" +
                                QSysInfo::machineHostName().toUtf8() + '\n';
        if (::ftruncate(fd, 0) != 0 || !writeAll(fd, text)) {
            const int error = errno;
            m_error = systemError(error);
            ::unlink(name.constData());
            ::close(fd);
            return error == ENOSPC || error == EDQUOT ? Outcome::NoRoom : Outcome::Failed;
        }
        m_handle = fd;
        return Outcome::Taken;
    }
    m_error = QStringLiteral("the lock file kept changing under the start");
    return Outcome::Failed;
}

void InstanceLock::release() {
    if (m_handle < 0)
        return;
    ::unlink(QFile::encodeName(m_path).constData());
    ::close(m_handle);
    m_handle = -1;
}

qint64 InstanceLock::heldBy(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct flock range = wholeFile(F_WRLCK);
    qint64 holder = 0;
    if (::fcntl(fd, F_OFD_GETLK, &range) == 0 && range.l_type != F_UNLCK) {
        holder = processNamedIn(fd);
        if (holder == 0)
            holder = -1;
    }
    ::close(fd);
    return holder;
}
