#pragma once

#include "app/appapi.h"

#include <QDialog>

class CEditIPAddr;
class AppApi;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

// Ethernet Setup: the buffer device's own network parameters. Apply checks
// them, stores them (ConfigStore) and hands them to the collector, which
// sends them to the device as LAN parameter commands and asks the device to
// report its settings again.
class TfrmSettingsLAN : public QDialog {
    Q_OBJECT
public:
    static const QString ModelWithSmdr; // "QXD-9001": every LAN parameter
    static const QString ModelNoPabx;   // "QXD-9003": no connection type, no password

    explicit TfrmSettingsLAN(AppApi& api, QWidget* parent = nullptr);
    ~TfrmSettingsLAN() override;

    // Handlers.
    void FormShow();
    void edtBufferIPEnter();
    void edtSubnetMaskEnter();
    void edtGatewayEnter();
    void edtPabxIPEnter();
    void ovcLocalPortChange();
    void ovcPabxPortChange();
    void rdoIP_StaticClick();
    void rdoIP_DHCPClick();
    void rdoBuff_ClientClick();
    void rdoBuff_ServerClick();
    void chkBox_SMDRSecureClick();
    void edtSMDRPasswordChange();
    // Checks whether the device answers at the address and port shown.
    void btnPingClick();
    void btnOKClick();
    void cmdCloseClick();

    // Stores the record in SystemConfig and puts it to work; false, with
    // nothing stored, when the database refuses it: the error log and the
    // operator are told.
    bool Update_PABXParm_Settings(const EthernetRecord& record);

    // Controls.
    CEditIPAddr* edtBufferIP = nullptr;
    QLineEdit* ovcLocalPort = nullptr;
    CEditIPAddr* edtSubnetMask = nullptr;
    CEditIPAddr* edtGateway = nullptr;
    CEditIPAddr* edtPabxIP = nullptr;
    QLabel* lblLabel_PBXIPAddress = nullptr;
    QLineEdit* ovcPabxPort = nullptr;
    QLabel* lblLabel_PbxPort = nullptr;
    QRadioButton* rdoIP_Static = nullptr;
    QRadioButton* rdoIP_DHCP = nullptr;
    QRadioButton* rdoBuff_Client = nullptr;
    QRadioButton* rdoBuff_Server = nullptr;
    QCheckBox* chkBox_SMDRSecure = nullptr;
    QLineEdit* edtSMDRPassword = nullptr;
    QLabel* lblLabel_SMDRPass = nullptr;
    QPushButton* btnPing = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* cmdClose = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void focusChanged(QWidget* old, QWidget* now);
    // The record that the controls describe.
    EthernetRecord recordFromControls();
    // The operator's message for the first value that cannot be sent, or empty.
    QString problemWith(const EthernetRecord& record) const;
    void showPasswordField(bool on);
    void pingFinished(bool answered, const QString& detail);
    // Sets an address edit to a text; a text that is no address leaves it as it was.
    static void showAddress(CEditIPAddr* edit, const QString& text);
    static QString addressOf(CEditIPAddr* edit);

    AppApi& m_api;
    bool m_shown = false;
    QString m_pingTarget;
};
