/*
 * Resolves /proc/self/exe through every link; empty when that path cannot be resolved.
 */
#include "platform/process.h"

#include <QFileInfo>

namespace ProcessFacts {

QString programFile() {
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

} // namespace ProcessFacts
