/*
 * Reads and writes single keys of an INI file as plain lines. value scans the file from top to
 * bottom, tracking whether the current [group] header matches. setValues loads every line,
 * replaces matching keys in place, adds the rest after the group's last non-blank line or in a new
 * group, and rewrites the file through QSaveFile.
 */
#include "app/inifile.h"

#include <QFile>
#include <QSaveFile>
#include <QStringList>

namespace IniFile {

namespace {
QString groupOf(const QString& line) {
    // A header is a trimmed line that starts with '[' and ends with ']'; any other line gives an
    // empty name.
    return line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))
               ? line.mid(1, line.size() - 2).trimmed()
               : QString();
}
QString keyOf(const QString& line) {
    // Comment lines starting with ';' or '#' have no key, and neither does a line with no '=' or
    // one that starts with '='.
    if (line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
        return {};
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    return eq > 0 ? line.left(eq).trimmed() : QString();
}
} // namespace

QString value(const QString& file, const QString& group, const QString& key) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QString value;
    bool inGroup = false;
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        // When a key appears more than once in the group the last one wins; a file that cannot be
        // opened reads as empty values.
        if (line.startsWith(QLatin1Char('[')))
            inGroup = groupOf(line).compare(group, Qt::CaseInsensitive) == 0;
        else if (inGroup && keyOf(line).compare(key, Qt::CaseInsensitive) == 0)
            value = line.mid(line.indexOf(QLatin1Char('=')) + 1).trimmed();
    }
    return value;
}

bool setValues(const QString& file, const QString& group, const QList<std::pair<QString, QString>>& values,
               QString* error) {
    QStringList lines;
    {
        QFile f(file);
        if (f.exists() && !f.open(QIODevice::ReadOnly | QIODevice::Text)) {
            *error = QStringLiteral("cannot read %1: %2").arg(file, f.errorString());
            return false;
        }
        if (f.isOpen()) {
            lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
            // The final newline leaves an empty last element; dropping it keeps each rewrite from
            // adding a blank line.
            if (!lines.isEmpty() && lines.last().isEmpty())
                lines.removeLast();
        }
    }
    QList<std::pair<QString, QString>> missing = values;
    qsizetype groupEnd = -1; // where a key not yet in the group goes
    bool inGroup = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inGroup = groupOf(line).compare(group, Qt::CaseInsensitive) == 0;
            if (inGroup)
                groupEnd = i + 1;
            continue;
        }
        if (!inGroup)
            continue;
        // groupEnd follows the group's last non-blank line, so new keys go before the blank lines
        // that separate it from the next group.
        if (!line.isEmpty())
            groupEnd = i + 1;
        const QString key = keyOf(line);
        for (qsizetype k = 0; k < missing.size(); ++k) {
            // Each wanted key replaces only its first matching line and then leaves missing;
            // matching ignores case, but the line is rewritten with the key spelled as passed.
            if (!key.isEmpty() && key.compare(missing[k].first, Qt::CaseInsensitive) == 0) {
                lines[i] = missing[k].first + QLatin1Char('=') + missing[k].second;
                missing.removeAt(k);
                break;
            }
        }
    }
    if (!missing.isEmpty()) {
        QStringList added;
        for (const auto& [key, v] : missing)
            added << key + QLatin1Char('=') + v;
        if (groupEnd < 0) {
            // A new group is set off from the content before it by one blank line.
            if (!lines.isEmpty() && !lines.last().trimmed().isEmpty())
                lines << QString();
            lines << QLatin1Char('[') + group + QLatin1Char(']');
            groupEnd = lines.size();
        }
        for (qsizetype k = 0; k < added.size(); ++k)
            lines.insert(groupEnd + k, added[k]);
    }
    // QSaveFile writes a temporary file and replaces the original only on commit, so a failed
    // write leaves the old file as it was.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) ||
        out.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8()) < 0 ||
        !out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) || !out.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(file, out.errorString());
        return false;
    }
    return true;
}

} // namespace IniFile
