// The collector's side of the setup dialogs and the command line: saved
// settings are put to work here, never in a window.

#include "app/collector.h"
#include "core/logging.h"
#include "devicelink/devicelink.h"
#include "devicelink/lansettings.h"
#include "devicelink/tcpprobe.h"
#include "transport/pbxlink.h"

void Collector::applyHostSettings(const PCHostRecord& record) {
    const PCHostRecord previous = PCHost_Record;
    PCHost_Record = record;
    m_link->applySettings(previous);
}

void Collector::applyEthernetSettings(const EthernetRecord& record) {
    Ethernet_Record = record;
    DeviceLink& orvel = link();
    const QString& model = orvel.session().model();
    const QList<QByteArray> commands = lanParameterCommands(model, record);
    for (const QByteArray& command : commands)
        orvel.Queue_Orvel_Command(command);
    if (commands.isEmpty()) {
        qCInfo(lcDeviceLink).noquote() << "LAN settings stored; none sent to a device of model"
                                       << (model.isEmpty() ? QStringLiteral("(unknown)") : model);
    }
    orvel.Queue_Orvel_Command(OrvelSession::Build_Orvel_Settings_Request());
}

void Collector::pingDevice(const QString& address, quint16 port) {
    if (!m_probe) {
        m_probe = new TcpProbe(this);
        connect(m_probe, &TcpProbe::finished, this, &Collector::devicePingFinished);
    }
    m_probe->start(address, port);
}

void Collector::applyPbxSettings(const PBXHostSettingsRecord& settings) {
    PBXHostSettingsRecord sameLink = settings;
    sameLink.PBX_Communicate = PBXHost_Settings_Record.PBX_Communicate;
    sameLink.PBX_SilenceLimit = PBXHost_Settings_Record.PBX_SilenceLimit;
    const bool linkChanged = !(sameLink == PBXHost_Settings_Record);
    PBXHost_Settings_Record = settings;
    if (linkChanged)
        m_pbx->restartWithNewSettings();
    else
        m_pbx->Restart_PBX_Link();
}
