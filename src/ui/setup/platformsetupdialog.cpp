/*
 * Edits the cloud-platform settings and the reach settings (secondary URL and proxy) that AppApi
 * holds. The constructor builds the controls with the editors disabled and wires each control to
 * its handler. The first showEvent calls onShow, which fills the controls from the stored settings
 * and checks the matching interval button. The edit handlers only reveal Save, apart from
 * platformEnabledClicked, which also enables or disables the editors and reloads them. saveClicked
 * gathers and checks the values, then stores the cloud settings before the reach settings, and
 * hides Save only when both stores succeed.
 */
#include "ui/setup/platformsetupdialog.h"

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

// One fixed width for all four line edits, so they line up in the grid's second column.
constexpr int kEditWidth = 505;

} // namespace

PlatformSetupDialog::PlatformSetupDialog(AppApi& api, QWidget* parent) : QDialog(parent), m_api(api) {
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
    // The style's standard computer icon, drawn at 32 by 32 pixels.
    icon->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(32, 32));
    headingRow->addWidget(icon);
    headingRow->addWidget(new ReflectionHeading(QStringLiteral("Options"), 27, heading));
    headingRow->addStretch();
    root->addWidget(heading);

    // Platform info.
    auto* info = new QGroupBox(QStringLiteral("  Tevrin Cloud Platform  Info "), this);
    info->setObjectName(QStringLiteral("GroupBox_Info"));
    auto* infoGrid = new QGridLayout(info);
    platformEnabledBox = new QCheckBox(QStringLiteral(" Enable Cloud Platform"), info);
    platformEnabledBox->setObjectName(QStringLiteral("chkBoxTevrinCloud"));
    deviceIdEdit = new QLineEdit(info);
    deviceIdEdit->setObjectName(QStringLiteral("edtDeviceID"));
    deviceIdEdit->setFixedWidth(kEditWidth);
    postPathEdit = new QLineEdit(info);
    postPathEdit->setObjectName(QStringLiteral("edtPath"));
    postPathEdit->setFixedWidth(kEditWidth);
    infoGrid->addWidget(platformEnabledBox, 0, 1);
    infoGrid->addWidget(new QLabel(QStringLiteral("Device ID:"), info), 1, 0, Qt::AlignRight);
    infoGrid->addWidget(deviceIdEdit, 1, 1, Qt::AlignLeft);
    infoGrid->addWidget(new QLabel(QStringLiteral("Http Post Path:"), info), 2, 0, Qt::AlignRight);
    infoGrid->addWidget(postPathEdit, 2, 1, Qt::AlignLeft);
    secondaryPathEdit = new QLineEdit(info);
    secondaryPathEdit->setObjectName(QStringLiteral("edtSecondaryPath"));
    secondaryPathEdit->setFixedWidth(kEditWidth);
    proxyEdit = new QLineEdit(info);
    proxyEdit->setObjectName(QStringLiteral("edtProxy"));
    proxyEdit->setFixedWidth(kEditWidth);
    proxyEdit->setPlaceholderText(QStringLiteral("none, system, or http://[user:password@]host:port"));
    infoGrid->addWidget(new QLabel(QStringLiteral("Secondary Post Path:"), info), 3, 0, Qt::AlignRight);
    infoGrid->addWidget(secondaryPathEdit, 3, 1, Qt::AlignLeft);
    infoGrid->addWidget(new QLabel(QStringLiteral("Proxy:"), info), 4, 0, Qt::AlignRight);
    infoGrid->addWidget(proxyEdit, 4, 1, Qt::AlignLeft);
    // Column 2 holds nothing and takes all spare width, so the captions and edits keep their place
    // on the left when the dialog grows.
    infoGrid->setColumnStretch(2, 1);
    root->addWidget(info);

    // Delivery options: one exclusive group of interval choices.
    auto* delivery = new QGroupBox(QStringLiteral("  Cloud Platform Delivery Options "), this);
    delivery->setObjectName(QStringLiteral("GroupBox_Delivery"));
    auto* deliveryRow = new QHBoxLayout(delivery);
    deliveryRow->addWidget(new QLabel(QStringLiteral("Post Interval:"), delivery));
    interval1Button = new QRadioButton(QStringLiteral("--> 1"), delivery);
    interval1Button->setObjectName(QStringLiteral("rdo_Interval_1"));
    interval25Button = new QRadioButton(QStringLiteral("--> 25"), delivery);
    interval25Button->setObjectName(QStringLiteral("rdo_Interval_25"));
    interval100Button = new QRadioButton(QStringLiteral("--> 100"), delivery);
    interval100Button->setObjectName(QStringLiteral("rdo_Interval_100"));
    customIntervalButton = new QRadioButton(QStringLiteral("-->"), delivery);
    customIntervalButton->setObjectName(QStringLiteral("rdo_Interval_x"));
    // The custom edit starts at 1, the same lowest batch size that chosenInterval falls back to.
    customIntervalEdit = new QLineEdit(QStringLiteral("1"), delivery);
    customIntervalEdit->setObjectName(QStringLiteral("edtCustInterval"));
    customIntervalEdit->setFixedWidth(80);
    // In an exclusive group, checking one button unchecks the one checked before. Each button's
    // toggled handler therefore also runs for the uncheck, and each handler returns early in that
    // case.
    auto* intervals = new QButtonGroup(this);
    intervals->setExclusive(true);
    for (QRadioButton* b : {interval1Button, interval25Button, interval100Button, customIntervalButton}) {
        intervals->addButton(b);
        deliveryRow->addWidget(b);
    }
    deliveryRow->addWidget(customIntervalEdit);
    deliveryRow->addStretch();
    root->addWidget(delivery);

    auto* forced = new QGroupBox(QStringLiteral("  Cloud Platform Forced Delivery Times "), this);
    forced->setObjectName(QStringLiteral("GroupBox_Forced"));
    forced->setMinimumHeight(40);
    // Stretch factor 1 gives this group all the spare height when the dialog is resized.
    root->addWidget(forced, 1);

    // Footer.
    auto* footer = new QHBoxLayout();
    saveButton = new QPushButton(QStringLiteral("Save"), this);
    saveButton->setObjectName(QStringLiteral("btnSave"));
    // Neither footer button is auto-default, so Enter in a line edit does not press Save or Close.
    saveButton->setAutoDefault(false);
    // Save stays hidden until a control is changed.
    saveButton->hide();
    closeButton = new QPushButton(QStringLiteral("Close"), this);
    closeButton->setObjectName(QStringLiteral("cmdClose"));
    closeButton->setAutoDefault(false);
    footer->addWidget(saveButton);
    footer->addStretch();
    footer->addWidget(closeButton);
    root->addLayout(footer);

    // Editors start disabled, and onShow enables them only when the stored platform flag is on.
    // platformEnabledBox is not among them, so the operator can always switch the platform on.
    setEditorsEnabled(false);

    // All wiring in one place; every handler runs as the control's event.
    connect(platformEnabledBox, &QCheckBox::toggled, this, &PlatformSetupDialog::platformEnabledClicked);
    connect(deviceIdEdit, &QLineEdit::textChanged, this, &PlatformSetupDialog::deviceIdEdited);
    connect(postPathEdit, &QLineEdit::textChanged, this, &PlatformSetupDialog::postPathEdited);
    // The secondary path and the proxy share postPathEdited, because each of these edits only
    // needs to show Save.
    connect(secondaryPathEdit, &QLineEdit::textChanged, this, &PlatformSetupDialog::postPathEdited);
    connect(proxyEdit, &QLineEdit::textChanged, this, &PlatformSetupDialog::postPathEdited);
    // toggled fires on both check and uncheck. Each interval handler tests its own button before
    // acting.
    connect(interval1Button, &QRadioButton::toggled, this, &PlatformSetupDialog::interval1Clicked);
    connect(interval25Button, &QRadioButton::toggled, this, &PlatformSetupDialog::interval25Clicked);
    connect(interval100Button, &QRadioButton::toggled, this, &PlatformSetupDialog::interval100Clicked);
    connect(customIntervalButton, &QRadioButton::toggled, this, &PlatformSetupDialog::customIntervalClicked);
    connect(saveButton, &QPushButton::clicked, this, &PlatformSetupDialog::saveClicked);
    connect(closeButton, &QPushButton::clicked, this, &PlatformSetupDialog::closeButtonClicked);
}

void PlatformSetupDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // onShow runs on the first show only, so hiding and showing the dialog again keeps unsaved
    // edits.
    if (!m_shown) {
        m_shown = true;
        onShow();
    }
}

void PlatformSetupDialog::setEditorsEnabled(bool on) {
    for (QWidget* w : std::initializer_list<QWidget*>{
             deviceIdEdit, postPathEdit, secondaryPathEdit, proxyEdit, interval1Button, interval25Button,
             interval100Button, customIntervalButton, customIntervalEdit})
        w->setEnabled(on);
}

QString PlatformSetupDialog::withoutControls(const QString& text) {
    // Used on each typed field before it is checked or stored.
    return Formats::trimControls(text);
}

void PlatformSetupDialog::onShow() {
    setWindowTitle(QStringLiteral("Tevrin Cloud Parser ") + QStringLiteral(" Advanced Options"));
    const CloudSettings& cloud = m_api.cloudSettings();
    // With the platform off, the fields stay empty and disabled. Checking the box later loads them
    // through platformEnabledClicked.
    if (cloud.Tevrin_Cloud) {
        setEditorsEnabled(true);
        // This change of state also fires toggled, so platformEnabledClicked runs here as well and
        // shows Save. The hide at the end of onShow takes Save away again.
        platformEnabledBox->setChecked(true);
        deviceIdEdit->setText(cloud.Cloud_DeviceID);
        postPathEdit->setText(cloud.Cloud_Path);
        showReachSettings();
    }
    // Stored intervals of 1, 25 and 100 check their own buttons, and anything above 100 checks the
    // custom button with its number. Any other value, for example 50, leaves no button checked,
    // and chosenInterval then keeps the stored 50.
    switch (cloud.Post_Interval) {
    case 1:
        interval1Button->setChecked(true);
        break;
    case 25:
        interval25Button->setChecked(true);
        break;
    case 100:
        interval100Button->setChecked(true);
        break;
    default:
        if (cloud.Post_Interval > 100) {
            customIntervalButton->setChecked(true);
            customIntervalEdit->setText(QString::number(cloud.Post_Interval));
        }
        break;
    }
    // The fills above fire textChanged and toggled handlers that show Save. Hiding it last means a
    // freshly opened dialog offers no Save.
    saveButton->hide();
}

