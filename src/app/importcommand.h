#pragma once

#include <QString>
#include <QStringList>

namespace Cli {
// `import FILE --source pabx|device [--dry-run]` on the folder's database.
int importCapture(const QString& appFolder, const QStringList& args);
} // namespace Cli
