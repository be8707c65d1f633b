/*
 * Maps the shown alert keys (such as mail.Server or heartbeat.Url) to groups and keys of an INI
 * file, and reads, checks and writes them through a single table. shown reads every key from the
 * file, masks passwords and URL secrets, and fills in defaults for empty values. check tests a map
 * of proposed values against one another and against what the file already holds, and returns the
 * first problem as a message. store performs none of check's tests. It trims and normalizes each
 * value and writes each group with one call. knownKey turns a spelling the user typed, in any case
 * or as the hyphenated alias, into the shown key that check and store look up.
 */
#include "app/alertconfig.h"

#include "app/heartbeat.h"
#include "app/inifile.h"
#include "app/mailalerts.h"
#include "app/mailmessage.h"

#include <QFileInfo>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

namespace AlertConfig {

namespace {
struct Key {
    const char* shown;
    const char* group;
    const char* ini;
    const char* alias; // the config command's hyphenated spelling
};
// The order of this table is the order of the pairs that shown returns.
const Key kKeys[] = {
    {"mail.Server", "Mail", "Server", nullptr},
    {"mail.Security", "Mail", "Security", nullptr},
    {"mail.User", "Mail", "User", nullptr},
    {"mail.Password", "Mail", "Password", nullptr},
    {"mail.From", "Mail", "From", nullptr},
    {"mail.To", "Mail", "To", nullptr},
    {"mail.MinIntervalMinutes", "Mail", "MinIntervalMinutes", "mail.min-interval-minutes"},
    {"mail.CaFile", "Mail", "CaFile", "mail.ca-file"},
    {"heartbeat.Url", "Heartbeat", "Url", nullptr},
    {"heartbeat.IntervalSeconds", "Heartbeat", "IntervalSeconds", "heartbeat.interval-seconds"},
};

// Matches the shown spelling exactly, with case, so store ignores any key that knownKey has not
// turned into that spelling.
const Key* find(const QString& shownKey) {
    for (const Key& k : kKeys)
        if (shownKey == QLatin1String(k.shown))
            return &k;
    return nullptr;
}

// The credentials of an address: a password in it, and the values of query
// items named like a secret.
QString maskedUrl(const QString& text) {
    QUrl url(text);
    // Text that QUrl cannot parse is shown as it stands.
    if (!url.isValid())
        return text;
    if (!url.password().isEmpty())
        url.setPassword(QStringLiteral("********"));
    QUrlQuery query(url);
    bool masked = false;
    // The loop walks a copy of the items, so changing query inside it is allowed. A name matches
    // if it contains any listed word in any case; for example, "apiKey" and "Signature" both
    // match. All items of that name are replaced by a single masked item at the end of the query.
    for (auto& [name, value] : query.queryItems()) {
        static const QStringList secretNames{
            QStringLiteral("pass"), QStringLiteral("pwd"),  QStringLiteral("token"), QStringLiteral("secret"),
            QStringLiteral("key"),  QStringLiteral("auth"), QStringLiteral("sig")};
        for (const QString& s : secretNames)
            if (name.contains(s, Qt::CaseInsensitive)) {
                query.removeAllQueryItems(name);
                query.addQueryItem(name, QStringLiteral("********"));
                masked = true;
                break;
            }
        Q_UNUSED(value);
    }
    if (masked)
        url.setQuery(query);
    // Returns the original text when nothing was masked, so an address without secrets is shown
    // exactly as stored rather than re-encoded by QUrl.
    return url.password().isEmpty() && !masked ? text : url.toString();
}

// Other_Control covers TAB, CR and LF, which an INI value line cannot hold.
bool hasControl(const QString& v) {
    for (const QChar c : v)
        if (c.category() == QChar::Other_Control)
            return true;
    return false;
}
} // namespace

// Compares without case against both spellings. For example, "MAIL.ca-file" gives "mail.CaFile".
// An unknown key gives an empty string.
QString knownKey(const QString& key) {
    for (const Key& k : kKeys)
        if (key.compare(QLatin1String(k.shown), Qt::CaseInsensitive) == 0 ||
            (k.alias && key.compare(QLatin1String(k.alias), Qt::CaseInsensitive) == 0))
            return QLatin1String(k.shown);
    return {};
}

QList<std::pair<QString, QString>> shown(const QString& iniFile) {
    QList<std::pair<QString, QString>> out;
    for (const Key& k : kKeys) {
        QString v = IniFile::value(iniFile, QLatin1String(k.group), QLatin1String(k.ini));
        // The password is masked only when it is set, so an empty one shows as empty. Empty
        // Security and interval values show the defaults that take effect.
        if (QLatin1String(k.ini) == QLatin1String("Password") && !v.isEmpty())
            v = QStringLiteral("********");
        else if (QLatin1String(k.ini) == QLatin1String("Url"))
            v = maskedUrl(v);
        else if (QLatin1String(k.ini) == QLatin1String("Security") && v.isEmpty())
            v = QStringLiteral("starttls");
        else if (QLatin1String(k.ini) == QLatin1String("MinIntervalMinutes") && v.isEmpty())
            v = QString::number(MailSettings::DefaultMinIntervalMinutes);
        else if (QLatin1String(k.ini) == QLatin1String("IntervalSeconds") && v.isEmpty())
            v = QString::number(HeartbeatSettings::DefaultIntervalSeconds);
        out.append({QLatin1String(k.shown), v});
    }
    return out;
}

std::optional<QString> check(const QString& iniFile, const QMap<QString, QString>& values) {
    // Control characters are tested in every value, including those with unknown keys, before any
    // other rule.
    for (auto it = values.begin(); it != values.end(); ++it)
        if (hasControl(it.value()))
            return it.key() + QStringLiteral(": control characters (TAB, line breaks) cannot be stored");
    auto given = [&](const char* key) { return values.contains(QLatin1String(key)); };
    auto value = [&](const char* key) { return values.value(QLatin1String(key)).trimmed(); };
    // A given value overrides the file's value. An unknown value from the file quietly falls back
    // to starttls, while an unknown given value is an error.
    SmtpSender::Security security = SmtpSender::Security::StartTls;
    const QString securityText =
        given("mail.Security") ? value("mail.Security")
                               : IniFile::value(iniFile, QStringLiteral("Mail"), QStringLiteral("Security"));
    if (const auto s = MailSettings::securityFrom(securityText))
        security = *s;
    else if (given("mail.Security"))
        return QStringLiteral("mail.Security: give none, starttls or tls");
    if (given("mail.Server") && !value("mail.Server").isEmpty() &&
        !MailSettings::splitServer(value("mail.Server"), security, nullptr, nullptr))
        return QStringLiteral("mail.Server: give host:port, such as mail.example.com:587");
    const QString serverText =
        given("mail.Server") ? value("mail.Server")
                             : IniFile::value(iniFile, QStringLiteral("Mail"), QStringLiteral("Server"));
    const QString userText = given("mail.User")
                                 ? value("mail.User")
                                 : IniFile::value(iniFile, QStringLiteral("Mail"), QStringLiteral("User"));
    QString host;
    // Combines given and stored values. For example, setting only mail.Security to none fails when
    // the file already has User set and Server "mail.example.com:25". Only localhost, 127.* and
    // ::1 are exempt, and a server that cannot be split skips this test.
    if (security == SmtpSender::Security::None && !userText.isEmpty() &&
        MailSettings::splitServer(serverText, security, &host, nullptr) &&
        host != QLatin1String("localhost") && !host.startsWith(QLatin1String("127.")) &&
        host != QLatin1String("::1"))
        return QStringLiteral(
            "mail.Security: a login (mail.User) to a server on another machine needs starttls "
            "or tls: the password would cross the network in clear");
    // An empty From passes, so it can be cleared.
    if (given("mail.From") && !value("mail.From").isEmpty() &&
        MailMessage::address(value("mail.From")).isEmpty())
        return QStringLiteral("mail.From: \"%1\" is no mail address").arg(value("mail.From"));
    if (given("mail.To")) {
        QString bad;
        MailMessage::addresses(value("mail.To"), &bad);
        if (!bad.isEmpty())
            return QStringLiteral("mail.To: \"%1\" is no mail address (give addresses apart by commas)")
                .arg(bad);
    }
    if (given("mail.MinIntervalMinutes")) {
        bool ok = false;
        // Base 10, after trimming. An empty value fails toInt, so the interval cannot be cleared
        // this way.
        const int n = value("mail.MinIntervalMinutes").toInt(&ok, 10);
        if (!ok || n < 0)
            return QStringLiteral("mail.MinIntervalMinutes: give a whole number of minutes, 0 or more");
    }
    if (given("mail.CaFile") && !value("mail.CaFile").isEmpty()) {
        QString path = value("mail.CaFile");
        // A relative path is resolved against the INI file's folder. For example, "ca.pem" next to
        // /etc/app/app.ini is checked as /etc/app/ca.pem. store writes the path as it was given.
        if (QFileInfo(path).isRelative())
            path = QFileInfo(iniFile).absolutePath() + QLatin1Char('/') + path;
        if (!QFileInfo(path).isFile())
            return QStringLiteral("mail.CaFile: there is no file %1").arg(path);
    }
    if (given("heartbeat.Url") && !value("heartbeat.Url").isEmpty()) {
        const QUrl u(value("heartbeat.Url"), QUrl::StrictMode);
        const QString scheme = u.scheme().toLower();
        if (!u.isValid() || u.host().isEmpty() ||
            (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
            return QStringLiteral("heartbeat.Url: give an http or https address");
    }
    if (given("heartbeat.IntervalSeconds")) {
        bool ok = false;
        const int n = value("heartbeat.IntervalSeconds").toInt(&ok, 10);
        if (!ok || n < HeartbeatSettings::MinIntervalSeconds)
            return QStringLiteral("heartbeat.IntervalSeconds: give a whole number of seconds, %1 or more")
                .arg(HeartbeatSettings::MinIntervalSeconds);
    }
    return std::nullopt;
}

bool store(const QString& iniFile, const QMap<QString, QString>& values, QString* error) {
    // Mail is written before Heartbeat, and a failure in Mail leaves Heartbeat unwritten. A group
    // with no given keys is not touched, so an empty map returns true.
    for (const char* group : {"Mail", "Heartbeat"}) {
        QList<std::pair<QString, QString>> lines;
        for (auto it = values.begin(); it != values.end(); ++it) {
            const Key* k = find(it.key());
            if (!k || QLatin1String(k->group) != QLatin1String(group))
                continue;
            QString v = it.value().trimmed();
            // Security is stored in lower case, and To is rewritten as the parsed addresses joined
            // by ", ".
            if (QLatin1String(k->ini) == QLatin1String("Security"))
                v = v.toLower();
            else if (QLatin1String(k->ini) == QLatin1String("To"))
                v = MailMessage::addresses(v).join(QStringLiteral(", "));
            lines.append({QLatin1String(k->ini), v});
        }
        if (!lines.isEmpty() && !IniFile::setValues(iniFile, QLatin1String(group), lines, error))
            return false;
    }
    return true;
}

} // namespace AlertConfig
