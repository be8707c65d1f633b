#include "app/appfolder.h"

#include "platform/process.h"

#include <QDir>
#include <QFileInfo>

namespace AppFolder {

bool isSystemFolder(const QString& folder) {
    static const char* const roots[] = {"/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"};
    const QString path = QDir::cleanPath(folder);
    if (path == QLatin1String("/"))
        return true;
    for (const char* root : roots) {
        const QLatin1String r(root);
        if (path == r || path.startsWith(r + QLatin1Char('/')))
            return true;
    }
    return false;
}

QString defaultFor(const QString& programFolder, const std::function<bool(const QString&)>& writable) {
    if (!isSystemFolder(programFolder) && writable(programFolder))
        return programFolder;
    return QString::fromLatin1(SystemDefault);
}

QString programFolder(const char* argv0) {
    const QString self = ProcessFacts::programFile();
    const QString path = !self.isEmpty() ? self : QFileInfo(QString::fromLocal8Bit(argv0)).absoluteFilePath();
    return QFileInfo(path).absolutePath();
}

QString defaultFolder(const char* argv0) {
    // QFileInfo asks access(2), which refuses a read-only mount and an
    // immutable folder to root as well; plain mode bits do not stop root,
    // which is why a system folder is never taken whatever the answer.
    return defaultFor(programFolder(argv0),
                      [](const QString& folder) { return QFileInfo(folder).isWritable(); });
}

} // namespace AppFolder
