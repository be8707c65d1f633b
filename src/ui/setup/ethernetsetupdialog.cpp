/*
 * A dialog for the device's Ethernet settings: its address, port, mask, gateway, PABX address and
 * port, address mode, role and logon password. On first show, onShow fills the controls from the
 * stored record, and the device's own last report overrides any field it reported. Any edit, click
 * or focus entering an address field shows Apply. applyClicked then builds a record, checks it,
 * and stores it through AppApi. Ping Test sends a ping through AppApi and waits for
 * devicePingFinished, with the disabled button marking a test in progress.
 */
#include "ui/setup/ethernetsetupdialog.h"

#include "app/appapi.h"
#include "app/settingchecks.h"
#include "core/logging.h"
#include "core/operatormessages.h"
#include "ui/ipaddressedit.h"
#include "ui/setup/dialogparts.h"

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

const QString EthernetSetupDialog::ModelWithSmdr = QStringLiteral("QXD-9001");
const QString EthernetSetupDialog::ModelNoPabx = QStringLiteral("QXD-9003");

namespace {

const QString kForm = QStringLiteral("frmSettingsLAN");
const QString kApplyFailed =
    QStringLiteral("Configuration Buffer Ethernet PABX Paramaters Failed: btnOKClick()");
const QString kUpdateFailed =
    QStringLiteral("SQL \"UPDATE SystemConfig SET\" Failed: Update_PABXParm_Settings");

const QString kNotStored = QStringLiteral("The Ethernet settings could not be stored; nothing was sent.\n%1");

bool inside(const QWidget* container, const QWidget* w) {
    // True for the container itself or any widget inside it; a null widget is never inside.
    return w && (w == container || container->isAncestorOf(w));
}

IpAddressEdit* addressEdit(const QString& name, AppApi& api, QWidget* parent) {
    auto* edit = new IpAddressEdit(parent);
    edit->setObjectName(name);
    edit->setMessages(&api.messages());
    // Every address edit shares one width and reports through the application's message sink.
    edit->setFixedWidth(145);
    return edit;
}

} // namespace

