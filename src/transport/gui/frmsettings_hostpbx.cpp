/*
 * Dialog that edits the collector's PBX host settings: a General tab with the communicate flag,
 * address and port, plus vendor tabs that are built and then hidden. A timer copies the
 * collector's raw view lines into the panel. The first show loads the stored record into the
 * fields. Any user edit reveals Apply, which writes the fields back into the collector's record,
 * stores them in PBXConfig_Table and restarts the PBX link.
 */
#include "transport/gui/frmsettings_hostpbx.h"

#include "app/collector.h"
#include "app/logging.h"
#include "storage/callrecordstore.h"
#include "transport/gui/dialogparts.h"
#include "transport/pbxlink.h"
#include "ui/ceditipaddr.h"

#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlError>
#include <QSqlQuery>
#include <QTabWidget>
#include <QVBoxLayout>
#include <exception>

namespace {
// The spaces pad the tab caption.
const QString kPageGeneral = QStringLiteral("  General ");
} // namespace

TfrmSettings_HostPBX::TfrmSettings_HostPBX(Collector& collector, QWidget* parent)
    : QDialog(parent), m_collector(collector) {
    setObjectName(QStringLiteral("frmSettings_HostPBX"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    resize(720, 480);

    auto* root = new QVBoxLayout(this);
    AdvReflectionLabel1 = DialogParts::makeHeading(QStringLiteral("Host PBX Communications"), this);
    root->addWidget(AdvReflectionLabel1);

    cxPageControl_Settings = new QTabWidget(this);
    cxPageControl_Settings->setObjectName(QStringLiteral("cxPageControl_Settings"));
    // The General page must be built before the connects below, since it creates the checkbox,
    // address field and port field they attach to.
    cxTabSheet_General = buildGeneralPage();
    cxPageControl_Settings->addTab(cxTabSheet_General, kPageGeneral);
    // Pages of other PABX makes: laid out, never shown.
    vendorPages = {
        buildVendorPage(QStringLiteral("cxTabSheet_Samsung"), QStringLiteral("Samsung OfficeServ / SCM")),
        buildVendorPage(QStringLiteral("cxTabSheet_Alcatel"), QStringLiteral("Alcatel OmniPCX")),
        buildVendorPage(QStringLiteral("cxTabSheet_Asterisk"), QStringLiteral("Asterisk MyPBX")),
        buildVendorPage(QStringLiteral("cxTabSheet_NEC"), QStringLiteral("NEC SL1000")),
    };
    for (QWidget* page : vendorPages)
        cxPageControl_Settings->addTab(page, page->property("caption").toString());
    root->addWidget(cxPageControl_Settings);

    rawView = new DialogParts::RawViewPanel(this);
    root->addWidget(rawView);

    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    btnApply = DialogParts::makeButton(QStringLiteral("Apply"), QStringLiteral("btnApply"), this);
    // Apply stays hidden until an edit shows it.
    btnApply->hide();
    cmdClose = DialogParts::makeButton(QStringLiteral("Close"), QStringLiteral("cmdClose"), this);
    footer->addWidget(btnApply);
    footer->addWidget(cmdClose);
    root->addLayout(footer);

    Timer_UpdateView.setObjectName(QStringLiteral("Timer_UpdateView"));
    Timer_UpdateView.setInterval(UpdateViewIntervalMs);

    connect(chkBoxCommunicate, &QCheckBox::clicked, this, &TfrmSettings_HostPBX::chkBoxCommunicateClick);
    connect(ovcPBXPort, &QLineEdit::textChanged, this, &TfrmSettings_HostPBX::ovcPBXPortChange);
    connect(btnApply, &QPushButton::clicked, this, &TfrmSettings_HostPBX::btnApplyClick);
    connect(cmdClose, &QPushButton::clicked, this, &TfrmSettings_HostPBX::cmdCloseClick);
    connect(&Timer_UpdateView, &QTimer::timeout, this, &TfrmSettings_HostPBX::Timer_UpdateViewTimer);
    // Something dropped on the address field: watched on its boxes.
    for (int i = 0; i < CEditIPAddr::OctetCount; ++i)
        CEditIPAddr1->octet(i)->installEventFilter(this);

    // FormCreate.
    Timer_UpdateView.start();
}

TfrmSettings_HostPBX::~TfrmSettings_HostPBX() = default;

QWidget* TfrmSettings_HostPBX::buildGeneralPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("cxTabSheet_General"));
    auto* grid = new QGridLayout(page);
    chkBoxCommunicate = new QCheckBox(page);
    chkBoxCommunicate->setObjectName(QStringLiteral("chkBoxCommunicate"));
    CEditIPAddr1 = new CEditIPAddr(page);
    CEditIPAddr1->setObjectName(QStringLiteral("CEditIPAddr1"));
    CEditIPAddr1->setMessages(&m_collector.messages());
    CEditIPAddr1->setFixedWidth(145);
    ovcPBXPort = DialogParts::makePortField(QStringLiteral("ovcPBXPort"), page);
    grid->addWidget(DialogParts::makeCaption(QStringLiteral("Communicate -"), page), 0, 0);
    grid->addWidget(chkBoxCommunicate, 0, 1);
    grid->addWidget(DialogParts::makeCaption(QStringLiteral("PABX IP Address  -"), page), 1, 0);
    grid->addWidget(CEditIPAddr1, 1, 1, Qt::AlignLeft);
    grid->addWidget(DialogParts::makeCaption(QStringLiteral("PABX Port  -"), page), 2, 0);
    grid->addWidget(ovcPBXPort, 2, 1, Qt::AlignLeft);
    grid->setColumnStretch(2, 1);
    grid->setRowStretch(3, 1);
    return page;
}

