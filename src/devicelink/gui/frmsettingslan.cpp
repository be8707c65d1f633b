/*
 * A dialog for editing the buffer device's Ethernet settings and running a ping test against it.
 * The constructor builds the widgets hidden where needed and connects them. On the first show,
 * FormShow fills the fields from the stored settings, lets the device's last LAN report override
 * any value it reported, and hides Apply. Any edit, radio click, checkbox click, or focus entering
 * an address field shows Apply again. Apply checks the values, stores them through AppApi, and
 * hides itself once they are stored. Ping Test disables its button until AppApi reports a result.
 */
#include "devicelink/gui/frmsettingslan.h"

#include "app/appapi.h"
#include "app/settingchecks.h"
#include "core/logging.h"
#include "core/operatormessages.h"
#include "devicelink/devicelink.h"
#include "storage/audit.h"
#include "storage/hostsettingsstore.h"
#include "transport/gui/dialogparts.h"
#include "ui/ceditipaddr.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <exception>
#include <stdexcept>

const QString TfrmSettingsLAN::ModelWithSmdr = QStringLiteral("QXD-9001");
// FormShow compares the model AppApi reports with this name; on a match the four PABX widgets are
// hidden.
const QString TfrmSettingsLAN::ModelNoPabx = QStringLiteral("QXD-9003");

namespace {

// The form name given to ReportError on both failure paths.
const QString kForm = QStringLiteral("frmSettingsLAN");
const QString kApplyFailed =
    QStringLiteral("Configuration Buffer Ethernet PABX Paramaters Failed: btnOKClick()");
const QString kUpdateFailed =
    QStringLiteral("SQL \"UPDATE SystemConfig SET\" Failed: Update_PABXParm_Settings");

// %1 takes the error text returned by saveEthernetSettings.
const QString kNotStored = QStringLiteral("The Ethernet settings could not be stored; nothing was sent.\n%1");

// True when w is the container itself or one of its descendants; a null w gives false.
// focusChanged needs this because focus can land on a child widget inside a CEditIPAddr rather
// than on the edit itself.
bool inside(const QWidget* container, const QWidget* w) {
    return w && (w == container || container->isAncestorOf(w));
}

// Each address edit reports its problems through the application's message sink.
CEditIPAddr* addressEdit(const QString& name, AppApi& api, QWidget* parent) {
    auto* edit = new CEditIPAddr(parent);
    edit->setObjectName(name);
    edit->setMessages(&api.messages());
    edit->setFixedWidth(145);
    return edit;
}

} // namespace

