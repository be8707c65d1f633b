/*
 * Builds the Qt dialog that edits the cloud platform settings: an enable switch, the device
 * identifier, the post path, the secondary path, the proxy and the number of records per post. The
 * constructor lays out the controls, starts the editors disabled and connects each control to its
 * handler. The first show fills the controls from AppApi's cloud and reach settings. Any edit
 * shows the hidden Save button. btnSaveClick builds new cloud and reach settings from the
 * controls, checks them in order and stops at the first problem with a warning. It stores the
 * cloud settings before the reach settings and hides Save only when both are stored.
 */
#include "ui/setup/frmoptions.h"

#include "app/appapi.h"
#include "app/settingchecks.h"
#include "core/formats.h"
#include "core/logging.h"
#include "core/operatormessages.h"
#include "ui/reflectionheading.h"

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
#include <QStyle>
#include <QVBoxLayout>

namespace {

// Fixed pixel width shared by the four text editors in the info group, so they line up in grid
// column 1.
constexpr int kEditWidth = 505;

} // namespace

TfrmOptions::TfrmOptions(AppApi& api, QWidget* parent) : QDialog(parent), m_api(api) {
    setObjectName(QStringLiteral("frmOptions"));
    setWindowFlag(Qt::Tool);
    setSizeGripEnabled(true);
    resize(756, 433);

    auto* root = new QVBoxLayout(this);

    // Heading panel.
    auto* heading = new QWidget(this);
    heading->setObjectName(QStringLiteral("Panel_Heading"));
    auto* headingRow = new QHBoxLayout(heading);
    auto* icon = new QLabel(heading);
    icon->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(32, 32));
    headingRow->addWidget(icon);
    headingRow->addWidget(new ReflectionHeading(QStringLiteral("Options"), 27, heading));
    headingRow->addStretch();
    root->addWidget(heading);

    // Platform info.
    auto* info = new QGroupBox(QStringLiteral("  Tevrin Cloud Platform  Info "), this);
    info->setObjectName(QStringLiteral("GroupBox_Info"));
    auto* infoGrid = new QGridLayout(info);
    chkBoxTevrinCloud = new QCheckBox(QStringLiteral(" Enable Cloud Platform"), info);
    chkBoxTevrinCloud->setObjectName(QStringLiteral("chkBoxTevrinCloud"));
    edtDeviceID = new QLineEdit(info);
    edtDeviceID->setObjectName(QStringLiteral("edtDeviceID"));
    edtDeviceID->setFixedWidth(kEditWidth);
    edtPath = new QLineEdit(info);
    edtPath->setObjectName(QStringLiteral("edtPath"));
    edtPath->setFixedWidth(kEditWidth);
    infoGrid->addWidget(chkBoxTevrinCloud, 0, 1);
    infoGrid->addWidget(new QLabel(QStringLiteral("Device ID:"), info), 1, 0, Qt::AlignRight);
    infoGrid->addWidget(edtDeviceID, 1, 1, Qt::AlignLeft);
    infoGrid->addWidget(new QLabel(QStringLiteral("Http Post Path:"), info), 2, 0, Qt::AlignRight);
    infoGrid->addWidget(edtPath, 2, 1, Qt::AlignLeft);
    edtSecondaryPath = new QLineEdit(info);
    edtSecondaryPath->setObjectName(QStringLiteral("edtSecondaryPath"));
    edtSecondaryPath->setFixedWidth(kEditWidth);
    edtProxy = new QLineEdit(info);
    edtProxy->setObjectName(QStringLiteral("edtProxy"));
    edtProxy->setFixedWidth(kEditWidth);
    edtProxy->setPlaceholderText(QStringLiteral("none, system, or http://[user:password@]host:port"));
    infoGrid->addWidget(new QLabel(QStringLiteral("Secondary Post Path:"), info), 3, 0, Qt::AlignRight);
    infoGrid->addWidget(edtSecondaryPath, 3, 1, Qt::AlignLeft);
    infoGrid->addWidget(new QLabel(QStringLiteral("Proxy:"), info), 4, 0, Qt::AlignRight);
    infoGrid->addWidget(edtProxy, 4, 1, Qt::AlignLeft);
    // Column 2 takes the spare width, so the fixed-width editors stay against their captions
    // instead of spreading.
    infoGrid->setColumnStretch(2, 1);
    root->addWidget(info);

    // Delivery options: one exclusive group of interval choices.
    auto* delivery = new QGroupBox(QStringLiteral("  Cloud Platform Delivery Options "), this);
    delivery->setObjectName(QStringLiteral("GroupBox_Delivery"));
    auto* deliveryRow = new QHBoxLayout(delivery);
    deliveryRow->addWidget(new QLabel(QStringLiteral("Post Interval:"), delivery));
    rdo_Interval_1 = new QRadioButton(QStringLiteral("--> 1"), delivery);
    rdo_Interval_1->setObjectName(QStringLiteral("rdo_Interval_1"));
    rdo_Interval_25 = new QRadioButton(QStringLiteral("--> 25"), delivery);
    rdo_Interval_25->setObjectName(QStringLiteral("rdo_Interval_25"));
    rdo_Interval_100 = new QRadioButton(QStringLiteral("--> 100"), delivery);
    rdo_Interval_100->setObjectName(QStringLiteral("rdo_Interval_100"));
    rdo_Interval_x = new QRadioButton(QStringLiteral("-->"), delivery);
    rdo_Interval_x->setObjectName(QStringLiteral("rdo_Interval_x"));
    edtCustInterval = new QLineEdit(QStringLiteral("1"), delivery);
    edtCustInterval->setObjectName(QStringLiteral("edtCustInterval"));
    edtCustInterval->setFixedWidth(80);
    // The group is exclusive, so checking one interval choice unchecks the one before it. Each
    // unchecked button still emits toggled, which is why every rdo handler returns early unless
    // its own button is checked.
    auto* intervals = new QButtonGroup(this);
    intervals->setExclusive(true);
    for (QRadioButton* b : {rdo_Interval_1, rdo_Interval_25, rdo_Interval_100, rdo_Interval_x}) {
        intervals->addButton(b);
        deliveryRow->addWidget(b);
    }
    deliveryRow->addWidget(edtCustInterval);
    deliveryRow->addStretch();
    root->addWidget(delivery);

    auto* forced = new QGroupBox(QStringLiteral("  Cloud Platform Forced Delivery Times "), this);
    forced->setObjectName(QStringLiteral("GroupBox_Forced"));
    forced->setMinimumHeight(40);
    // Stretch factor 1 gives this empty group the dialog's extra height, so the groups above keep
    // their natural size.
    root->addWidget(forced, 1);

    // Footer.
    auto* footer = new QHBoxLayout();
    btnSave = new QPushButton(QStringLiteral("Save"), this);
    btnSave->setObjectName(QStringLiteral("btnSave"));
    btnSave->setAutoDefault(false);
    // Save starts hidden. Change handlers show it, and it is hidden again after a successful save
    // and at the end of FormShow.
    btnSave->hide();
    cmdClose = new QPushButton(QStringLiteral("Close"), this);
    cmdClose->setObjectName(QStringLiteral("cmdClose"));
    cmdClose->setAutoDefault(false);
    footer->addWidget(btnSave);
    footer->addStretch();
    footer->addWidget(cmdClose);
    root->addLayout(footer);

    // The editors stay disabled until the enable checkbox becomes checked. The checkbox, Save and
    // Close are not in the list, so they always stay usable.
    setEditorsEnabled(false);

    // All wiring in one place; every handler runs as the control's event.
    connect(chkBoxTevrinCloud, &QCheckBox::toggled, this, &TfrmOptions::chkBoxTevrinCloudClick);
    connect(edtDeviceID, &QLineEdit::textChanged, this, &TfrmOptions::edtDeviceIDChange);
    connect(edtPath, &QLineEdit::textChanged, this, &TfrmOptions::edtPathChange);
    // The secondary path and the proxy reuse edtPathChange, since that handler only shows Save.
    // textChanged also fires on setText from code, so filling the fields shows Save too.
    connect(edtSecondaryPath, &QLineEdit::textChanged, this, &TfrmOptions::edtPathChange);
    connect(edtProxy, &QLineEdit::textChanged, this, &TfrmOptions::edtPathChange);
    connect(rdo_Interval_1, &QRadioButton::toggled, this, &TfrmOptions::rdo_Interval_1Click);
    connect(rdo_Interval_25, &QRadioButton::toggled, this, &TfrmOptions::rdo_Interval_25Click);
    connect(rdo_Interval_100, &QRadioButton::toggled, this, &TfrmOptions::rdo_Interval_100Click);
    connect(rdo_Interval_x, &QRadioButton::toggled, this, &TfrmOptions::rdo_Interval_xClick);
    connect(btnSave, &QPushButton::clicked, this, &TfrmOptions::btnSaveClick);
    connect(cmdClose, &QPushButton::clicked, this, &TfrmOptions::cmdCloseClick);
}

