/*
 * Reads the [Status] group of an ini file into a StatusSettings. PublishSeconds and AllowRemote go
 * through QSettings and are range- or flag-checked, and Listen is taken trimmed. Token is scanned
 * from the raw file text so that its separators survive, then passed through parseToken. A refused
 * value adds a line to problems and leaves the default in place; a refused token sets tokenRefused
 * instead.
 */
#include "app/statussettings.h"

#include "core/flags.h"

#include <QFile>
#include <QSettings>

namespace {

// The value of key in [group] as the file holds it, after the "=", without
// the spaces around it; nothing when the key is not there. (QSettings would
// cut a value at ";" and split it at ",".) The last one written counts.
std::optional<QString> writtenValue(const QString& iniFile, const QString& group, const QString& key) {
    QFile file(iniFile);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    std::optional<QString> value;
    QString current;
    // The whole file is split on '\n' and a trailing '\r' is chopped from each line, so files with
    // either line ending read the same.
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (QString line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QString t = line.trimmed();
        // A bracketed line switches the current group, matched exactly and case-sensitively. Lines
        // before any header belong to no group and can only match an empty group name.
        if (t.startsWith(QLatin1Char('[')) && t.endsWith(QLatin1Char(']'))) {
            current = t.mid(1, t.size() - 2).trimmed();
            continue;
        }
        // Comment lines and keys of other groups are passed over.
        if (current != group || t.startsWith(QLatin1Char(';')) || t.startsWith(QLatin1Char('#')))
            continue;
        // The key is cut from the untrimmed line. A line starting with "=" has no key (eq is 0)
        // and is skipped. A later match overwrites an earlier one.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq > 0 && line.left(eq).trimmed() == key)
            value = line.mid(eq + 1).trimmed();
    }
    return value;
}

QString text(const QVariant& v) {
    // An unquoted value with commas comes back as a list.
    return v.typeId() == QMetaType::QStringList ? v.toStringList().join(QLatin1Char(',')) : v.toString();
}

} // namespace

std::optional<QString> StatusSettings::parseToken(const QString& written, QString* why) {
    QString token = written.trimmed();
    if (token.size() >= 2 && token.startsWith(QLatin1Char('"')) && token.endsWith(QLatin1Char('"'))) {
        const QString inner = token.mid(1, token.size() - 2);
        token.clear();
        for (qsizetype i = 0; i < inner.size(); ++i) {
            if (inner[i] == QLatin1Char('\\') && i + 1 < inner.size() &&
                (inner[i + 1] == QLatin1Char('"') || inner[i + 1] == QLatin1Char('\\'))) {
                token += inner[++i];
            } else if (inner[i] == QLatin1Char('"')) {
                *why = QStringLiteral("a double quote inside the quotes must be written \\\"");
                return std::nullopt;
            } else {
                token += inner[i];
            }
        }
    }
    // The check runs after unquoting, so quotes cannot carry a space or control character into the
    // token.
    for (const QChar c : token)
        if (c.unicode() < 0x21 || c.unicode() > 0x7e) {
            *why = QStringLiteral("a token holds visible ASCII characters only (no spaces, no control "
                                  "characters)");
            return std::nullopt;
        }
    return token;
}

StatusSettings StatusSettings::read(const QString& iniFile) {
    StatusSettings s;
    QSettings ini(iniFile, QSettings::IniFormat);

    const QVariant publish = ini.value(QStringLiteral("Status/PublishSeconds"));
    if (publish.isValid()) {
        bool ok = false;
        // A value such as "12, 3" comes back from QSettings as a list; text() joins it, toInt then
        // fails, and the default is used. PublishSeconds=0 is refused the same way, below the
        // minimum of 1.
        const int seconds = text(publish).trimmed().toInt(&ok);
        if (ok && seconds >= MinPublishSeconds && seconds <= MaxPublishSeconds)
            s.publish = std::chrono::seconds(seconds);
        else
            s.problems << QStringLiteral(
                              "[Status] PublishSeconds=%1 refused: give whole seconds from %2 to %3; "
                              "%4 s used")
                              .arg(text(publish))
                              .arg(MinPublishSeconds)
                              .arg(MaxPublishSeconds)
                              .arg(DefaultPublish.count());
    }

    // An absent Listen yields an empty string.
    s.listen = text(ini.value(QStringLiteral("Status/Listen"))).trimmed();

    const QVariant remote = ini.value(QStringLiteral("Status/AllowRemote"));
    if (remote.isValid()) {
        const std::optional<bool> flag = parseFlag(text(remote));
        if (flag)
            s.allowRemote = *flag;
        else
            s.problems << QStringLiteral("[Status] AllowRemote=%1 refused: give yes or no; no used")
                              .arg(text(remote));
    }

    // Token is read from the raw text, not through QSettings, so commas and semicolons stay part
    // of it.
    if (const std::optional<QString> written =
            writtenValue(iniFile, QStringLiteral("Status"), QStringLiteral("Token"))) {
        QString why;
        if (const std::optional<QString> token = parseToken(*written, &why)) {
            s.token = *token;
        } else {
            s.tokenRefused = true;
            // The token itself is never logged.
            s.problems << QStringLiteral("[Status] Token refused: %1; the status is not served until it is "
                                         "mended")
                              .arg(why);
        }
    }
    return s;
}