QWidget* TfrmSettings_HostPBX::buildVendorPage(const QString& name, const QString& description) {
    auto* page = new QWidget;
    page->setObjectName(name);
    page->setProperty("caption", QStringLiteral("  ") + description + QStringLiteral("  "));
    auto* grid = new QGridLayout(page);
    auto* communicate = new QCheckBox(page);
    communicate->setEnabled(false);
    grid->addWidget(DialogParts::makeCaption(QStringLiteral("Communicate -"), page), 0, 0);
    grid->addWidget(communicate, 0, 1);
    grid->setRowStretch(1, 1);
    return page;
}

// ---------------------------------------------------------------- showing

void TfrmSettings_HostPBX::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Settings are loaded only on the first show; a later show keeps what the fields hold.
    if (!m_shown) {
        m_shown = true;
        FormShow();
    }
}

void TfrmSettings_HostPBX::FormShow() {
    const PBXHostSettingsRecord& pbx = m_collector.PBXHost_Settings_Record;
    setWindowTitle(QStringLiteral("Tevrin Cloud Parser ") + QStringLiteral(" VT50 Dongle"));
    Clear_Raw_View();
    Hide_Vendor_Pages();
    // setChecked does not emit clicked, so loading the flag leaves Apply hidden.
    chkBoxCommunicate->setChecked(pbx.PBX_Communicate);
    try {
        CEditIPAddr1->setText(pbx.PBX_IPAddress.trimmed());
    } catch (const std::exception& e) {
        // A stored address the control cannot show leaves the boxes empty.
        qCWarning(lcUi).noquote() << "PABX Setup: stored address not shown:" << e.what();
    }
    ovcPBXPort->setText(pbx.PBX_Port);
    // Setting the port text emits textChanged, which shows Apply; hiding it here again leaves
    // Apply hidden after loading.
    btnApply->hide();
}

void TfrmSettings_HostPBX::Hide_Vendor_Pages() {
    for (QWidget* page : vendorPages)
        cxPageControl_Settings->setTabVisible(cxPageControl_Settings->indexOf(page), false);
    cxPageControl_Settings->setCurrentWidget(cxTabSheet_General);
}

void TfrmSettings_HostPBX::Clear_Raw_View() {
    // Also blanks the collector's stored lines, so the next timer tick does not bring old lines
    // back.
    DialogParts::Clear_Raw_View(*rawView, m_collector.records().RawViewLines);
}

void TfrmSettings_HostPBX::Timer_UpdateViewTimer() {
    rawView->showLines(m_collector.records().RawViewLines);
}

void TfrmSettings_HostPBX::cmdCloseClick() {
    close();
}

// ---------------------------------------------------------------- Apply visibility

void TfrmSettings_HostPBX::chkBoxCommunicateClick() {
    btnApply->show();
}

void TfrmSettings_HostPBX::CEditIPAddr1DragDrop() {
    btnApply->show();
}

void TfrmSettings_HostPBX::ovcPBXPortChange() {
    btnApply->show();
}

bool TfrmSettings_HostPBX::eventFilter(QObject* watched, QEvent* event) {
    // The drop is not consumed; the base filter's answer lets the box go on handling it.
    if (event->type() == QEvent::Drop)
        CEditIPAddr1DragDrop();
    return QDialog::eventFilter(watched, event);
}

// ---------------------------------------------------------------- Apply

void TfrmSettings_HostPBX::btnApplyClick() {
    PBXHostSettingsRecord& pbx = m_collector.PBXHost_Settings_Record;
    pbx.PBX_Communicate = chkBoxCommunicate->isChecked();
    // This dialog always stores the link as passive, not active.
    pbx.PBX_Active = false;
    pbx.PBX_Passive = true;
    try {
        // If the field throws, the record keeps its previous address.
        pbx.PBX_IPAddress = CEditIPAddr1->Text().trimmed();
    } catch (const std::exception& e) {
        qCWarning(lcUi).noquote() << "PABX Setup: address not read:" << e.what();
    }
    pbx.PBX_Port = ovcPBXPort->text().trimmed();

    // The result is not checked: the link restarts even when storing fails, after the record holds
    // the new values.
    Update_PBX_Settings(pbx);
    m_collector.pbx().Restart_PBX_Link();
    btnApply->hide();
}

bool TfrmSettings_HostPBX::Update_PBX_Settings(const PBXHostSettingsRecord& record) {
    try {
        QSqlQuery nxQuery_SystemConfig(m_collector.db().handle());
        // The UPDATE has no WHERE clause, so every row of PBXConfig_Table gets these values. A
        // failed prepare skips exec and falls through to the warning.
        const bool prepared = nxQuery_SystemConfig.prepare(QStringLiteral(
            "UPDATE \"PBXConfig_Table\" SET PBX_Communicate = ?, PBX_Active = ?, PBX_Passive = ?, "
            "PBX_IPAddress = ?, PBX_Port = ?"));
        nxQuery_SystemConfig.addBindValue(record.PBX_Communicate ? 1 : 0);
        nxQuery_SystemConfig.addBindValue(record.PBX_Active ? 1 : 0);
        nxQuery_SystemConfig.addBindValue(record.PBX_Passive ? 1 : 0);
        nxQuery_SystemConfig.addBindValue(record.PBX_IPAddress);
        nxQuery_SystemConfig.addBindValue(record.PBX_Port);
        if (prepared && nxQuery_SystemConfig.exec())
            return true;
        // The link runs with the new settings all the same; the stored row
        // keeps the old ones until the next Apply that succeeds.
        qCWarning(lcPbx).noquote() << "PABX Setup: settings not stored:"
                                   << nxQuery_SystemConfig.lastError().text();
    } catch (const std::exception& e) {
        qCWarning(lcPbx).noquote() << "PABX Setup: settings not stored:" << e.what();
    }
    return false;
}
