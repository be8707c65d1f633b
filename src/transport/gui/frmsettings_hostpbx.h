#pragma once

#include "storage/records.h"

#include <QDialog>
#include <QTimer>
#include <array>

class CEditIPAddr;
class Collector;
class QCheckBox;
class QLineEdit;
class QPushButton;
class QTabWidget;
class ReflectionHeading;

namespace DialogParts {
class RawViewPanel;
} // namespace DialogParts

// PABX Setup: whether the direct PABX link is on, the PABX endpoint's address
// and port. Apply stores them and restarts the link at once. The last ten raw
// lines show call records as they arrive.
class TfrmSettings_HostPBX : public QDialog {
    Q_OBJECT
public:
    static constexpr int VendorPageCount = 4;
    static constexpr int UpdateViewIntervalMs = 100;

    explicit TfrmSettings_HostPBX(Collector& collector, QWidget* parent = nullptr);
    ~TfrmSettings_HostPBX() override;

    // Handlers.
    void FormShow();
    void cmdCloseClick();
    void chkBoxCommunicateClick();
    void CEditIPAddr1DragDrop();
    void ovcPBXPortChange();
    void btnApplyClick();
    void Timer_UpdateViewTimer();

    // Routines.
    void Clear_Raw_View();
    void Hide_Vendor_Pages();
    // Stores the five PBX_ columns; false when the table refused them.
    bool Update_PBX_Settings(const PBXHostSettingsRecord& record);

    // Controls.
    ReflectionHeading* AdvReflectionLabel1 = nullptr;
    DialogParts::RawViewPanel* rawView = nullptr;
    QTabWidget* cxPageControl_Settings = nullptr;
    QWidget* cxTabSheet_General = nullptr;
    std::array<QWidget*, VendorPageCount> vendorPages{};
    QCheckBox* chkBoxCommunicate = nullptr;
    CEditIPAddr* CEditIPAddr1 = nullptr;
    QLineEdit* ovcPBXPort = nullptr;
    QPushButton* btnApply = nullptr;
    QPushButton* cmdClose = nullptr;
    QTimer Timer_UpdateView;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildGeneralPage();
    QWidget* buildVendorPage(const QString& name, const QString& description);

    Collector& m_collector;
    bool m_shown = false;
};
