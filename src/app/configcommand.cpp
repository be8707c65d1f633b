#include "app/configcommand.h"

#include "app/cli.h"
#include "storage/configstore.h"
#include "storage/database.h"

#include <QFileInfo>
#include <cstdio>

namespace Cli {

namespace {

void out(const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
}
void err(const QString& text) {
    std::fputs(("tevrin-cloud-parser: " + text + "\n").toLocal8Bit().constData(), stderr);
}

QString yesNo(bool b) {
    return b ? QStringLiteral("yes") : QStringLiteral("no");
}

QString linkName(int commDevice) {
    switch (commDevice) {
    case 1:
        return QStringLiteral("serial");
    case 2:
        return QStringLiteral("usb");
    case 3:
        return QStringLiteral("tcp");
    default:
        return QStringLiteral("none");
    }
}

struct Settings {
    CloudSettings cloud;
    PBXHostSettingsRecord pbx;
    PCHostRecord host;
    EthernetRecord eth;
};

QList<std::pair<QString, QString>> shown(const Settings& s) {
    return {
        {QStringLiteral("platform.enabled"), yesNo(s.cloud.Tevrin_Cloud)},
        {QStringLiteral("platform.device-id"), s.cloud.Cloud_DeviceID},
        {QStringLiteral("platform.url"), s.cloud.Cloud_Path},
        {QStringLiteral("platform.batch-size"), QString::number(s.cloud.Post_Interval)},
        {QStringLiteral("device.link"), linkName(s.host.Comm_Device)},
        {QStringLiteral("device.com"), QString::number(s.host.Host_Port)},
        {QStringLiteral("device.usb-com"), QString::number(s.host.USB_Port)},
        {QStringLiteral("device.address"), s.host.HOST_ETHIp},
        {QStringLiteral("device.port"), s.host.HOST_ETHPort},
        {QStringLiteral("ethernet.address"), s.eth.ETH_LocalIP},
        {QStringLiteral("ethernet.port"), s.eth.ETH_LocalPort},
        {QStringLiteral("ethernet.subnet"), s.eth.ETH_Subnet},
        {QStringLiteral("ethernet.gateway"), s.eth.ETH_Gateway},
        {QStringLiteral("ethernet.dhcp"), yesNo(s.eth.ETH_DHCP == 1)},
        {QStringLiteral("ethernet.role"),
         s.eth.ETH_Type == 1 ? QStringLiteral("client") : QStringLiteral("server")},
        {QStringLiteral("ethernet.pabx-address"), s.eth.ETH_PabxIP},
        {QStringLiteral("ethernet.pabx-port"), s.eth.ETH_PabxPort},
        {QStringLiteral("ethernet.smdr-login"), yesNo(s.eth.SMDRAuthenticate)},
        // The password never leaves the database in clear.
        {QStringLiteral("ethernet.smdr-password"),
         s.eth.SMDRPassword.isEmpty() ? QString() : QStringLiteral("********")},
        {QStringLiteral("pabx.enabled"), yesNo(s.pbx.PBX_Communicate)},
        {QStringLiteral("pabx.address"), s.pbx.PBX_IPAddress},
        {QStringLiteral("pabx.port"), s.pbx.PBX_Port},
    };
}

bool load(Database& db, Settings& s) {
    QString error;
    if (!ConfigStore::LoadCloudSettings(db, s.cloud, &error) ||
        !ConfigStore::LoadPbxSettings(db, s.pbx, &error) || !ConfigStore::LoadHostConfig(db, s.host, s.eth)) {
        err(QStringLiteral("cannot read the settings: %1").arg(error));
        return false;
    }
    return true;
}

bool openDatabase(const QString& appFolder, Database& db) {
    const QString dataFolder = appFolder + QStringLiteral("data/");
    if (!QFileInfo::exists(dataFolder + QString::fromLatin1(Database::FileName))) {
        err(QStringLiteral("no database in %1: start the collector once on this folder first")
                .arg(dataFolder));
        return false;
    }
    QString error;
    if (!db.open(dataFolder, nullptr, &error)) {
        err(QStringLiteral("cannot open the database: %1").arg(error));
        return false;
    }
    return true;
}

} // namespace

int config(const QString& appFolder, const QStringList& args) {
    if (args.isEmpty() || (args.first() != QLatin1String("show") && args.first() != QLatin1String("set"))) {
        err(QStringLiteral("config needs \"show\" or \"set KEY=VALUE ...\""));
        return ExitUsage;
    }
    Database db;
    if (!openDatabase(appFolder, db))
        return ExitNoDatabase;
    Settings s;
    if (!load(db, s))
        return ExitNoDatabase;
    if (args.first() == QLatin1String("show")) {
        QString text;
        for (const auto& [key, value] : shown(s))
            text += key + QLatin1Char('=') + value + QLatin1Char('\n');
        out(text);
        return ExitOk;
    }
    err(QStringLiteral("config set is not available yet"));
    return ExitUsage;
}

} // namespace Cli
