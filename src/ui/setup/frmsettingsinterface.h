#pragma once

#include "app/appapi.h"

#include <QDialog>

class CEditIPAddr;
class AppApi;
class QCheckBox;
class QSpinBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTabWidget;
class ReflectionHeading;
class QWidget;

namespace DialogParts {
class ChoiceList;
class RawViewPanel;
} // namespace DialogParts

// QXD Setup: chooses the host port to the buffer device (a COM port, the COM
// port of the device's USB adapter, or TCP/IP), shows the general settings of
// that port, clears the device's record buffer on request and shows the last
// ten raw lines received.
//
// Picking a port (a click on an entry, or Enter) stores it and opens or
// closes it at once. Apply stores the TCP/IP page (and opens or closes the
// TCP/IP host port) and the general page's "Save Raw Data" and "Pre Data
// Check". The dialog only edits a copy of the host-port settings: storing is
// ConfigStore's, opening the port the collector's.
class TfrmSettingsInterface : public QDialog {
    Q_OBJECT
public:
    using Scope = ConfigStore::HostScope;
    static constexpr int PortListItems = 101; // "None" and COM 1 to COM 100

    static const QString PlacementFile; // "Screen_Serial.ini": left, top, width and position

    explicit TfrmSettingsInterface(AppApi& api, QWidget* parent = nullptr);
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
    // Shows the newest raw lines; runs soon after the lines change.
    void Update_Raw_View();

    // Routines.
    void Fill_Port_Lists();
    void Set_Transport_List();
    void Clear_Raw_View();
    void Set_Serial_Controls(bool enabled);
    void Set_USB_Controls(bool enabled);
    void Set_TCPIP_Controls(bool enabled);
    // Stores the scope's columns of the record with audit entry 701, then
    // the collector opens or closes the port as the record says, and Apply
    // hides. False, with nothing stored, when the database refuses it: the
    // error log and the operator are told.
    bool Update_Host_Port_Settings(Scope scope, const PCHostRecord& record);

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
    // How the buffer device's records are numbered.
    QLineEdit* edtRecordPattern = nullptr;
    QSpinBox* edtSequenceModulus = nullptr;
    QLineEdit* edtStampFormat = nullptr;
    QPushButton* btnClear = nullptr;
    DialogParts::ChoiceList* cmbBox_SerialPort = nullptr;
    QComboBox* cmbBox_BaudRate = nullptr;
    QComboBox* cmbBox_DataBits = nullptr;
    QComboBox* cmbBox_Parity = nullptr;
    QComboBox* cmbBox_StopBits = nullptr;
    QComboBox* cmbBox_FlowControl = nullptr;
    DialogParts::ChoiceList* cmbBox_USBPort = nullptr;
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

public slots:
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildPages();
    QWidget* buildGeneralPage();
    // True while the stored settings are put into the controls.
    bool m_showing = false;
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
    // The raw lines changed: one refresh follows, however many lines came.
    void rawLinesChanged();

    AppApi& m_api;
    bool m_shown = false;
    bool m_closed = false;
    bool m_tcpipChanged = false;
    bool m_generalChanged = false;
    bool m_viewUpdatePending = false;
};
