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
    bool Host_PortOpen = false; // run-time only: a host port is open
    bool Host_SaveRaw = false;
    int RawData_PreCheck = 0;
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
};

struct PBXHostSettingsRecord {
    bool PBX_Communicate = false;
    bool PBX_Active = false;
    bool PBX_Passive = false;
    QString PBX_IPAddress;
    QString PBX_Port;
};

struct CloudSettings {
    bool Tevrin_Cloud = false;
    QString Cloud_DeviceID;
    QString Cloud_Path;
    int Post_Interval = 0;
};
