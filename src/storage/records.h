#pragma once

#include <QString>

// Configuration records: filled once at start-up from the settings tables and
// written back together with the tables by the setup dialogs. Field names are
// the names of the columns that feed them.

struct PCHostRecord {
    int Comm_Device = 0; // 1 serial, 2 USB, 3 TCP/IP; anything else: no host port
    int Host_Port = 0;
    QString Host_PortName;
    int Host_Baud = 0;
    int Host_DataBits = 0;
    int Host_Parity = 0;
    int Host_StopBits = 0;
    int Host_Flow = 0;
    int USB_Port = 0;
    QString USB_PortName;
    int USB_Baud = 0;
    int USB_DataBits = 0;
    int USB_Parity = 0;
    int USB_StopBits = 0;
    int USB_Flow = 0;
    bool HOST_ETH_Enabled = false;
    QString HOST_ETHIp;
    QString HOST_ETHPort;
    int Host_Transport = 0;
    bool Host_SaveRaw = false;
    int RawData_PreCheck = 0;

    bool operator==(const PCHostRecord&) const = default;
};

struct EthernetRecord {
    QString ETH_LocalIP;
    QString ETH_LocalPort;
    QString ETH_PabxIP;
    QString ETH_PabxPort;
    QString ETH_Subnet;
    QString ETH_Gateway;
    int ETH_Type = 0; // 0 passive (server), 1 active (client)
    int ETH_DHCP = 0; // 0 static, 1 DHCP
    bool SMDRAuthenticate = false;
    QString SMDRPassword;

    bool operator==(const EthernetRecord&) const = default;
};

struct PBXHostSettingsRecord {
    bool PBX_Communicate = false;
    // The role: the collector calls the PABX (active, the default) or listens
    // for the PABX's call (passive: PBX_Passive set and PBX_Active clear).
    bool PBX_Active = false;
    bool PBX_Passive = false;
    // Client mode: the PABX's address. Listening mode: the only address
    // allowed to connect.
    QString PBX_IPAddress;
    // Client mode: the PABX's port. Listening mode: the port listened on.
    QString PBX_Port;
    // How lines end: a PbxLineEnding value (0 "Two line breaks").
    int PBX_LineEnding = 0;
    // Seconds without a complete line before a connected link is dropped and
    // made again; 0 = never for silence.
    int PBX_SilenceLimit = 300;
    // Client mode: the login dialogue after each connect, one step a line:
    // the text to wait for, a TAB, the text to send ("{password}" stands for
    // PBX_LoginPassword). Empty: no login.
    QString PBX_Login;
    QString PBX_LoginPassword;
    // Lines holding any of these texts (one a line) are not records: page
    // headers, prompts.
    QString PBX_Ignore;
    // Client mode: texts (one a line, any case) that mean the login failed
    // when the PABX answers the last login step with them. Empty: the
    // usual ones ("incorrect", "invalid", "denied", "failed").
    QString PBX_LoginFailure;

    bool listening() const { return PBX_Passive && !PBX_Active; }
    bool operator==(const PBXHostSettingsRecord&) const = default;
};

struct CloudSettings {
    bool Tevrin_Cloud = false;
    QString Cloud_DeviceID;
    QString Cloud_Path;
    int Post_Interval = 0;

    bool operator==(const CloudSettings&) const = default;
};