EthernetSetupDialog::EthernetSetupDialog(AppApi& api, QWidget* parent) : QDialog(parent), m_api(api) {
    setObjectName(QStringLiteral("frmSettingsLAN"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    resize(620, 460);

    auto* root = new QVBoxLayout(this);
    root->addWidget(DialogParts::makeHeading(QStringLiteral("Ethernet Communication Settings"), this));

    auto* group = new QGroupBox(QStringLiteral("Ethernet (TCP/IP v4) Parameters"), this);
    group->setObjectName(QStringLiteral("GroupBox_Ethernet"));
    auto* grid = new QGridLayout(group);
    deviceAddressEdit = addressEdit(QStringLiteral("edtBufferIP"), m_api, group);
    devicePortEdit = DialogParts::makePortField(QStringLiteral("ovcLocalPort"), group);
    subnetMaskEdit = addressEdit(QStringLiteral("edtSubnetMask"), m_api, group);
    gatewayEdit = addressEdit(QStringLiteral("edtGateway"), m_api, group);
    pabxAddressEdit = addressEdit(QStringLiteral("edtPabxIP"), m_api, group);
    pabxPortEdit = DialogParts::makePortField(QStringLiteral("ovcPabxPort"), group);
    pabxAddressCaption = DialogParts::makeCaption(QStringLiteral("PABX IP Address  -"), group);
    pabxAddressCaption->setObjectName(QStringLiteral("lblLabel_PBXIPAddress"));
    pabxPortCaption = DialogParts::makeCaption(QStringLiteral("PABX Port  -"), group);
    pabxPortCaption->setObjectName(QStringLiteral("lblLabel_PbxPort"));

    int row = 0;
    grid->addWidget(DialogParts::makeCaption(QStringLiteral("QXD IP Address -"), group), row, 0);
    grid->addWidget(deviceAddressEdit, row++, 1, Qt::AlignLeft);
    grid->addWidget(DialogParts::makeCaption(QStringLiteral("QXD Port  -"), group), row, 0);
    grid->addWidget(devicePortEdit, row++, 1, Qt::AlignLeft);
    grid->addWidget(DialogParts::makeCaption(QStringLiteral("QXD Subnet Mask  -"), group), row, 0);
    grid->addWidget(subnetMaskEdit, row++, 1, Qt::AlignLeft);
    grid->addWidget(DialogParts::makeCaption(QStringLiteral("QXD Default Gateway  -"), group), row, 0);
    grid->addWidget(gatewayEdit, row++, 1, Qt::AlignLeft);
    grid->addWidget(pabxAddressCaption, row, 0);
    grid->addWidget(pabxAddressEdit, row++, 1, Qt::AlignLeft);
    grid->addWidget(pabxPortCaption, row, 0);
    grid->addWidget(pabxPortEdit, row++, 1, Qt::AlignLeft);

    // Two radio groups: address mode and connection role.
    auto* modeGroup = new QButtonGroup(this);
    staticAddressButton = new QRadioButton(QStringLiteral(" Static IP Enabled"), group);
    staticAddressButton->setObjectName(QStringLiteral("rdoIP_Static"));
    dhcpButton = new QRadioButton(QStringLiteral(" DHCP Enabled"), group);
    dhcpButton->setObjectName(QStringLiteral("rdoIP_DHCP"));
    modeGroup->addButton(staticAddressButton);
    modeGroup->addButton(dhcpButton);
    // Static address and client role are the defaults until onShow reads the stored record.
    staticAddressButton->setChecked(true);
    auto* roleGroup = new QButtonGroup(this);
    deviceClientButton = new QRadioButton(QStringLiteral(" Active = Client"), group);
    deviceClientButton->setObjectName(QStringLiteral("rdoBuff_Client"));
    deviceServerButton = new QRadioButton(QStringLiteral(" Passive = Server"), group);
    deviceServerButton->setObjectName(QStringLiteral("rdoBuff_Server"));
    roleGroup->addButton(deviceClientButton);
    roleGroup->addButton(deviceServerButton);
    deviceClientButton->setChecked(true);
    // The radio buttons sit in a third column beside rows 0, 1, 3 and 4 of the fields.
    grid->addWidget(staticAddressButton, 0, 2);
    grid->addWidget(dhcpButton, 1, 2);
    grid->addWidget(deviceClientButton, 3, 2);
    grid->addWidget(deviceServerButton, 4, 2);

    grid->addWidget(new QLabel(QStringLiteral("Logon Authentication"), group), row, 0, Qt::AlignRight);
    smdrSecureBox = new QCheckBox(group);
    smdrSecureBox->setObjectName(QStringLiteral("chkBox_SMDRSecure"));
    grid->addWidget(smdrSecureBox, row++, 1);
    smdrPasswordCaption = DialogParts::makeCaption(QStringLiteral("Password:"), group);
    smdrPasswordCaption->setObjectName(QStringLiteral("lblLabel_SMDRPass"));
    smdrPasswordEdit = new QLineEdit(group);
    smdrPasswordEdit->setObjectName(QStringLiteral("edtSMDRPassword"));
    smdrPasswordEdit->setMaxLength(8);
    // A secret: shown masked.
    smdrPasswordEdit->setEchoMode(QLineEdit::Password);
    smdrPasswordEdit->setMinimumWidth(110);
    // Hidden until the logon box is ticked; showPasswordField keeps the two in step.
    smdrPasswordCaption->hide();
    smdrPasswordEdit->hide();
    grid->addWidget(smdrPasswordCaption, row, 0);
    grid->addWidget(smdrPasswordEdit, row++, 1, Qt::AlignLeft);
    grid->setColumnStretch(3, 1);
    root->addWidget(group);
    root->addStretch(1);

    auto* footer = new QHBoxLayout;
    pingButton = DialogParts::makeButton(QStringLiteral("Ping Test"), QStringLiteral("btnPing"), this);
    footer->addWidget(pingButton);
    footer->addStretch(1);
    applyButton = DialogParts::makeButton(QStringLiteral("Apply"), QStringLiteral("btnOK"), this);
    // Apply appears only after the operator changes something.
    applyButton->hide();
    closeButton = DialogParts::makeButton(QStringLiteral("Close"), QStringLiteral("cmdClose"), this);
    footer->addWidget(applyButton);
    footer->addWidget(closeButton);
    root->addLayout(footer);

    connect(devicePortEdit, &QLineEdit::textChanged, this, &EthernetSetupDialog::devicePortEdited);
    connect(pabxPortEdit, &QLineEdit::textChanged, this, &EthernetSetupDialog::pabxPortEdited);
    connect(staticAddressButton, &QRadioButton::clicked, this, &EthernetSetupDialog::staticAddressClicked);
    connect(dhcpButton, &QRadioButton::clicked, this, &EthernetSetupDialog::dhcpClicked);
    connect(deviceClientButton, &QRadioButton::clicked, this, &EthernetSetupDialog::deviceClientClicked);
    connect(deviceServerButton, &QRadioButton::clicked, this, &EthernetSetupDialog::deviceServerClicked);
    connect(smdrSecureBox, &QCheckBox::clicked, this, &EthernetSetupDialog::smdrSecureClicked);
    connect(smdrPasswordEdit, &QLineEdit::textEdited, this, &EthernetSetupDialog::smdrPasswordEdited);
    connect(pingButton, &QPushButton::clicked, this, &EthernetSetupDialog::pingClicked);
    // AppApi is shared, so this signal may also report a test started elsewhere; pingFinished
    // filters it.
    connect(&m_api, &AppApi::devicePingFinished, this, &EthernetSetupDialog::pingFinished);
    connect(applyButton, &QPushButton::clicked, this, &EthernetSetupDialog::applyClicked);
    connect(closeButton, &QPushButton::clicked, this, &EthernetSetupDialog::closeButtonClicked);
    // Entering an address edit shows Apply through the application-wide focus signal. That signal
    // is used because the edit itself reports no change here.
    connect(qApp, &QApplication::focusChanged, this, &EthernetSetupDialog::focusChanged);
}

EthernetSetupDialog::~EthernetSetupDialog() {
    // Hiding the window on its way out moves the focus: this part is gone by then.
    disconnect(qApp, nullptr, this, nullptr);
}

// ---------------------------------------------------------------- showing

void EthernetSetupDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // m_shown makes onShow run on the first show only, so hiding and showing again keeps what the
    // operator typed.
    if (!m_shown) {
        m_shown = true;
        onShow();
    }
}

void EthernetSetupDialog::showAddress(IpAddressEdit* edit, const QString& text) {
    try {
        // Any std::exception from the edit is logged with the edit's object name, and the dialog
        // carries on.
        edit->setText(text.trimmed());
    } catch (const std::exception& e) {
        qCWarning(lcUi).noquote() << "Ethernet Setup:" << edit->objectName() << "not set:" << e.what();
    }
}

QString EthernetSetupDialog::addressOf(IpAddressEdit* edit) {
    // Returns the edit's text with the outer spaces removed, as stored and checked.
    return edit->Text().trimmed();
}

void EthernetSetupDialog::onShow() {
    setWindowTitle(QStringLiteral("Tevrin Cloud Parser ") + QStringLiteral(" Ethernet TCP/IP Settings"));

    // The settings last stored.
    const EthernetRecord& eth = m_api.ethernetSettings();
    showAddress(deviceAddressEdit, eth.ETH_LocalIP);
    devicePortEdit->setText(eth.ETH_LocalPort);
    showAddress(pabxAddressEdit, eth.ETH_PabxIP);
    pabxPortEdit->setText(eth.ETH_PabxPort);
    showAddress(subnetMaskEdit, eth.ETH_Subnet);
    showAddress(gatewayEdit, eth.ETH_Gateway);
    // Type 0 means server and 1 client, as recordFromControls writes them. Any other value keeps
    // the constructor's client default.
    if (eth.ETH_Type == 0)
        deviceServerButton->setChecked(true);
    else if (eth.ETH_Type == 1)
        deviceClientButton->setChecked(true);
    // DHCP 0 is static and 1 is DHCP; any other value keeps the static default.
    if (eth.ETH_DHCP == 0)
        staticAddressButton->setChecked(true);
    else if (eth.ETH_DHCP == 1)
        dhcpButton->setChecked(true);
    if (eth.SMDRAuthenticate) {
        smdrSecureBox->setChecked(true);
        smdrPasswordEdit->setText(eth.SMDRPassword);
    }
    // Read from the box itself, so the password row is shown whenever the box ends up ticked.
    showPasswordField(smdrSecureBox->isChecked());

    // What the device itself last reported wins where it reported something.
    const AppApi::DeviceLanReport report = m_api.deviceLanReport();
    // Only a non-empty reported value replaces the stored one.
    auto take = [](IpAddressEdit* edit, const QString& value) {
        if (!value.isEmpty())
            showAddress(edit, value);
    };
    // The report's dhcp flag picks which of its two address sets applies. Any other flag leaves
    // the stored addresses and mode as they are.
    if (report.dhcp == QLatin1String("0")) {
        take(deviceAddressEdit, report.address);
        take(subnetMaskEdit, report.subnetMask);
        take(gatewayEdit, report.gateway);
        staticAddressButton->setChecked(true);
    } else if (report.dhcp == QLatin1String("1")) {
        take(deviceAddressEdit, report.dhcpAddress);
        take(subnetMaskEdit, report.dhcpSubnetMask);
        take(gatewayEdit, report.dhcpGateway);
        dhcpButton->setChecked(true);
    }
    if (!report.port.isEmpty())
        devicePortEdit->setText(report.port);
    take(pabxAddressEdit, report.pabxAddress);
    if (!report.pabxPort.isEmpty())
        pabxPortEdit->setText(report.pabxPort);

    // For this model the four PABX widgets are hidden, and problemWith then skips the PABX port
    // check.
    if (m_api.deviceModel() == ModelNoPabx) {
        for (QWidget* w : std::initializer_list<QWidget*>{pabxAddressEdit, pabxPortEdit, pabxAddressCaption,
                                                          pabxPortCaption})
            w->hide();
    }
    // The window opens with the focus on Close: entering an address is what
    // the operator does, not what opening the window does.
    closeButton->setFocus(Qt::OtherFocusReason);
    // Setting the port texts above fires textChanged, which showed Apply; hiding it last opens the
    // dialog with nothing to apply. setChecked does not emit clicked, so the radio buttons did not
    // show it.
    applyButton->hide();
}

void EthernetSetupDialog::closeButtonClicked() {
    close();
}

// ---------------------------------------------------------------- Apply visibility

void EthernetSetupDialog::deviceAddressEntered() {
    applyButton->show();
}
void EthernetSetupDialog::subnetMaskEntered() {
    applyButton->show();
}
void EthernetSetupDialog::gatewayEntered() {
    applyButton->show();
}
void EthernetSetupDialog::pabxAddressEntered() {
    applyButton->show();
}
void EthernetSetupDialog::devicePortEdited() {
    applyButton->show();
}
void EthernetSetupDialog::pabxPortEdited() {
    applyButton->show();
}
void EthernetSetupDialog::staticAddressClicked() {
    applyButton->show();
}
void EthernetSetupDialog::dhcpClicked() {
    applyButton->show();
}
void EthernetSetupDialog::deviceClientClicked() {
    applyButton->show();
}
void EthernetSetupDialog::deviceServerClicked() {
    applyButton->show();
}
void EthernetSetupDialog::smdrSecureClicked() {
    showPasswordField(smdrSecureBox->isChecked());
    if (smdrSecureBox->isChecked())
        smdrPasswordEdit->setFocus(Qt::OtherFocusReason);
    applyButton->show();
}
void EthernetSetupDialog::smdrPasswordEdited() {
    applyButton->show();
}

void EthernetSetupDialog::showPasswordField(bool on) {
    smdrPasswordCaption->setVisible(on);
    smdrPasswordEdit->setVisible(on);
}

void EthernetSetupDialog::focusChanged(QWidget* old, QWidget* now) {
    // Only focus arriving from outside an edit counts, so moving between parts of the same edit
    // does not fire again.
    if (inside(deviceAddressEdit, now) && !inside(deviceAddressEdit, old))
        deviceAddressEntered();
    else if (inside(subnetMaskEdit, now) && !inside(subnetMaskEdit, old))
        subnetMaskEntered();
    else if (inside(gatewayEdit, now) && !inside(gatewayEdit, old))
        gatewayEntered();
    else if (inside(pabxAddressEdit, now) && !inside(pabxAddressEdit, old))
        pabxAddressEntered();
}

// ---------------------------------------------------------------- Apply

EthernetRecord EthernetSetupDialog::recordFromControls() {
    EthernetRecord record;
    record.ETH_LocalIP = addressOf(deviceAddressEdit);
    record.ETH_LocalPort = devicePortEdit->text().trimmed();
    record.ETH_Subnet = addressOf(subnetMaskEdit);
    record.ETH_Gateway = addressOf(gatewayEdit);
    record.ETH_PabxIP = addressOf(pabxAddressEdit);
    record.ETH_PabxPort = pabxPortEdit->text().trimmed();
    // Written as 1 for client and 0 for server, the same mapping onShow reads.
    record.ETH_Type = deviceClientButton->isChecked() ? 1 : 0;
    record.ETH_DHCP = dhcpButton->isChecked() ? 1 : 0;
    record.SMDRAuthenticate = smdrSecureBox->isChecked();
    // With the logon box cleared, the stored password is emptied whatever the field holds.
    record.SMDRPassword = record.SMDRAuthenticate ? smdrPasswordEdit->text().trimmed() : QString();
    return record;
}

QString EthernetSetupDialog::problemWith(const EthernetRecord& record) const {
    // The PABX port is checked only while its field is not hidden; isHidden reflects the explicit
    // hide in onShow even before the dialog is visible.
    return SettingChecks::ethernetProblem(record, !pabxPortEdit->isHidden());
}

void EthernetSetupDialog::applyClicked() {
    try {
        const EthernetRecord record = recordFromControls();
        const QString problem = problemWith(record);
        if (!problem.isEmpty()) {
            m_api.messages().error(problem);
            return; // Apply stays for the corrected values
        }
        // When storing fails, the error has already been reported and Apply stays visible for
        // another try.
        if (!storeEthernetSettings(record))
            return;
    } catch (const std::exception& e) {
        ReportError(kForm, QString::fromLocal8Bit(e.what()), kApplyFailed);
    }
    applyButton->hide();
}

bool EthernetSetupDialog::storeEthernetSettings(const EthernetRecord& record) {
    // An empty string from saveEthernetSettings means success; anything else is the error text.
    const QString error = m_api.saveEthernetSettings(record);
    if (error.isEmpty())
        return true;
    // The failure is logged under the form's name and also shown to the operator.
    ReportError(kForm, error, kUpdateFailed);
    m_api.messages().error(kNotStored.arg(error));
    return false;
}

// ---------------------------------------------------------------- Ping Test

void EthernetSetupDialog::pingClicked() {
    QString address;
    try {
        address = addressOf(deviceAddressEdit);
    } catch (const std::exception& e) {
        qCWarning(lcUi).noquote() << "Ethernet Setup: address not read:" << e.what();
    }
    // The address is checked first; the port is checked only when the address is acceptable, so
    // one problem shows at a time.
    QString problem = DialogParts::addressProblem(QStringLiteral("QXD IP Address"), address);
    if (problem.isEmpty())
        problem = DialogParts::portProblem(QStringLiteral("QXD Port"), devicePortEdit->text());
    if (!problem.isEmpty()) {
        m_api.messages().error(problem);
        return;
    }
    // Kept as address:port so the answer, which comes later, can name the target.
    m_pingTarget = address + QLatin1Char(':') + devicePortEdit->text().trimmed();
    // A disabled button marks a test in progress; pingFinished relies on it.
    pingButton->setEnabled(false);
    pingButton->setText(QStringLiteral("Pinging..."));
    // The port text is trimmed, converted to an unsigned number and cast to 16 bits.
    m_api.pingDevice(address, static_cast<quint16>(devicePortEdit->text().trimmed().toUInt()));
}

void EthernetSetupDialog::pingFinished(bool answered, const QString& detail) {
    // The button is enabled only when this dialog has no test pending.
    if (pingButton->isEnabled())
        return; // not this dialog's test
    pingButton->setEnabled(true);
    pingButton->setText(QStringLiteral("Ping Test"));
    // The report names the target stored when the test started, even if the fields changed since.
    if (answered)
        m_api.messages().information(QStringLiteral("The QXD at %1 answers.").arg(m_pingTarget));
    else
        m_api.messages().warning(
            QStringLiteral("The QXD at %1 does not answer: %2.").arg(m_pingTarget, detail));
}