// FormShow runs on the first show only. Later shows keep whatever the controls hold, unsaved edits
// included.
void TfrmOptions::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!m_shown) {
        m_shown = true;
        FormShow();
    }
}

void TfrmOptions::setEditorsEnabled(bool on) {
    for (QWidget* w :
         std::initializer_list<QWidget*>{edtDeviceID, edtPath, edtSecondaryPath, edtProxy, rdo_Interval_1,
                                         rdo_Interval_25, rdo_Interval_100, rdo_Interval_x, edtCustInterval})
        w->setEnabled(on);
}

QString TfrmOptions::TrimControls(const QString& text) {
    return Formats::trimControls(text);
}

// With the platform off, the identifier, path, secondary and proxy fields are left as they are and
// the editors stay disabled. The interval choice is set either way.
void TfrmOptions::FormShow() {
    setWindowTitle(QStringLiteral("Tevrin Cloud Parser ") + QStringLiteral(" Advanced Options"));
    const CloudSettings& cloud = m_api.cloudSettings();
    // setChecked(true) emits toggled, which also runs chkBoxTevrinCloudClick, and that handler
    // loads the same stored values.
    if (cloud.Tevrin_Cloud) {
        setEditorsEnabled(true);
        chkBoxTevrinCloud->setChecked(true);
        edtDeviceID->setText(cloud.Cloud_DeviceID);
        edtPath->setText(cloud.Cloud_Path);
        showReachSettings();
    }
    // Each stored interval picks a choice. For example, 25 checks the 25 button, and 150 checks
    // the custom button and shows "150". A value such as 50 or 0 checks nothing, and
    // chosenInterval covers that case.
    switch (cloud.Post_Interval) {
    case 1:
        rdo_Interval_1->setChecked(true);
        break;
    case 25:
        rdo_Interval_25->setChecked(true);
        break;
    case 100:
        rdo_Interval_100->setChecked(true);
        break;
    default:
        if (cloud.Post_Interval > 100) {
            rdo_Interval_x->setChecked(true);
            edtCustInterval->setText(QString::number(cloud.Post_Interval));
        }
        break;
    }
    // Hidden last, because the setChecked and setText calls above run the change handlers, and
    // those show Save.
    btnSave->hide();
}

