#pragma once

#include <QString>

namespace IniFile {
// Sets `key` of `[group]` in an ini file to `value`, leaving every other line
// (comments, other groups, values QSettings would rewrite) as it is; a
// missing group or key is added, a missing file made. The value is written
// quoted, so QSettings reads it back as one text whatever it holds. The file
// is replaced whole (never half written). False with *error when it could not
// be written.
bool setValue(const QString& file, const QString& group, const QString& key, const QString& value,
              QString* error);
// The text QSettings reads back as `value`.
QString quoted(const QString& value);
} // namespace IniFile
