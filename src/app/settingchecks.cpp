/*
 * Validates port, IPv4 address and platform URL fields as text, and returns the first problem as a
 * message that starts with the field's caption. tcpHostProblem and ethernetProblem apply these
 * checks to a stored record in a fixed order and stop at the first failure.
 */
#include "app/settingchecks.h"

#include "core/ipaddrutils.h"

#include <QRegularExpression>
#include <QUrl>

namespace SettingChecks {

QString portProblem(const QString& field, const QString& text) {
    bool ok = false;
    // Surrounding spaces are allowed: " 80 " passes, while "0", "80a" and "70000" fail.
    const int port = text.trimmed().toInt(&ok);
    if (ok && port >= 1 && port <= 65535)
        return {};
    return field + QStringLiteral(": enter a port number from 1 to 65535.");
}

QString dottedAddressProblem(const QString& field, const QString& address) {
    const QString a = address.trimmed();
    if (a.isEmpty())
        return {};
    // ValidateIPString signals a bad address only by throwing GeneralException, so the catch is
    // what turns a throw into the message.
    try {
        UIPAddrUtils::ValidateIPString(a);
        return {};
    } catch (const GeneralException&) {
        return field + QStringLiteral(": enter four numbers from 0 to 255 (e.g. 192.168.1.10).");
    }
}

QString addressProblem(const QString& field, const QString& address) {
    const QString a = address.trimmed();
    // Unlike dottedAddressProblem, an empty value fails here, as does 0.0.0.0.
    if (a.isEmpty() || a == QLatin1String("0.0.0.0"))
        return field + QStringLiteral(": enter an address other than 0.0.0.0.");
    return dottedAddressProblem(field, a);
}

QString platformUrlProblem(const QString& field, const QString& url) {
    const QString u = url.trimmed();
    if (u.isEmpty())
        return {};
    const QString refusal =
        field + QStringLiteral(": enter an http:// or https:// address with a host name (and, after a colon, "
                               "a port from 1 to 65535).");
    const qsizetype schemeEnd = u.indexOf(QLatin1String("://"));
    const QString scheme = u.left(schemeEnd).toLower();
    // When there is no "://", left(-1) returns the whole text, so the schemeEnd test is what
    // refuses it.
    if (schemeEnd < 0 || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return refusal;
    // The authority: up to the path, the query or the fragment.
    QString authority = u.mid(schemeEnd + 3);
    const qsizetype end = authority.indexOf(QRegularExpression(QStringLiteral("[/?#]")));
    if (end >= 0)
        authority.truncate(end);
    // Anything up to the last '@' is user information and is dropped. With no '@', lastIndexOf
    // gives -1 and mid(0) keeps everything.
    authority = authority.mid(authority.lastIndexOf(QLatin1Char('@')) + 1);
    QString host = authority;
    QString port;
    bool hasPort = false;
    // A bracketed host such as "[::1]:8080" gives host "::1" and port "8080". After the ']' only
    // nothing, or a colon with a port, may follow.
    if (authority.startsWith(QLatin1Char('['))) {
        const qsizetype close = authority.indexOf(QLatin1Char(']'));
        if (close < 0)
            return refusal;
        host = authority.mid(1, close - 1);
        const QString rest = authority.mid(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(QLatin1Char(':')))
            return refusal;
        hasPort = !rest.isEmpty();
        port = rest.mid(1);
    } else if (const qsizetype colon = authority.lastIndexOf(QLatin1Char(':')); colon >= 0) {
        host = authority.left(colon);
        port = authority.mid(colon + 1);
        hasPort = true;
    }
    if (host.isEmpty() || host.contains(QLatin1Char(' ')))
        return refusal;
    if (hasPort) {
        bool ok = false;
        const int number = port.toInt(&ok, 10);
        // toInt alone would accept "+80" and "000080". The digits-only and five-character tests
        // refuse both.
        if (!ok || port.size() > 5 || !UIPAddrUtils::AllDigits(port) || number < 1 || number > 65535)
            return refusal;
    }
    // The whole text must also parse as a URL in strict mode, after the host and port checks
    // above.
    return QUrl(u, QUrl::StrictMode).isValid() ? QString() : refusal;
}

QString tcpHostProblem(const PCHostRecord& record) {
    // While the host port is off, its address and port are not checked at all.
    if (!record.HOST_ETH_Enabled)
        return {};
    QString problem = addressProblem(QStringLiteral("QXD IP Address"), record.HOST_ETHIp);
    if (problem.isEmpty())
        problem = portProblem(QStringLiteral("QXD Port"), record.HOST_ETHPort);
    return problem;
}

QString ethernetProblem(const EthernetRecord& record, bool pabxPortInUse) {
    // The device takes what it is sent: an address or port that cannot work
    // would leave it out of reach.
    QString problem = portProblem(QStringLiteral("QXD Port"), record.ETH_LocalPort);
    // With DHCP the addresses may stay unset (or 0.0.0.0), but what is set
    // is still sent: four numbers from 0 to 255.
    const auto check = record.ETH_DHCP == 0 ? addressProblem : dottedAddressProblem;
    if (problem.isEmpty())
        problem = check(QStringLiteral("QXD IP Address"), record.ETH_LocalIP);
    if (problem.isEmpty())
        problem = check(QStringLiteral("QXD Subnet Mask"), record.ETH_Subnet);
    if (problem.isEmpty())
        problem = check(QStringLiteral("QXD Default Gateway"), record.ETH_Gateway);
    if (problem.isEmpty() && pabxPortInUse)
        problem = portProblem(QStringLiteral("PABX Port"), record.ETH_PabxPort);
    return problem;
}

} // namespace SettingChecks
