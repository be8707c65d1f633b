#pragma once

#include <QList>
#include <QString>
#include <utility>

// tevrin.ini read and written line by line, each value as written (QSettings
// would take quotes out, split values at commas and write the whole file its
// own way, losing what a person wrote there).
namespace IniFile {

// The value of key in [group] (both without regard to case); empty when none.
QString value(const QString& file, const QString& group, const QString& key);
// Sets the keys of [group], keeping every other line as it is; a key not
// there yet goes at the end of its group, a group not there at the end of
// the file. The file is replaced whole and readable by its owner only.
bool setValues(const QString& file, const QString& group, const QList<std::pair<QString, QString>>& values,
               QString* error);

} // namespace IniFile
