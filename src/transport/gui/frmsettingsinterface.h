#pragma once

#include "storage/records.h"

#include <QDialog>
#include <QTimer>

class CEditIPAddr;
class Collector;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTabWidget;
class ReflectionHeading;
class QWidget;

namespace DialogParts {
class RawViewPanel;
} // namespace DialogParts

// QXD Setup: chooses the host port to the buffer device (a COM port, the COM
// port of the device's USB adapter, or TCP/IP), shows the general settings of
// that port, clears the device's record buffer on request and shows the last
// ten raw lines received.
//
// Picking a port stores it and opens or closes it at once. Apply stores the
// TCP/IP page (and opens or closes the TCP/IP host port) and the general
// page's "Save Raw Data" and "Pre Data Check".
class TfrmSettingsInterface : public QDialog {
    Q_OBJECT
public:
    // Scopes of Update_Host_Port_Settings: which columns one store writes.
    static constexpr int ScopeSerial = 1;
    static constexpr int ScopeUsb = 2;
    static constexpr int ScopeTcpip = 3;
    static constexpr int ScopeGeneral = 4;    // Host_SaveRaw and RawData_PreCheck
    static constexpr int PortListItems = 101; // "None" and COM 1 to COM 100
    static constexpr int UpdateViewIntervalMs = 100;

    static const QString PlacementFile; // "Screen_Serial.ini"

    explicit TfrmSettingsInterface(Collector& collector, QWidget* parent = nullptr);
    ~TfrmSettingsInterface() override;

    // Handlers.
    void FormShow();
    void FormClose();
    void cmdCloseClick();
    void cxPageControl_SettingsChange();
    void cmbBox_SerialPortChange();
    void cmbBox_SerialPortSelect();
    void cmbBox_USBPortChange();
    void cmbBox_USBPortSelect();
    void chkBoxTCPIPClick();
    void edtQXD_HostIPEnter();
    void ovcQXD_HostPortChange();
    void chkBox_RawDataClick();
    void cmdCombo_PreProcessorChange();
    void btnOKClick();
    void btnClearClick();
    void Timer_UpdateViewTimer();

    // Routines.
    void Fill_Port_Lists();
    void Set_Transport_List();
    void Clear_Raw_View();
    void Set_Serial_Controls(bool enabled);
    void Set_USB_Controls(bool enabled);
    void Set_TCPIP_Controls(bool enabled);
    // Stores the scope's columns of the record in SystemConfig, then the whole
    // record (Host_PortOpen aside) in PCHost_Record, then audit entry 701.
    // False, with nothing changed in memory, when the table refuses the store.
    bool Update_Host_Port_Settings(int scope, const PCHostRecord& record);
    // Opens or closes the scope's port as the record says; hides Apply.
    void Configure_Hostport(int scope, const PCHostRecord& record);

    // Controls.
    ReflectionHeading* AdvReflectionLabel1 = nullptr;
    DialogParts::RawViewPanel* rawView = nullptr;
    QTabWidget* cxPageControl_Settings = nullptr;
    QWidget* cxTabSheet_General = nullptr;
    QWidget* cxTabSheet_Serial = nullptr;
    QWidget* cxTabSheet_USB = nullptr;
    QWidget* cxTabSheet_TCPIP = nullptr;
    QComboBox* cmbBox_Transport = nullptr;
    QComboBox* cmdCombo_PreProcessor = nullptr;
    QCheckBox* chkBox_RawData = nullptr;
    QPushButton* btnClear = nullptr;
    QComboBox* cmbBox_SerialPort = nullptr;
    QComboBox* cmbBox_BaudRate = nullptr;
    QComboBox* cmbBox_DataBits = nullptr;
    QComboBox* cmbBox_Parity = nullptr;
    QComboBox* cmbBox_StopBits = nullptr;
    QComboBox* cmbBox_FlowControl = nullptr;
    QComboBox* cmbBox_USBPort = nullptr;
    QComboBox* cmbBox_USBBaudRate = nullptr;
    QComboBox* cmbBox_USBDataBits = nullptr;
    QComboBox* cmbBox_USBParity = nullptr;
    QComboBox* cmbBox_USBStopBits = nullptr;
    QComboBox* cmbBox_USBFlowControl = nullptr;
    QCheckBox* chkBoxTCPIP = nullptr;
    CEditIPAddr* edtQXD_HostIP = nullptr;
    QLineEdit* ovcQXD_HostPort = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* cmdClose = nullptr;
    QTimer Timer_UpdateView;

public slots:
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildPages();
    QWidget* buildGeneralPage();
    QWidget* buildSerialPage();
    QWidget* buildUsbPage();
    QWidget* buildTcpipPage();
    void serialPortActivated();
    void usbPortActivated();
    void focusChanged(QWidget* old, QWidget* now);
    // The record of a selection: the stored settings with the dialog's
    // TCP/IP texts.
    PCHostRecord selectionRecord();
    bool storeTcpipPage();
    bool storeGeneralPage();

    Collector& m_collector;
    bool m_shown = false;
    bool m_closed = false;
    bool m_tcpipChanged = false;
    bool m_generalChanged = false;
};
