#pragma once

#include "app/appapi.h"

#include <QDialog>

class IpAddressEdit;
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
class EthernetSetupDialog : public QDialog {
    Q_OBJECT
public:
    static const QString ModelWithSmdr; // "QXD-9001": every LAN parameter
    static const QString ModelNoPabx;   // "QXD-9003": no connection type, no password

    explicit EthernetSetupDialog(AppApi& api, QWidget* parent = nullptr);
    ~EthernetSetupDialog() override;

    // Handlers.
    void onShow();
    void deviceAddressEntered();
    void subnetMaskEntered();
    void gatewayEntered();
    void pabxAddressEntered();
    void devicePortEdited();
    void pabxPortEdited();
    void staticAddressClicked();
    void dhcpClicked();
    void deviceClientClicked();
    void deviceServerClicked();
    void smdrSecureClicked();
    void smdrPasswordEdited();
    // Checks whether the device answers at the address and port shown.
    void pingClicked();
    void applyClicked();
    void closeButtonClicked();

    // Stores the record in SystemConfig and puts it to work; false, with
    // nothing stored, when the database refuses it: the error log and the
    // operator are told.
    bool storeEthernetSettings(const EthernetRecord& record);

    // Controls.
    IpAddressEdit* deviceAddressEdit = nullptr;
    QLineEdit* devicePortEdit = nullptr;
    IpAddressEdit* subnetMaskEdit = nullptr;
    IpAddressEdit* gatewayEdit = nullptr;
    IpAddressEdit* pabxAddressEdit = nullptr;
    QLabel* pabxAddressCaption = nullptr;
    QLineEdit* pabxPortEdit = nullptr;
    QLabel* pabxPortCaption = nullptr;
    QRadioButton* staticAddressButton = nullptr;
    QRadioButton* dhcpButton = nullptr;
    QRadioButton* deviceClientButton = nullptr;
    QRadioButton* deviceServerButton = nullptr;
    QCheckBox* smdrSecureBox = nullptr;
    QLineEdit* smdrPasswordEdit = nullptr;
    QLabel* smdrPasswordCaption = nullptr;
    QPushButton* pingButton = nullptr;
    QPushButton* applyButton = nullptr;
    QPushButton* closeButton = nullptr;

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
    static void showAddress(IpAddressEdit* edit, const QString& text);
    static QString addressOf(IpAddressEdit* edit);

    AppApi& m_api;
    bool m_shown = false;
    QString m_pingTarget;
};