void PlatformSetupDialog::platformEnabledClicked() {
    saveButton->show();
    if (platformEnabledBox->isChecked()) {
        setEditorsEnabled(true);
        // Checking the box reloads the stored values and drops any text typed into these fields
        // before.
        deviceIdEdit->setText(m_api.cloudSettings().Cloud_DeviceID);
        postPathEdit->setText(m_api.cloudSettings().Cloud_Path);
        showReachSettings();
    } else {
        setEditorsEnabled(false);
    }
}

void PlatformSetupDialog::showReachSettings() {
    const AppApi::ReachSettings reach = m_api.reachSettings();
    secondaryPathEdit->setText(AppApi::shownUrl(reach.secondaryUrl));
    // When shownProxy gives no text, the proxy is shown in its URL form instead.
    proxyEdit->setText(AppApi::shownProxy(reach.proxy).value_or(AppApi::shownUrl(reach.proxy)));
}

void PlatformSetupDialog::deviceIdEdited() {
    saveButton->show();
}

void PlatformSetupDialog::postPathEdited() {
    saveButton->show();
}

void PlatformSetupDialog::interval1Clicked() {
    // Returns early on an uncheck, which the exclusive group sends when another button is checked.
    // A fixed choice disables the custom edit.
    if (!interval1Button->isChecked())
        return;
    customIntervalEdit->setEnabled(false);
    saveButton->show();
}

void PlatformSetupDialog::interval25Clicked() {
    if (!interval25Button->isChecked())
        return;
    customIntervalEdit->setEnabled(false);
    saveButton->show();
}

