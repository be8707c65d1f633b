/*
 * Takes group and other access off the application folder's files through OwnerOnly, and passes on
 * the owner-only rule for files made later. tightenAppFolder covers the folder itself, the whole
 * data and TevrinParse trees, and the top-level files that match the listed patterns. It counts
 * the changes and logs one summary line.
 */
#include "app/filemodes.h"

#include "core/logging.h"
#include "platform/filemodes.h"
#include "platform/process.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

namespace FileModes {

namespace {
// One file or folder; true when its mode was changed.
bool tighten(const QString& path) {
    // A failure is logged as a warning and not counted; the walk goes on with the next path.
    QString error;
    const OwnerOnly::Change change = OwnerOnly::tighten(path, &error);
    if (change == OwnerOnly::Change::Failed)
        qCWarning(lcApp).noquote() << "cannot make" << path << "owner-only:" << error;
    return change == OwnerOnly::Change::Changed;
}

// A missing folder gives 0. The folder itself is counted along with everything below it.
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
    OwnerOnly::restrictNewFiles();
}

int tightenAppFolder(const QString& appFolder) {
    int changed = 0;
    // The folder itself, unless the program file lives in it (the default
    // application folder), which others may need to run.
    const QString program = ProcessFacts::programFile();
    // A plain text comparison: it matches only when appFolder is the program's absolute folder
    // with a trailing "/". Any other spelling of the same folder leads to the folder being
    // tightened.
    if (QFileInfo(program).absolutePath() + QLatin1Char('/') != appFolder)
        changed += tighten(QDir(appFolder).absolutePath()) ? 1 : 0;
    changed += tightenTree(appFolder + QStringLiteral("data"));
    changed += tightenTree(appFolder + QStringLiteral("TevrinParse"));
    // Only files directly in the folder are listed. "*.db-*" also takes the database's side files,
    // such as its -wal journal.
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
