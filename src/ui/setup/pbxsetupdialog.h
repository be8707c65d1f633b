#pragma once

#include "app/appapi.h"

#include <QDialog>
#include <array>

class IpAddressEdit;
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
class PbxSetupDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int VendorPageCount = 4;
    static constexpr int LoginStepRows = 4;

    explicit PbxSetupDialog(AppApi& api, QWidget* parent = nullptr);
    ~PbxSetupDialog() override;

    // Handlers.
    void onShow();
    void closeButtonClicked();
    void communicateClicked();
    void pbxAddressDropped();
    void pabxPortEdited();
    // Any other setting changed: Apply shows.
    void settingChanged();
    void applyClicked();
    // The raw lines changed: the ten labels follow.
    void showRawLines();

    // Routines.
    void clearRawView();
    void hideVendorPages();
    // The settings as the controls hold them.
    PBXHostSettingsRecord editedSettings() const;
    void showSettings(const PBXHostSettingsRecord& settings);

    // Controls.
    ReflectionHeading* headingLabel = nullptr;
    DialogParts::RawViewPanel* rawView = nullptr;
    QTabWidget* settingsPages = nullptr;
    QWidget* generalPage = nullptr;
    QWidget* loginPage = nullptr;
    std::array<QWidget*, VendorPageCount> vendorPages{};
    QCheckBox* communicateBox = nullptr;
    QRadioButton* pabxActiveButton = nullptr;
    QRadioButton* pabxPassiveButton = nullptr;
    IpAddressEdit* pbxAddressEdit = nullptr;
    QLineEdit* pabxPortEdit = nullptr;
    QComboBox* lineEndingList = nullptr;
    QSpinBox* silenceLimitEdit = nullptr;
    QTableWidget* grdLogin = nullptr;
    QLineEdit* loginPasswordEdit = nullptr;
    QPlainTextEdit* ignoreEdit = nullptr;
    // The Numbering page: how the PABX numbers its lines.
    QWidget* numberingPage = nullptr;
    QLineEdit* recordPatternEdit = nullptr;
    QSpinBox* sequenceModulusEdit = nullptr;
    QLineEdit* stampFormatEdit = nullptr;
    QPushButton* applyButton = nullptr;
    QPushButton* closeButton = nullptr;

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
