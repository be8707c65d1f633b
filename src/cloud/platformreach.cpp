#include "cloud/platformreach.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QStringList>
#include <cstdlib>

namespace PlatformReach {

namespace {

const QString kMask = QStringLiteral("********");

// A proxy URL as curl takes it: without a scheme it is an http one.
QUrl proxyUrl(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty())
        return {};
    QUrl url(t.contains(QLatin1String("://")) ? t : QStringLiteral("http://") + t, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().toLower() != QLatin1String("http") || url.host().isEmpty())
        return {};
    if (url.port() < 0)
        url.setPort(1080); // curl's default proxy port
    return url;
}

QString firstSet(const Environment& env, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        const QString v = env(name);
        if (!v.trimmed().isEmpty())
            return v;
    }
    return {};
}

int defaultPort(const QUrl& url) {
    return url.port(url.scheme().toLower() == QLatin1String("https") ? 443 : 80);
}

} // namespace

std::optional<ProxySetting> ProxySetting::parse(const QString& text, QString* why) {
    const QString t = text.trimmed();
    ProxySetting s;
    if (t.isEmpty() || t.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0)
        return s;
    if (t.compare(QLatin1String("system"), Qt::CaseInsensitive) == 0) {
        s.kind = Kind::System;
        return s;
    }
    const QUrl url(t, QUrl::StrictMode);
    const QString path = url.path();
    if (!url.isValid() || url.scheme().toLower() != QLatin1String("http") || url.host().isEmpty() ||
        url.port() < 1 || (!path.isEmpty() && path != QLatin1String("/")) || url.hasQuery() ||
        url.hasFragment()) {
        if (why)
            *why = QStringLiteral("give none, system, or http://[user:password@]host:port");
        return std::nullopt;
    }
    s.kind = Kind::Explicit;
    s.url = url;
    s.url.setPath(QString());
    return s;
}

QString ProxySetting::text() const {
    switch (kind) {
    case Kind::None:
        return QStringLiteral("none");
    case Kind::System:
        return QStringLiteral("system");
    case Kind::Explicit:
        return url.toString(QUrl::FullyEncoded);
    }
    return {};
}

QString ProxySetting::shown() const {
    return kind == Kind::Explicit ? maskedUrl(text()) : text();
}

Environment processEnvironment() {
    return [](const char* name) { return QString::fromLocal8Bit(std::getenv(name)); };
}

bool noProxyCovers(const QString& noProxy, const QString& host, int port) {
    const QString h = host.toLower().remove(QRegularExpression(QStringLiteral("^\\[|\\]$")));
    if (h.isEmpty())
        return false;
    const bool hostIsAddress = !QHostAddress(h).isNull();
    for (QString entry : noProxy.split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts)) {
        entry = entry.toLower();
        if (entry == QLatin1String("*"))
            return true;
        // "name:port", "[v6]:port" or "v4:port": the port must match too.
        int entryPort = -1;
        if (entry.startsWith(QLatin1Char('['))) {
            const qsizetype close = entry.indexOf(QLatin1Char(']'));
            if (close < 0)
                continue;
            const QString rest = entry.mid(close + 1);
            if (rest.startsWith(QLatin1Char(':')))
                entryPort = rest.mid(1).toInt();
            entry = entry.mid(1, close - 1);
        } else if (entry.count(QLatin1Char(':')) == 1) {
            const qsizetype colon = entry.indexOf(QLatin1Char(':'));
            bool ok = false;
            entryPort = entry.mid(colon + 1).toInt(&ok);
            if (!ok)
                continue;
            entry.truncate(colon);
        }
        if (entryPort >= 0 && entryPort != port)
            continue;
        while (entry.startsWith(QLatin1Char('.')))
            entry.remove(0, 1);
        if (entry.endsWith(QLatin1Char('.')))
            entry.chop(1);
        if (entry.isEmpty())
            continue;
        if (hostIsAddress || !QHostAddress(entry).isNull()) {
            if (QHostAddress(entry) == QHostAddress(h) && !QHostAddress(h).isNull())
                return true;
            continue;
        }
        if (h == entry || h.endsWith(QLatin1Char('.') + entry))
            return true;
    }
    return false;
}

std::optional<QUrl> proxyFromEnvironment(const QUrl& target, const Environment& env) {
    const bool https = target.scheme().toLower() == QLatin1String("https");
    const QString noProxy = firstSet(env, {"no_proxy", "NO_PROXY"});
    if (!noProxy.isEmpty() && noProxyCovers(noProxy, target.host(), defaultPort(target)))
        return std::nullopt;
    QString text =
        https ? firstSet(env, {"https_proxy", "HTTPS_PROXY"}) : firstSet(env, {"http_proxy", "HTTP_PROXY"});
    if (text.isEmpty())
        text = firstSet(env, {"all_proxy", "ALL_PROXY"});
    const QUrl url = proxyUrl(text);
    if (url.isEmpty())
        return std::nullopt;
    return url;
}

std::optional<QUrl> proxyFor(const ProxySetting& setting, const QUrl& target, const Environment& env) {
    switch (setting.kind) {
    case ProxySetting::Kind::None:
        return std::nullopt;
    case ProxySetting::Kind::System:
        return proxyFromEnvironment(target, env);
    case ProxySetting::Kind::Explicit:
        return setting.url;
    }
    return std::nullopt;
}

QString maskedUrl(const QString& url) {
    const qsizetype start = url.indexOf(QLatin1String("://"));
    if (start < 0)
        return url;
    const qsizetype authorityEnd = [&] {
        for (qsizetype i = start + 3; i < url.size(); ++i)
            if (url[i] == QLatin1Char('/') || url[i] == QLatin1Char('?') || url[i] == QLatin1Char('#'))
                return i;
        return url.size();
    }();
    const qsizetype at = url.lastIndexOf(QLatin1Char('@'), authorityEnd - 1);
    if (at < start + 3)
        return url;
    const qsizetype colon = url.indexOf(QLatin1Char(':'), start + 3);
    if (colon < 0 || colon > at)
        return url;
    return url.left(colon + 1) + kMask + url.mid(at);
}

AddressChoice::Address AddressChoice::next(bool haveSecondary, std::chrono::milliseconds now) {
    if (!haveSecondary) {
        m_onSecondary = false;
        return Address::Primary;
    }
    if (!m_onSecondary) {
        if (!m_primaryFailingSince || now - *m_primaryFailingSince < m_after)
            return Address::Primary;
        // The primary is judged down now: it is tried again `m_after` from here.
        m_onSecondary = true;
        m_primaryTriedAt = now;
        return Address::Secondary;
    }
    return now - m_primaryTriedAt >= m_after ? Address::Primary : Address::Secondary;
}

void AddressChoice::answered(Address address, std::chrono::milliseconds) {
    if (address == Address::Primary) {
        m_onSecondary = false;
        m_primaryFailingSince.reset();
    }
}

void AddressChoice::failed(Address address, std::chrono::milliseconds now) {
    if (address != Address::Primary)
        return;
    if (!m_primaryFailingSince)
        m_primaryFailingSince = now;
    m_primaryTriedAt = now;
}

QString addressName(AddressChoice::Address address) {
    return address == AddressChoice::Address::Primary ? QStringLiteral("primary")
                                                      : QStringLiteral("secondary");
}

} // namespace PlatformReach
