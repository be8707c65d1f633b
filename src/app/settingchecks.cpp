#include "app/settingchecks.h"

namespace SettingChecks {

QString portProblem(const QString& field, const QString& text) {
    bool ok = false;
    const int port = text.trimmed().toInt(&ok);
    if (ok && port >= 1 && port <= 65535)
        return {};
    return field + QStringLiteral(": enter a port number from 1 to 65535.");
}

QString addressProblem(const QString& field, const QString& address) {
    const QString a = address.trimmed();
    if (!a.isEmpty() && a != QLatin1String("0.0.0.0"))
        return {};
    return field + QStringLiteral(": enter an address other than 0.0.0.0.");
}

QString tcpHostProblem(const PCHostRecord& record) {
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
    if (problem.isEmpty() && record.ETH_DHCP == 0) {
        problem = addressProblem(QStringLiteral("QXD IP Address"), record.ETH_LocalIP);
        if (problem.isEmpty())
            problem = addressProblem(QStringLiteral("QXD Subnet Mask"), record.ETH_Subnet);
        if (problem.isEmpty())
            problem = addressProblem(QStringLiteral("QXD Default Gateway"), record.ETH_Gateway);
    }
    if (problem.isEmpty() && pabxPortInUse)
        problem = portProblem(QStringLiteral("PABX Port"), record.ETH_PabxPort);
    return problem;
}

} // namespace SettingChecks