// Connected to toggled, so this also runs when code changes the check state. Checking reloads the
// identifier and path from the stored settings, replacing any typed text. Unchecking only disables
// the editors, and Save still checks the identifier and path.
void TfrmOptions::chkBoxTevrinCloudClick() {
    btnSave->show();
    if (chkBoxTevrinCloud->isChecked()) {
        setEditorsEnabled(true);
        edtDeviceID->setText(m_api.cloudSettings().Cloud_DeviceID);
        edtPath->setText(m_api.cloudSettings().Cloud_Path);
        showReachSettings();
    } else {
        setEditorsEnabled(false);
    }
}

// The secondary URL and the proxy are shown in the same form that btnSaveClick later compares
// against to tell whether the operator changed them. When shownProxy has no form for the stored
// proxy, shownUrl of it is shown instead.
void TfrmOptions::showReachSettings() {
    const AppApi::ReachSettings reach = m_api.reachSettings();
    edtSecondaryPath->setText(AppApi::shownUrl(reach.secondaryUrl));
    edtProxy->setText(AppApi::shownProxy(reach.proxy).value_or(AppApi::shownUrl(reach.proxy)));
}

void TfrmOptions::edtDeviceIDChange() {
    btnSave->show();
}

void TfrmOptions::edtPathChange() {
    btnSave->show();
}

// Every fixed-interval choice disables the custom field, and only the custom choice enables it.
void TfrmOptions::rdo_Interval_1Click() {
    if (!rdo_Interval_1->isChecked())
        return;
    edtCustInterval->setEnabled(false);
    btnSave->show();
}

void TfrmOptions::rdo_Interval_25Click() {
    if (!rdo_Interval_25->isChecked())
        return;
    edtCustInterval->setEnabled(false);
    btnSave->show();
}

void TfrmOptions::rdo_Interval_100Click() {
    if (!rdo_Interval_100->isChecked())
        return;
    edtCustInterval->setEnabled(false);
    btnSave->show();
}

void TfrmOptions::rdo_Interval_xClick() {
    if (!rdo_Interval_x->isChecked())
        return;
    edtCustInterval->setEnabled(true);
    btnSave->show();
}

