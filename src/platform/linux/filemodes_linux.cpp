/*
 * Gives new files a 077 umask and tightens one existing file or folder to owner-only rights. It
 * inspects the path with lstat, so links are never followed, and calls chmod only when the mode
 * differs.
 */
#include "platform/filemodes.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace OwnerOnly {

namespace {
constexpr mode_t kFileMode = 0600;
constexpr mode_t kFolderMode = 0700;
} // namespace

void restrictNewFiles() {
    ::umask(077);
}

Change tighten(const QString& path, QString* error) {
    struct stat st {};
    const QByteArray native = QFile::encodeName(path);
    // A path that cannot be inspected counts as Unchanged, not Failed.
    if (::lstat(native.constData(), &st) != 0 || S_ISLNK(st.st_mode))
        return Change::Unchanged;
    const bool folder = S_ISDIR(st.st_mode);
    if (!folder && !S_ISREG(st.st_mode))
        return Change::Unchanged;
    // Folders keep the owner's rights; files lose an executable bit they never need.
    const mode_t wanted = folder ? ((st.st_mode & 07777 & ~mode_t(077)) | kFolderMode) : kFileMode;
    if ((st.st_mode & 07777) == wanted)
        return Change::Unchanged;
    if (::chmod(native.constData(), wanted) != 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return Change::Failed;
    }
    return Change::Changed;
}

} // namespace OwnerOnly
