/*
 * Turns an Ethernet record into the LAN parameter command frames for one device model, in a fixed
 * order, with one frame per parameter built by OrvelSession.
 */
#include "devicelink/lansettings.h"

#include "devicelink/orvelsession.h"
#include "storage/records.h"

namespace {

// LAN parameter types of the device.
enum class LanParm {
    ConnectionType = 0,
    PabxIp = 1,
    LocalIp = 2,
    PabxPort = 3,
    LocalPort = 4,
    Subnet = 5,
    Dhcp = 6,
    Gateway = 7,
    Password = 8,
};

const QString kModelFull = QStringLiteral("QXD-9001");
const QString kModelNoPabx = QStringLiteral("QXD-9003");

} // namespace

QList<QByteArray> lanParameterCommands(const QString& model, const EthernetRecord& record) {
    const bool full = model == kModelFull;
    // Any model string other than the two known ones gives an empty list, and so does an empty
    // string.
    if (!full && model != kModelNoPabx)
        return {};
    QList<QByteArray> commands;
    auto add = [&commands](LanParm type, const QString& value) {
        commands << OrvelSession::Build_Orvel_LAN_Parm(static_cast<int>(type), value);
    };
    // Connection type and DHCP are sent as decimal text, and the other fields are sent as stored.
    if (full)
        add(LanParm::ConnectionType, QString::number(record.ETH_Type));
    add(LanParm::PabxIp, record.ETH_PabxIP);
    add(LanParm::LocalIp, record.ETH_LocalIP);
    add(LanParm::PabxPort, record.ETH_PabxPort);
    add(LanParm::LocalPort, record.ETH_LocalPort);
    add(LanParm::Subnet, record.ETH_Subnet);
    add(LanParm::Dhcp, QString::number(record.ETH_DHCP));
    add(LanParm::Gateway, record.ETH_Gateway);
    // Only the full model gets the password, and it is the last command.
    if (full)
        add(LanParm::Password, record.SMDRPassword);
    return commands;
}
