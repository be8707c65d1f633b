#pragma once

#include <QString>
#include <QStringList>

namespace Cli {
// `config show` and `config set KEY=VALUE ...` on the folder's database.
int config(const QString& appFolder, const QStringList& args);
} // namespace Cli