void PlatformSetupDialog::interval100Clicked() {
    if (!interval100Button->isChecked())
        return;
    customIntervalEdit->setEnabled(false);
    saveButton->show();
}

void PlatformSetupDialog::customIntervalClicked() {
    if (!customIntervalButton->isChecked())
        return;
    // Only the custom choice makes its number editable.
    customIntervalEdit->setEnabled(true);
    saveButton->show();
}

int PlatformSetupDialog::chosenInterval() const {
    // Buttons are tested in order, and the first checked one decides. For the custom button, " 250
    // " gives 250, while "abc", "0" or "-5" give 1.
    if (interval1Button->isChecked())
        return 1;
    if (interval25Button->isChecked())
        return 25;
    if (interval100Button->isChecked())
        return 100;
    if (customIntervalButton->isChecked()) {
        bool ok = false;
        const int value = customIntervalEdit->text().trimmed().toInt(&ok, 10);
        // A batch holds at least one record.
        return ok && value >= 1 ? value : 1;
    }
    // No choice checked (the stored interval matched none): keep it, at least 1.
    return std::max(1, m_api.cloudSettings().Post_Interval);
}

void PlatformSetupDialog::saveClicked() {
    // Starting from the stored settings keeps every field this dialog does not edit.
    CloudSettings edited = m_api.cloudSettings();
    edited.Tevrin_Cloud = platformEnabledBox->isChecked();
    edited.Cloud_DeviceID = withoutControls(deviceIdEdit->text());
    edited.Cloud_Path = withoutControls(postPathEdit->text());
    // The checks below run even when the box is unchecked, so saving always needs a non-empty
    // device ID and an accepted post path.
    edited.Post_Interval = chosenInterval();

    // Checks run in order: empty ID, ID problem, then path problem. The first one that fails warns
    // and returns before anything is stored.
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
    // The reach fields are read only while the platform is on. Otherwise the stored reach settings
    // are written back unchanged.
    if (platformEnabledBox->isChecked()) {
        const QString secondary = withoutControls(secondaryPathEdit->text());
        // Text equal to the shown form of the stored URL counts as unchanged. This keeps the
        // stored value rather than replacing it with what was displayed.
        if (secondary != AppApi::shownUrl(stored.secondaryUrl))
            reach.secondaryUrl = secondary;
        if (const QString problem =
                SettingChecks::platformUrlProblem(QStringLiteral("Secondary Post Path"), reach.secondaryUrl);
            !problem.isEmpty()) {
            m_api.messages().warning(problem);
            return;
        }
        const QString proxyText = withoutControls(proxyEdit->text());
        const std::optional<QString> storedProxy = AppApi::shownProxy(stored.proxy);
        // A stored proxy with no shown form always has the typed text parsed again.
        if (!storedProxy || proxyText != *storedProxy) {
            QString why;
            // On failure proxyFromTyped gives no value and puts the reason in why, which the
            // warning shows.
            const std::optional<QString> proxy = AppApi::proxyFromTyped(proxyText, &why);
            if (!proxy) {
                m_api.messages().warning(QStringLiteral("Proxy: ") + why);
                return;
            }
            reach.proxy = *proxy;
        }
    }

    // The cloud settings are stored first. If the reach store then fails, the cloud values are
    // already saved, and Save stays visible.
    if (const QString error = m_api.saveCloudSettings(edited); !error.isEmpty()) {
        // Nothing was stored: the values in use stay, and Save stays offered.
        ReportError(objectName(), error, QStringLiteral("btnSaveClick"));
        m_api.messages().error(QStringLiteral("The platform settings could not be saved: ") + error);
        return;
    }
    if (const QString error = m_api.saveReachSettings(reach); !error.isEmpty()) {
        ReportError(objectName(), error, QStringLiteral("btnSaveClick"));
        m_api.messages().error(QStringLiteral("The proxy and secondary address could not be saved: ") +
                               error);
        return;
    }
    // Save hides only after both stores have succeeded.
    saveButton->hide();
}

void PlatformSetupDialog::closeButtonClicked() {
    // reject closes the dialog without storing anything.
    reject();
}
