#pragma once

#include <QDialog>

class AppApi;
class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QShowEvent;

// Platform Setup: switches the cloud platform on or off and sets the device
// identifier, the post URL and the number of records per upload batch.
class TfrmOptions : public QDialog {
    Q_OBJECT
public:
    explicit TfrmOptions(AppApi& api, QWidget* parent = nullptr);

    void FormShow();
    void chkBoxTevrinCloudClick();
    void edtDeviceIDChange();
    void edtPathChange();
    void rdo_Interval_1Click();
    void rdo_Interval_25Click();
    void rdo_Interval_100Click();
    void rdo_Interval_xClick();
    void btnSaveClick();
    void cmdCloseClick();

    // Removes leading and trailing characters of value 0x20 or below.
    static QString TrimControls(const QString& text);

    QCheckBox* chkBoxTevrinCloud = nullptr;
    QLineEdit* edtDeviceID = nullptr;
    QLineEdit* edtPath = nullptr;
    // The platform's second address, and the proxy (none, system or
    // http://[user:password@]host:port); passwords are shown masked.
    QLineEdit* edtSecondaryPath = nullptr;
    QLineEdit* edtProxy = nullptr;
    QRadioButton* rdo_Interval_1 = nullptr;
    QRadioButton* rdo_Interval_25 = nullptr;
    QRadioButton* rdo_Interval_100 = nullptr;
    QRadioButton* rdo_Interval_x = nullptr;
    QLineEdit* edtCustInterval = nullptr;
    QPushButton* btnSave = nullptr;
    QPushButton* cmdClose = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void setEditorsEnabled(bool on);
    void showReachSettings();
    int chosenInterval() const;

    AppApi& m_api;
    bool m_shown = false;
};