TfrmSettingsLAN::TfrmSettingsLAN(AppApi& api, QWidget* parent) : QDialog(parent), m_api(api) {
    setObjectName(QStringLiteral("frmSettingsLAN"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    resize(620, 460);

    auto* root = new QVBoxLayout(this);
    root->addWidget(DialogParts::makeHeading(QStringLiteral("Ethernet Communication Settings"), this));

    auto* group = new QGroupBox(QStringLiteral("Ethernet (TCP/IP v4) Parameters"), this);
    group->setObjectName(QStringLiteral("GroupBox_Ethernet"));
    auto* grid = new QGridLayout(group);
    edtBufferIP = addressEdit(QStringLiteral("edtBufferIP"), m_api, group);
    ovcLocalPort = DialogParts::makePortField(QStringLiteral("ovcLocalPort"), group);
    edtSubnetMask = addressEdit(QStringLiteral("edtSubnetMask"), m_api, group);
    edtGateway = addressEdit(QStringLiteral("edtGateway"), m_api, group);
    edtPabxIP = addressEdit(QStringLiteral("edtPabxIP"), m_api, group);
    ovcPabxPort = DialogParts::makePortField(QStringLiteral("ovcPabxPort"), group);
    lblLabel_PBXIPAddress = DialogParts::makeCaption(QStringLiteral("PABX IP Address  -"), group);
    lblLabel_PBXIPAddress->setObjectName(QStringLiteral("lblLabel_PBXIPAddress"));
    lblLabel_PbxPort = DialogParts::makeCaption(QStringLiteral("PABX Port  -"), group);
    lblLabel_PbxPort->setObjectName(QStringLiteral("lblLabel_PbxPort"));

    // The six address and port rows take rows 0 to 5, so row is 6 when the logon checkbox is
    // placed and 7 when the password is placed.
    int row = 0;
    grid->addWidget(DialogParts::makeCaption(QStringLiteral("QXD IP Address -"), group), row, 0);
    grid->addWidget(edtBufferIP, row++, 1, Qt::AlignLeft);
    grid->addWidget(DialogParts::makeCaption(QStringLiteral("QXD Port  -"), group), row, 0);
    grid->addWidget(ovcLocalPort, row++, 1, Qt::AlignLeft);
    grid->addWidget(DialogParts::makeCaption(QStringLiteral("QXD Subnet Mask  -"), group), row, 0);
    grid->addWidget(edtSubnetMask, row++, 1, Qt::AlignLeft);
    grid->addWidget(DialogParts::makeCaption(QStringLiteral("QXD Default Gateway  -"), group), row, 0);
    grid->addWidget(edtGateway, row++, 1, Qt::AlignLeft);
    grid->addWidget(lblLabel_PBXIPAddress, row, 0);
    grid->addWidget(edtPabxIP, row++, 1, Qt::AlignLeft);
    grid->addWidget(lblLabel_PbxPort, row, 0);
    grid->addWidget(ovcPabxPort, row++, 1, Qt::AlignLeft);

    // Two radio groups: address mode and connection role.
    auto* modeGroup = new QButtonGroup(this);
    rdoIP_Static = new QRadioButton(QStringLiteral(" Static IP Enabled"), group);
    rdoIP_Static->setObjectName(QStringLiteral("rdoIP_Static"));
    rdoIP_DHCP = new QRadioButton(QStringLiteral(" DHCP Enabled"), group);
    rdoIP_DHCP->setObjectName(QStringLiteral("rdoIP_DHCP"));
    modeGroup->addButton(rdoIP_Static);
    modeGroup->addButton(rdoIP_DHCP);
    rdoIP_Static->setChecked(true);
    auto* roleGroup = new QButtonGroup(this);
    rdoBuff_Client = new QRadioButton(QStringLiteral(" Active = Client"), group);
    rdoBuff_Client->setObjectName(QStringLiteral("rdoBuff_Client"));
    rdoBuff_Server = new QRadioButton(QStringLiteral(" Passive = Server"), group);
    rdoBuff_Server->setObjectName(QStringLiteral("rdoBuff_Server"));
    roleGroup->addButton(rdoBuff_Client);
    roleGroup->addButton(rdoBuff_Server);
    rdoBuff_Client->setChecked(true);
    // These use fixed rows in column 2, not the row counter. Static and DHCP sit beside the QXD IP
    // and QXD Port rows. Client and Server sit beside the gateway and PABX IP rows.
    grid->addWidget(rdoIP_Static, 0, 2);
    grid->addWidget(rdoIP_DHCP, 1, 2);
    grid->addWidget(rdoBuff_Client, 3, 2);
    grid->addWidget(rdoBuff_Server, 4, 2);

    grid->addWidget(new QLabel(QStringLiteral("Logon Authentication"), group), row, 0, Qt::AlignRight);
    chkBox_SMDRSecure = new QCheckBox(group);
    chkBox_SMDRSecure->setObjectName(QStringLiteral("chkBox_SMDRSecure"));
    grid->addWidget(chkBox_SMDRSecure, row++, 1);
    lblLabel_SMDRPass = DialogParts::makeCaption(QStringLiteral("Password:"), group);
    lblLabel_SMDRPass->setObjectName(QStringLiteral("lblLabel_SMDRPass"));
    edtSMDRPassword = new QLineEdit(group);
    edtSMDRPassword->setObjectName(QStringLiteral("edtSMDRPassword"));
    // The password accepts at most eight characters.
    edtSMDRPassword->setMaxLength(8);
    // A secret: shown masked.
    edtSMDRPassword->setEchoMode(QLineEdit::Password);
    edtSMDRPassword->setMinimumWidth(110);
    // The password and its caption stay hidden until showPasswordField makes them visible, either
    // from FormShow or from the checkbox.
    lblLabel_SMDRPass->hide();
    edtSMDRPassword->hide();
    grid->addWidget(lblLabel_SMDRPass, row, 0);
    grid->addWidget(edtSMDRPassword, row++, 1, Qt::AlignLeft);
    grid->setColumnStretch(3, 1);
    root->addWidget(group);
    root->addStretch(1);

    auto* footer = new QHBoxLayout;
    btnPing = DialogParts::makeButton(QStringLiteral("Ping Test"), QStringLiteral("btnPing"), this);
    footer->addWidget(btnPing);
    footer->addStretch(1);
    btnOK = DialogParts::makeButton(QStringLiteral("Apply"), QStringLiteral("btnOK"), this);
    // Apply appears only after a change; see the handlers below.
    btnOK->hide();
    cmdClose = DialogParts::makeButton(QStringLiteral("Close"), QStringLiteral("cmdClose"), this);
    footer->addWidget(btnOK);
    footer->addWidget(cmdClose);
    root->addLayout(footer);

    // textChanged also fires on setText. FormShow's own filling of these fields therefore shows
    // Apply, which is why FormShow hides Apply at its end.
    connect(ovcLocalPort, &QLineEdit::textChanged, this, &TfrmSettingsLAN::ovcLocalPortChange);
    connect(ovcPabxPort, &QLineEdit::textChanged, this, &TfrmSettingsLAN::ovcPabxPortChange);
    connect(rdoIP_Static, &QRadioButton::clicked, this, &TfrmSettingsLAN::rdoIP_StaticClick);
    connect(rdoIP_DHCP, &QRadioButton::clicked, this, &TfrmSettingsLAN::rdoIP_DHCPClick);
    connect(rdoBuff_Client, &QRadioButton::clicked, this, &TfrmSettingsLAN::rdoBuff_ClientClick);
    connect(rdoBuff_Server, &QRadioButton::clicked, this, &TfrmSettingsLAN::rdoBuff_ServerClick);
    connect(chkBox_SMDRSecure, &QCheckBox::clicked, this, &TfrmSettingsLAN::chkBox_SMDRSecureClick);
    // textEdited fires only on the operator's typing, not when FormShow sets the password.
    connect(edtSMDRPassword, &QLineEdit::textEdited, this, &TfrmSettingsLAN::edtSMDRPasswordChange);
    connect(btnPing, &QPushButton::clicked, this, &TfrmSettingsLAN::btnPingClick);
    // Every ping result in the application arrives here; pingFinished keeps only the one this
    // dialog started.
    connect(&m_api, &AppApi::devicePingFinished, this, &TfrmSettingsLAN::pingFinished);
    connect(btnOK, &QPushButton::clicked, this, &TfrmSettingsLAN::btnOKClick);
    connect(cmdClose, &QPushButton::clicked, this, &TfrmSettingsLAN::cmdCloseClick);
    // Changes to the address edits are noticed by focus entering them, watched application-wide,
    // not by their text changing.
    connect(qApp, &QApplication::focusChanged, this, &TfrmSettingsLAN::focusChanged);
}

TfrmSettingsLAN::~TfrmSettingsLAN() {
    // Hiding the window on its way out moves the focus: this part is gone by then.
    disconnect(qApp, nullptr, this, nullptr);
}

// ---------------------------------------------------------------- showing

void TfrmSettingsLAN::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // FormShow runs on the first show only. Showing the dialog again keeps whatever the operator
    // has entered since.
    if (!m_shown) {
        m_shown = true;
        FormShow();
    }
}

void TfrmSettingsLAN::showAddress(CEditIPAddr* edit, const QString& text) {
    // A value that setText rejects with an exception is logged under the edit's object name and
    // left unset. The remaining fields still load.
    try {
        edit->setText(text.trimmed());
    } catch (const std::exception& e) {
        qCWarning(lcUi).noquote() << "Ethernet Setup:" << edit->objectName() << "not set:" << e.what();
    }
}

QString TfrmSettingsLAN::addressOf(CEditIPAddr* edit) {
    // Exceptions from Text() reach the caller. btnOKClick and btnPingClick both catch them.
    return edit->Text().trimmed();
}

void TfrmSettingsLAN::FormShow() {
    setWindowTitle(QStringLiteral("Tevrin Cloud Parser ") + QStringLiteral(" Ethernet TCP/IP Settings"));

    // The settings last stored.
    const EthernetRecord& eth = m_api.ethernetSettings();
    showAddress(edtBufferIP, eth.ETH_LocalIP);
    ovcLocalPort->setText(eth.ETH_LocalPort);
    showAddress(edtPabxIP, eth.ETH_PabxIP);
    ovcPabxPort->setText(eth.ETH_PabxPort);
    showAddress(edtSubnetMask, eth.ETH_Subnet);
    showAddress(edtGateway, eth.ETH_Gateway);
    // ETH_Type 0 selects Server and 1 selects Client. Any other value leaves the constructor's
    // default, Client. Likewise ETH_DHCP 0 selects Static, 1 selects DHCP, and any other value
    // keeps Static.
    if (eth.ETH_Type == 0)
        rdoBuff_Server->setChecked(true);
    else if (eth.ETH_Type == 1)
        rdoBuff_Client->setChecked(true);
    if (eth.ETH_DHCP == 0)
        rdoIP_Static->setChecked(true);
    else if (eth.ETH_DHCP == 1)
        rdoIP_DHCP->setChecked(true);
    // A stored password is loaded only while authentication is on. Otherwise the field stays
    // empty.
    if (eth.SMDRAuthenticate) {
        chkBox_SMDRSecure->setChecked(true);
        edtSMDRPassword->setText(eth.SMDRPassword);
    }
    showPasswordField(chkBox_SMDRSecure->isChecked());

    // What the device itself last reported wins where it reported something.
    const BuffLanReport& report = m_api.deviceLanReport();
    // An empty reported value leaves the stored one in place.
    auto take = [](CEditIPAddr* edit, const QString& value) {
        if (!value.isEmpty())
            showAddress(edit, value);
    };
    // When the report says "0", its static fields are used and Static is selected. When it says
    // "1", its DHCP fields are used and DHCP is selected. With any other text, the addresses and
    // the mode stay as stored.
    if (report.DHCP_Enable == QLatin1String("0")) {
        take(edtBufferIP, report.Local_IP);
        take(edtSubnetMask, report.Subnet_Mask);
        take(edtGateway, report.Gateway);
        rdoIP_Static->setChecked(true);
    } else if (report.DHCP_Enable == QLatin1String("1")) {
        take(edtBufferIP, report.DHCP_IP);
        take(edtSubnetMask, report.DHCP_Subnet_Mask);
        take(edtGateway, report.DHCP_Gateway);
        rdoIP_DHCP->setChecked(true);
    }
    if (!report.Local_Port.isEmpty())
        ovcLocalPort->setText(report.Local_Port);
    take(edtPabxIP, report.PABX_IP);
    if (!report.PABX_Port.isEmpty())
        ovcPabxPort->setText(report.PABX_Port);

    // Once these are hidden, problemWith no longer checks the PABX port, because it tests whether
    // that field is visible.
    if (m_api.deviceModel() == ModelNoPabx) {
        for (QWidget* w :
             std::initializer_list<QWidget*>{edtPabxIP, ovcPabxPort, lblLabel_PBXIPAddress, lblLabel_PbxPort})
            w->hide();
    }
    // The window opens with the focus on Close: entering an address is what
    // the operator does, not what opening the window does.
    cmdClose->setFocus(Qt::OtherFocusReason);
    // The setText calls above fired textChanged and showed Apply, so it is hidden again here and
    // the window opens with nothing to apply.
    btnOK->hide();
}

void TfrmSettingsLAN::cmdCloseClick() {
    close();
}

// ---------------------------------------------------------------- Apply visibility

void TfrmSettingsLAN::edtBufferIPEnter() {
    btnOK->show();
}
void TfrmSettingsLAN::edtSubnetMaskEnter() {
    btnOK->show();
}
void TfrmSettingsLAN::edtGatewayEnter() {
    btnOK->show();
}
void TfrmSettingsLAN::edtPabxIPEnter() {
    btnOK->show();
}
void TfrmSettingsLAN::ovcLocalPortChange() {
    btnOK->show();
}
void TfrmSettingsLAN::ovcPabxPortChange() {
    btnOK->show();
}
void TfrmSettingsLAN::rdoIP_StaticClick() {
    btnOK->show();
}
void TfrmSettingsLAN::rdoIP_DHCPClick() {
    btnOK->show();
}
void TfrmSettingsLAN::rdoBuff_ClientClick() {
    btnOK->show();
}
void TfrmSettingsLAN::rdoBuff_ServerClick() {
    btnOK->show();
}
void TfrmSettingsLAN::chkBox_SMDRSecureClick() {
    // Checking the box shows the password field and moves the focus into it. Unchecking hides it,
    // but its text stays in the field.
    showPasswordField(chkBox_SMDRSecure->isChecked());
    if (chkBox_SMDRSecure->isChecked())
        edtSMDRPassword->setFocus(Qt::OtherFocusReason);
    btnOK->show();
}
void TfrmSettingsLAN::edtSMDRPasswordChange() {
    btnOK->show();
}

void TfrmSettingsLAN::showPasswordField(bool on) {
    lblLabel_SMDRPass->setVisible(on);
    edtSMDRPassword->setVisible(on);
}

void TfrmSettingsLAN::focusChanged(QWidget* old, QWidget* now) {
    // Only the first field whose focus was just entered counts. Moving between the children of a
    // single edit does not count as entering it, because old is inside the same edit.
    if (inside(edtBufferIP, now) && !inside(edtBufferIP, old))
        edtBufferIPEnter();
    else if (inside(edtSubnetMask, now) && !inside(edtSubnetMask, old))
        edtSubnetMaskEnter();
    else if (inside(edtGateway, now) && !inside(edtGateway, old))
        edtGatewayEnter();
    else if (inside(edtPabxIP, now) && !inside(edtPabxIP, old))
        edtPabxIPEnter();
}

// ---------------------------------------------------------------- Apply

EthernetRecord TfrmSettingsLAN::recordFromControls() {
    EthernetRecord record;
    record.ETH_LocalIP = addressOf(edtBufferIP);
    record.ETH_LocalPort = ovcLocalPort->text().trimmed();
    record.ETH_Subnet = addressOf(edtSubnetMask);
    record.ETH_Gateway = addressOf(edtGateway);
    record.ETH_PabxIP = addressOf(edtPabxIP);
    record.ETH_PabxPort = ovcPabxPort->text().trimmed();
    // Client maps to 1 and anything else to 0; DHCP maps to 1 and anything else to 0. This is the
    // same mapping FormShow reads back.
    record.ETH_Type = rdoBuff_Client->isChecked() ? 1 : 0;
    record.ETH_DHCP = rdoIP_DHCP->isChecked() ? 1 : 0;
    record.SMDRAuthenticate = chkBox_SMDRSecure->isChecked();
    // With authentication off, the record carries an empty password, whatever the hidden field
    // still holds.
    record.SMDRPassword = record.SMDRAuthenticate ? edtSMDRPassword->text().trimmed() : QString();
    return record;
}

QString TfrmSettingsLAN::problemWith(const EthernetRecord& record) const {
    // The PABX port is checked only while its field is visible, so a model that hides it is not
    // held to a value it never shows.
    return SettingChecks::ethernetProblem(record, !ovcPabxPort->isHidden());
}

void TfrmSettingsLAN::btnOKClick() {
    try {
        const EthernetRecord record = recordFromControls();
        const QString problem = problemWith(record);
        // The first problem found is shown and nothing is stored.
        if (!problem.isEmpty()) {
            m_api.messages().error(problem);
            return; // Apply stays for the corrected values
        }
        // A failed store returns here as well, so Apply stays visible.
        if (!Update_PABXParm_Settings(record))
            return;
    } catch (const std::exception& e) {
        // After an exception the method falls through, and Apply is hidden even though nothing may
        // have been stored.
        ReportError(kForm, QString::fromLocal8Bit(e.what()), kApplyFailed);
    }
    btnOK->hide();
}

bool TfrmSettingsLAN::Update_PABXParm_Settings(const EthernetRecord& record) {
    // An empty string from saveEthernetSettings means the record was stored. Any other text is
    // logged and shown to the operator, and false keeps Apply visible.
    const QString error = m_api.saveEthernetSettings(record);
    if (error.isEmpty())
        return true;
    ReportError(kForm, error, kUpdateFailed);
    m_api.messages().error(kNotStored.arg(error));
    return false;
}

// ---------------------------------------------------------------- Ping Test

void TfrmSettingsLAN::btnPingClick() {
    QString address;
    try {
        address = addressOf(edtBufferIP);
    } catch (const std::exception& e) {
        qCWarning(lcUi).noquote() << "Ethernet Setup: address not read:" << e.what();
    }
    // The address is checked first, and the port is checked only when the address passes. If
    // reading the address threw, address is empty here and the address check reports it.
    QString problem = DialogParts::addressProblem(QStringLiteral("QXD IP Address"), address);
    if (problem.isEmpty())
        problem = DialogParts::portProblem(QStringLiteral("QXD Port"), ovcLocalPort->text());
    if (!problem.isEmpty()) {
        m_api.messages().error(problem);
        return;
    }
    m_pingTarget = address + QLatin1Char(':') + ovcLocalPort->text().trimmed();
    // A disabled button is how pingFinished recognises a test started from this dialog.
    btnPing->setEnabled(false);
    btnPing->setText(QStringLiteral("Pinging..."));
    // The port text has already passed portProblem before it is converted here.
    m_api.pingDevice(address, static_cast<quint16>(ovcLocalPort->text().trimmed().toUInt()));
}

// Restores the button and reports the result to the operator. The detail text is shown only when
// the device did not answer.
void TfrmSettingsLAN::pingFinished(bool answered, const QString& detail) {
    if (btnPing->isEnabled())
        return; // not this dialog's test
    btnPing->setEnabled(true);
    btnPing->setText(QStringLiteral("Ping Test"));
    if (answered)
        m_api.messages().information(QStringLiteral("The QXD at %1 answers.").arg(m_pingTarget));
    else
        m_api.messages().warning(
            QStringLiteral("The QXD at %1 does not answer: %2.").arg(m_pingTarget, detail));
}
