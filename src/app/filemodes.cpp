#include "app/filemodes.h"

#include "core/logging.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <sys/stat.h>

namespace FileModes {

namespace {
constexpr mode_t kFileMode = 0600;
constexpr mode_t kFolderMode = 0700;

// One file or folder; true when its mode was changed.
bool tighten(const QString& path) {
    struct stat st {};
    const QByteArray native = QFile::encodeName(path);
    if (::lstat(native.constData(), &st) != 0 || S_ISLNK(st.st_mode))
        return false;
    const bool folder = S_ISDIR(st.st_mode);
    if (!folder && !S_ISREG(st.st_mode))
        return false;
    // Folders keep the owner's rights; files lose an executable bit they never need.
    const mode_t wanted = folder ? ((st.st_mode & 07777 & ~mode_t(077)) | kFolderMode) : kFileMode;
    if ((st.st_mode & 07777) == wanted)
        return false;
    if (::chmod(native.constData(), wanted) != 0) {
        qCWarning(lcApp).noquote() << "cannot make" << path << "owner-only:" << strerror(errno);
        return false;
    }
    return true;
}

int tightenTree(const QString& folder) {
    if (!QFileInfo(folder).isDir())
        return 0;
    int changed = tighten(folder) ? 1 : 0;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        changed += tighten(it.next()) ? 1 : 0;
    return changed;
}
} // namespace

void restrictNewFiles() {
    ::umask(077);
}

int tightenAppFolder(const QString& appFolder) {
    int changed = 0;
    // The folder itself, unless the program file lives in it (the default
    // application folder), which others may need to run.
    const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    if (QFileInfo(program).absolutePath() + QLatin1Char('/') != appFolder)
        changed += tighten(QDir(appFolder).absolutePath()) ? 1 : 0;
    changed += tightenTree(appFolder + QStringLiteral("data"));
    changed += tightenTree(appFolder + QStringLiteral("TevrinParse"));
    const QStringList files = QDir(appFolder).entryList(
        {QStringLiteral("*.ini"), QStringLiteral("*.csv"), QStringLiteral("*.txt"), QStringLiteral("*.json"),
         QStringLiteral("*.lock"), QStringLiteral("*.db"), QStringLiteral("*.db-*")},
        QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : files)
        changed += tighten(appFolder + name) ? 1 : 0;
    if (changed > 0)
        qCInfo(lcApp).noquote() << "made" << changed << "files and folders of" << appFolder
                                << "readable by their owner only";
    return changed;
}

} // namespace FileModes
