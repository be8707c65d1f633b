/*
 * Rewrites one key of an ini file as plain text. The old lines are read with their line ending
 * kept, and the group header and the key's last line inside that group are found. That line is
 * then replaced, a line is inserted at the group's end, or a new group is appended. The value goes
 * through quoted(), and the whole text is written through QSaveFile, so the old file stays until
 * commit() succeeds.
 */
#include "core/inifile.h"

#include <QFile>
#include <QSaveFile>
#include <QStringList>

namespace IniFile {

// Each quote and backslash gets a backslash before it, and the whole is wrapped in quotes: a"b\c
// becomes "a\"b\\c".
QString quoted(const QString& value) {
    QString out = QStringLiteral("\"");
    for (const QChar c : value) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        out += c;
    }
    return out + QLatin1Char('"');
}

bool setValue(const QString& file, const QString& group, const QString& key, const QString& value,
              QString* error) {
    QStringList lines;
    QString newline = QStringLiteral("\n");
    {
        QFile in(file);
        if (in.exists()) {
            if (!in.open(QIODevice::ReadOnly)) {
                *error = QStringLiteral("cannot read %1: %2").arg(file, in.errorString());
                return false;
            }
            const QString text = QString::fromUtf8(in.readAll());
            // One CRLF anywhere makes the whole file CRLF; the split and the final join both use
            // that ending.
            if (text.contains(QLatin1String("\r\n")))
                newline = QStringLiteral("\r\n");
            lines = text.split(newline);
            // Text ending in a line break splits into a trailing empty piece; dropping it stops
            // each write from adding a blank line.
            if (!lines.isEmpty() && lines.last().isEmpty())
                lines.removeLast();
        }
    }
    const QString entry = key + QLatin1Char('=') + quoted(value);
    const QString header = QLatin1Char('[') + group + QLatin1Char(']');
    qsizetype groupAt = -1;
    qsizetype groupEnd = lines.size();
    qsizetype keyAt = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // The first header after the group's own ends the search, so only keys inside the
            // group are matched.
            if (groupAt >= 0 && groupEnd == lines.size() && i > groupAt) {
                groupEnd = i;
                break;
            }
            if (line == header)
                groupAt = i;
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (groupAt >= 0 && eq > 0 && line.left(eq).trimmed() == key)
            keyAt = i; // the last one is the one that counts
    }
    if (keyAt >= 0) {
        lines[keyAt] = entry;
    } else if (groupAt >= 0) {
        // After the group's last value, before the blank lines that part it from the next.
        qsizetype at = groupEnd;
        while (at > groupAt + 1 && lines[at - 1].trimmed().isEmpty())
            --at;
        lines.insert(at, entry);
    } else {
        // A blank line parts the new group from earlier text, unless the file is empty or already
        // ends blank.
        if (!lines.isEmpty() && !lines.last().trimmed().isEmpty())
            lines << QString();
        lines << header << entry;
    }
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write %1: %2").arg(file, out.errorString());
        return false;
    }
    out.write((lines.join(newline) + newline).toUtf8());
    if (!out.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(file, out.errorString());
        return false;
    }
    return true;
}

} // namespace IniFile
