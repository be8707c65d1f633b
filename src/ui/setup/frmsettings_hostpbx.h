#pragma once

#include "app/appapi.h"

#include <QDialog>
#include <array>

class CEditIPAddr;
class AppApi;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTableWidget;
class QTabWidget;
class ReflectionHeading;

namespace DialogParts {
class RawViewPanel;
} // namespace DialogParts

// PABX Setup: whether the direct PABX link is on, whether the collector calls
// the PABX or waits for its call, the address and port, the line ending, the
// silence limit and the login dialogue. Apply checks the settings, has them
// stored and puts them into force at once. The last ten raw lines show call
// records as they arrive.
class TfrmSettings_HostPBX : public QDialog {
    Q_OBJECT
public:
    static constexpr int VendorPageCount = 4;
    static constexpr int LoginStepRows = 4;

    explicit TfrmSettings_HostPBX(AppApi& api, QWidget* parent = nullptr);
    ~TfrmSettings_HostPBX() override;

    // Handlers.
    void FormShow();
    void cmdCloseClick();
    void chkBoxCommunicateClick();
    void CEditIPAddr1DragDrop();
    void ovcPBXPortChange();
    // Any other setting changed: Apply shows.
    void settingChanged();
    void btnApplyClick();
    // The raw lines changed: the ten labels follow.
    void UpdateView();

    // Routines.
    void Clear_Raw_View();
    void Hide_Vendor_Pages();
    // The settings as the controls hold them.
    PBXHostSettingsRecord editedSettings() const;
    void showSettings(const PBXHostSettingsRecord& settings);

    // Controls.
    ReflectionHeading* AdvReflectionLabel1 = nullptr;
    DialogParts::RawViewPanel* rawView = nullptr;
    QTabWidget* cxPageControl_Settings = nullptr;
    QWidget* cxTabSheet_General = nullptr;
    QWidget* cxTabSheet_Login = nullptr;
    std::array<QWidget*, VendorPageCount> vendorPages{};
    QCheckBox* chkBoxCommunicate = nullptr;
    QRadioButton* rdoPBXActive = nullptr;
    QRadioButton* rdoPBXPassive = nullptr;
    CEditIPAddr* CEditIPAddr1 = nullptr;
    QLineEdit* ovcPBXPort = nullptr;
    QComboBox* cmbLineEnding = nullptr;
    QSpinBox* edtSilenceLimit = nullptr;
    QTableWidget* grdLogin = nullptr;
    QLineEdit* edtLoginPassword = nullptr;
    QPlainTextEdit* edtIgnore = nullptr;
    // The Numbering page: how the PABX numbers its lines.
    QWidget* cxTabSheet_Numbering = nullptr;
    QLineEdit* edtRecordPattern = nullptr;
    QSpinBox* edtSequenceModulus = nullptr;
    QLineEdit* edtStampFormat = nullptr;
    QPushButton* btnApply = nullptr;
    QPushButton* cmdClose = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildGeneralPage();
    QWidget* buildLoginPage();
    QWidget* buildNumberingPage();
    QWidget* buildVendorPage(const QString& name, const QString& description);

    AppApi& m_api;
    bool m_shown = false;
    bool m_filling = false;
};