// Custom text "250" gives 250, while "0", "-5" or "abc" give 1, because toInt must succeed in base
// 10 and reach at least 1. With nothing checked, a stored 50 stays 50 and a stored 0 becomes 1.
int TfrmOptions::chosenInterval() const {
    if (rdo_Interval_1->isChecked())
        return 1;
    if (rdo_Interval_25->isChecked())
        return 25;
    if (rdo_Interval_100->isChecked())
        return 100;
    if (rdo_Interval_x->isChecked()) {
        bool ok = false;
        const int value = edtCustInterval->text().trimmed().toInt(&ok, 10);
        // A batch holds at least one record.
        return ok && value >= 1 ? value : 1;
    }
    // No choice checked (the stored interval matched none): keep it, at least 1.
    return std::max(1, m_api.cloudSettings().Post_Interval);
}

// Starting from the stored settings keeps any field this dialog does not edit. The checks run in
// order: empty identifier, identifier problem, post path, then the secondary path and proxy. The
// first failure warns and returns with nothing stored and Save still shown.
void TfrmOptions::btnSaveClick() {
    CloudSettings edited = m_api.cloudSettings();
    edited.Tevrin_Cloud = chkBoxTevrinCloud->isChecked();
    edited.Cloud_DeviceID = TrimControls(edtDeviceID->text());
    edited.Cloud_Path = TrimControls(edtPath->text());
    edited.Post_Interval = chosenInterval();

    if (edited.Cloud_DeviceID.isEmpty()) {
        m_api.messages().warning(QStringLiteral("Missing Device ID"));
        return;
    }
    // The identifier becomes part of the upload file's name.
    if (const QString why = AppApi::deviceIdProblem(edited.Cloud_DeviceID); !why.isEmpty()) {
        m_api.messages().warning(why);
        return;
    }
    if (const QString problem =
            SettingChecks::platformUrlProblem(QStringLiteral("Http Post Path"), edited.Cloud_Path);
        !problem.isEmpty()) {
        m_api.messages().warning(problem);
        return;
    }

    // A field left as shown keeps its stored value, the masked password included.
    const AppApi::ReachSettings stored = m_api.reachSettings();
    AppApi::ReachSettings reach = stored;
    // The secondary path and proxy are read only while the platform is enabled. Otherwise the
    // reach settings are saved back exactly as stored.
    if (chkBoxTevrinCloud->isChecked()) {
        const QString secondary = TrimControls(edtSecondaryPath->text());
        if (secondary != AppApi::shownUrl(stored.secondaryUrl))
            reach.secondaryUrl = secondary;
        // The secondary URL is checked even when it is left as shown, so a stored value that fails
        // this check also blocks Save.
        if (const QString problem =
                SettingChecks::platformUrlProblem(QStringLiteral("Secondary Post Path"), reach.secondaryUrl);
            !problem.isEmpty()) {
            m_api.messages().warning(problem);
            return;
        }
        const QString proxyText = TrimControls(edtProxy->text());
        const std::optional<QString> storedProxy = AppApi::shownProxy(stored.proxy);
        // The proxy text is parsed only when it differs from the shown stored proxy, or when the
        // stored proxy has no shown form. On refusal proxyFromTyped returns no value and fills
        // why, which is passed to the warning.
        if (!storedProxy || proxyText != *storedProxy) {
            QString why;
            const std::optional<QString> proxy = AppApi::proxyFromTyped(proxyText, &why);
            if (!proxy) {
                m_api.messages().warning(QStringLiteral("Proxy: ") + why);
                return;
            }
            reach.proxy = *proxy;
        }
    }

    if (const QString error = m_api.saveCloudSettings(edited); !error.isEmpty()) {
        // Nothing was stored: the values in use stay, and Save stays offered.
        ReportError(objectName(), error, QStringLiteral("btnSaveClick"));
        m_api.messages().error(QStringLiteral("The platform settings could not be saved: ") + error);
        return;
    }
    // The cloud settings are already stored at this point. If this second store fails, they stay
    // stored and Save stays shown for another try.
    if (const QString error = m_api.saveReachSettings(reach); !error.isEmpty()) {
        ReportError(objectName(), error, QStringLiteral("btnSaveClick"));
        m_api.messages().error(QStringLiteral("The proxy and secondary address could not be saved: ") +
                               error);
        return;
    }
    // Save disappears only after both stores succeed.
    btnSave->hide();
}

// Nothing is stored on close. Because FormShow runs only on the first show, unsaved text is still
// in the controls when the dialog is shown again.
void TfrmOptions::cmdCloseClick() {
    reject();
}
