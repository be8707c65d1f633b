/*
 * Builds the PABX settings dialog, fills it from the stored settings the first time it is shown,
 * and lets Apply check and store the edits. The constructor creates the General, Login and
 * Numbering pages and four disabled pages that are later hidden, then connects every editable
 * control so that a change shows Apply. On first show, onShow calls showSettings, which copies the
 * stored PABX record into the controls while m_filling is set so those writes do not count as
 * edits, and fills the Numbering page from the stored record pattern. editedSettings turns the
 * controls back into a record, and applyClicked checks it and the Numbering page before anything
 * is stored. The raw-line panel refreshes whenever AppApi reports new raw lines.
 */
#include "ui/setup/pbxsetupdialog.h"

#include "app/appapi.h"
#include "core/logging.h"
#include "core/operatormessages.h"
#include "core/recordpattern.h"
#include "ui/ipaddressedit.h"
#include "ui/pictures.h"
#include "ui/setup/dialogparts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <exception>

namespace {
const QString kPageGeneral = QStringLiteral("  General ");
const QString kPageLogin = QStringLiteral("  Login ");
constexpr int kMaxSilenceLimit = 32767;
// Each login cell is cut to this many characters when editedSettings reads it back.
constexpr int kMaxLoginText = 60;
} // namespace

// The pages are built before any connect, because the connects refer to controls that only the
// build functions create.
PbxSetupDialog::PbxSetupDialog(AppApi& api, QWidget* parent) : QDialog(parent), m_api(api) {
    setObjectName(QStringLiteral("frmSettings_HostPBX"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowIcon(Pictures::trayIcon());
    resize(720, 520);

    auto* root = new QVBoxLayout(this);
    headingLabel = DialogParts::makeHeading(QStringLiteral("Host PBX Communications"), this);
    root->addWidget(headingLabel);

    settingsPages = new QTabWidget(this);
    settingsPages->setObjectName(QStringLiteral("cxPageControl_Settings"));
    generalPage = buildGeneralPage();
    settingsPages->addTab(generalPage, kPageGeneral);
    loginPage = buildLoginPage();
    settingsPages->addTab(loginPage, kPageLogin);
    numberingPage = buildNumberingPage();
    settingsPages->addTab(numberingPage, QStringLiteral("  Numbering "));
    // Pages of other PABX makes: laid out, never shown.
    vendorPages = {
        buildVendorPage(QStringLiteral("cxTabSheet_Samsung"), QStringLiteral("Samsung OfficeServ / SCM")),
        buildVendorPage(QStringLiteral("cxTabSheet_Alcatel"), QStringLiteral("Alcatel OmniPCX")),
        buildVendorPage(QStringLiteral("cxTabSheet_Asterisk"), QStringLiteral("Asterisk MyPBX")),
        buildVendorPage(QStringLiteral("cxTabSheet_NEC"), QStringLiteral("NEC SL1000")),
    };
    // The tab text comes from the "caption" property that buildVendorPage set, padded with two
    // spaces on each side.
    for (QWidget* page : vendorPages)
        settingsPages->addTab(page, page->property("caption").toString());
    root->addWidget(settingsPages);

    rawView = new DialogParts::RawViewPanel(this);
    root->addWidget(rawView);

    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    applyButton = DialogParts::makeButton(QStringLiteral("Apply"), QStringLiteral("btnApply"), this);
    // Apply starts hidden, and only a change in a control shows it.
    applyButton->hide();
    closeButton = DialogParts::makeButton(QStringLiteral("Close"), QStringLiteral("cmdClose"), this);
    footer->addWidget(applyButton);
    footer->addWidget(closeButton);
    root->addLayout(footer);

    // clicked fires only on the operator's click, not on setChecked, so filling the box in
    // showSettings does not show Apply.
    connect(communicateBox, &QCheckBox::clicked, this, &PbxSetupDialog::communicateClicked);
    // Unlike settingChanged, this handler does not look at m_filling, so filling the port in
    // showSettings also shows Apply; onShow hides it again as its last step.
    connect(pabxPortEdit, &QLineEdit::textChanged, this, &PbxSetupDialog::pabxPortEdited);
    for (int i = 0; i < IpAddressEdit::OctetCount; ++i) {
        connect(pbxAddressEdit->octet(i), &QLineEdit::textChanged, this, &PbxSetupDialog::settingChanged);
        // Something dropped on the address field: watched on its boxes.
        pbxAddressEdit->octet(i)->installEventFilter(this);
    }
    // Only the active button is connected: the two radio buttons share a parent and are
    // auto-exclusive, so choosing either one toggles the active button.
    connect(pabxActiveButton, &QRadioButton::toggled, this, &PbxSetupDialog::settingChanged);
    connect(lineEndingList, &QComboBox::currentIndexChanged, this, &PbxSetupDialog::settingChanged);
    connect(silenceLimitEdit, &QSpinBox::valueChanged, this, &PbxSetupDialog::settingChanged);
    connect(grdLogin, &QTableWidget::itemChanged, this, &PbxSetupDialog::settingChanged);
    connect(loginPasswordEdit, &QLineEdit::textChanged, this, &PbxSetupDialog::settingChanged);
    connect(ignoreEdit, &QPlainTextEdit::textChanged, this, &PbxSetupDialog::settingChanged);
    connect(recordPatternEdit, &QLineEdit::textChanged, this, &PbxSetupDialog::settingChanged);
    connect(sequenceModulusEdit, &QSpinBox::valueChanged, this, &PbxSetupDialog::settingChanged);
    connect(stampFormatEdit, &QLineEdit::textChanged, this, &PbxSetupDialog::settingChanged);
    connect(applyButton, &QPushButton::clicked, this, &PbxSetupDialog::applyClicked);
    connect(closeButton, &QPushButton::clicked, this, &PbxSetupDialog::closeButtonClicked);
    // The connection has no visibility check, so the panel follows every raw-line change while the
    // dialog exists, shown or not.
    connect(&m_api, &AppApi::rawViewChanged, this, &PbxSetupDialog::showRawLines);
}

PbxSetupDialog::~PbxSetupDialog() = default;

QWidget* PbxSetupDialog::buildGeneralPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("cxTabSheet_General"));
    auto* grid = new QGridLayout(page);
    communicateBox = new QCheckBox(page);
    communicateBox->setObjectName(QStringLiteral("chkBoxCommunicate"));
    pabxActiveButton = new QRadioButton(QStringLiteral("Call the PABX"), page);
    pabxActiveButton->setObjectName(QStringLiteral("rdoPBXActive"));
    pabxPassiveButton = new QRadioButton(QStringLiteral("Wait for the PABX to call"), page);
    pabxPassiveButton->setObjectName(QStringLiteral("rdoPBXPassive"));
    auto* roles = new QHBoxLayout;
    roles->addWidget(pabxActiveButton);
    roles->addWidget(pabxPassiveButton);
    roles->addStretch(1);
    pbxAddressEdit = new IpAddressEdit(page);
    pbxAddressEdit->setObjectName(QStringLiteral("CEditIPAddr1"));
    pbxAddressEdit->setMessages(&m_api.messages());
    pbxAddressEdit->setFixedWidth(145);
    pabxPortEdit = DialogParts::makePortField(QStringLiteral("ovcPBXPort"), page);
    lineEndingList = new QComboBox(page);
    lineEndingList->setObjectName(QStringLiteral("cmbLineEnding"));
    // The position of an entry in this list is the value stored as PBX_LineEnding, written in
    // editedSettings and mapped back through pbxLineEndingIndex.
    lineEndingList->addItems(AppApi::pbxLineEndings());
    silenceLimitEdit = new QSpinBox(page);
    silenceLimitEdit->setObjectName(QStringLiteral("edtSilenceLimit"));
    // A value of 0 shows as "Never", because QSpinBox shows the special value text at its minimum.
    silenceLimitEdit->setRange(0, kMaxSilenceLimit);
    silenceLimitEdit->setSuffix(QStringLiteral(" s"));
    silenceLimitEdit->setSpecialValueText(QStringLiteral("Never"));

    // The row counter steps after each field, so the six fields take rows 0 to 5, and the stretch
    // on the next row keeps them at the top.
    int row = 0;
    grid->addWidget(DialogParts::makeCaption(QStringLiteral("Communicate -"), page), row, 0);
    grid->addWidget(communicateBox, row++, 1);
    grid->addWidget(DialogParts::makeCaption(QStringLiteral("Connection  -"), page), row, 0);
    grid->addLayout(roles, row++, 1, 1, 2);
    grid->addWidget(DialogParts::makeCaption(QStringLiteral("PABX IP Address  -"), page), row, 0);
    grid->addWidget(pbxAddressEdit, row++, 1, Qt::AlignLeft);
    grid->addWidget(DialogParts::makeCaption(QStringLiteral("PABX Port  -"), page), row, 0);
    grid->addWidget(pabxPortEdit, row++, 1, Qt::AlignLeft);
    grid->addWidget(DialogParts::makeCaption(QStringLiteral("Line Ending  -"), page), row, 0);
    grid->addWidget(lineEndingList, row++, 1, Qt::AlignLeft);
    grid->addWidget(DialogParts::makeCaption(QStringLiteral("Silence Limit  -"), page), row, 0);
    grid->addWidget(silenceLimitEdit, row++, 1, Qt::AlignLeft);
    grid->setColumnStretch(2, 1);
    grid->setRowStretch(row, 1);
    return page;
}

QWidget* PbxSetupDialog::buildLoginPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("cxTabSheet_Login"));
    auto* grid = new QGridLayout(page);
    // Each row is one login step: the text to wait for and the text to send.
    grdLogin = new QTableWidget(LoginStepRows, 2, page);
    grdLogin->setObjectName(QStringLiteral("grdLogin"));
    grdLogin->setHorizontalHeaderLabels({QStringLiteral("Wait for"), QStringLiteral("Send")});
    grdLogin->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // The height fits the header plus four default rows, so every step shows without scrolling.
    grdLogin->setFixedHeight(grdLogin->horizontalHeader()->sizeHint().height() +
                             LoginStepRows * grdLogin->verticalHeader()->defaultSectionSize() + 4);
    loginPasswordEdit = new QLineEdit(page);
    loginPasswordEdit->setObjectName(QStringLiteral("edtLoginPassword"));
    loginPasswordEdit->setEchoMode(QLineEdit::Password);
    loginPasswordEdit->setMaxLength(30);
    ignoreEdit = new QPlainTextEdit(page);
    ignoreEdit->setObjectName(QStringLiteral("edtIgnore"));
    ignoreEdit->setFixedHeight(56);
    grid->addWidget(DialogParts::makeCaption(QStringLiteral("Login Steps  -"), page), 0, 0, Qt::AlignTop);
    grid->addWidget(grdLogin, 0, 1);
    grid->addWidget(DialogParts::makeCaption(QStringLiteral("Password  -"), page), 1, 0);
    grid->addWidget(loginPasswordEdit, 1, 1, Qt::AlignLeft);
    grid->addWidget(DialogParts::makeCaption(QStringLiteral("Skip Lines With  -"), page), 2, 0, Qt::AlignTop);
    grid->addWidget(ignoreEdit, 2, 1);
    grid->setRowStretch(3, 1);
    return page;
}

QWidget* PbxSetupDialog::buildNumberingPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("cxTabSheet_Numbering"));
    auto* grid = new QGridLayout(page);
    recordPatternEdit = new QLineEdit(page);
    recordPatternEdit->setObjectName(QStringLiteral("edtRecordPattern"));
    recordPatternEdit->setPlaceholderText(
        QStringLiteral("e.g. ^(?<seq>\\d{3}) (?<stamp>\\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d)"));
    sequenceModulusEdit = new QSpinBox(page);
    sequenceModulusEdit->setObjectName(QStringLiteral("edtSequenceModulus"));
    // At 0 the box shows "Never wraps"; the upper bound is also the clamp that onShow applies to
    // the stored modulus.
    sequenceModulusEdit->setRange(0, 1000000000);
    sequenceModulusEdit->setSpecialValueText(QStringLiteral("Never wraps"));
    stampFormatEdit = new QLineEdit(page);
    stampFormatEdit->setObjectName(QStringLiteral("edtStampFormat"));
    stampFormatEdit->setPlaceholderText(QStringLiteral("e.g. dd/MM/yy HH:mm"));
    grid->addWidget(DialogParts::makeCaption(QStringLiteral("Record Pattern  -"), page), 0, 0);
    grid->addWidget(recordPatternEdit, 0, 1);
    grid->addWidget(DialogParts::makeCaption(QStringLiteral("Numbers Before Wrapping  -"), page), 1, 0);
    grid->addWidget(sequenceModulusEdit, 1, 1, Qt::AlignLeft);
    grid->addWidget(DialogParts::makeCaption(QStringLiteral("Stamp Format  -"), page), 2, 0);
    grid->addWidget(stampFormatEdit, 2, 1, Qt::AlignLeft);
    grid->setRowStretch(3, 1);
    return page;
}

QWidget* PbxSetupDialog::buildVendorPage(const QString& name, const QString& description) {
    auto* page = new QWidget;
    page->setObjectName(name);
    // The padded caption is kept as a property for the constructor's addTab call.
    page->setProperty("caption", QStringLiteral("  ") + description + QStringLiteral("  "));
    auto* grid = new QGridLayout(page);
    auto* communicate = new QCheckBox(page);
    // The box is disabled and never read, so these pages change no setting.
    communicate->setEnabled(false);
    grid->addWidget(DialogParts::makeCaption(QStringLiteral("Communicate -"), page), 0, 0);
    grid->addWidget(communicate, 0, 1);
    grid->setRowStretch(1, 1);
    return page;
}

// ---------------------------------------------------------------- showing

void PbxSetupDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The controls are filled only on the first show, so showing the dialog again after Close
    // keeps the operator's unapplied edits.
    if (!m_shown) {
        m_shown = true;
        onShow();
    }
}

void PbxSetupDialog::onShow() {
    setWindowTitle(QStringLiteral("Tevrin Cloud Parser ") + QStringLiteral(" VT50 Dongle"));
    clearRawView();
    hideVendorPages();
    showSettings(m_api.pbxSettings());
    // The Numbering page comes from the record pattern stored for the PABX source, not from the
    // PABX record.
    const RecordPatternSettings numbering = m_api.recordPattern(RecordSource::Pabx);
    recordPatternEdit->setText(numbering.pattern);
    // The stored modulus is 64-bit and the box holds at most 1000000000; for example, a stored
    // 5000000000 shows as 1000000000.
    sequenceModulusEdit->setValue(int(std::min<qint64>(numbering.modulus, sequenceModulusEdit->maximum())));
    stampFormatEdit->setText(numbering.stampFormat);
    // This runs last because the port field and the Numbering page are filled outside m_filling
    // and show Apply as they change.
    applyButton->hide();
}

void PbxSetupDialog::showSettings(const PBXHostSettingsRecord& pbx) {
    // While this flag is set, settingChanged leaves Apply hidden.
    m_filling = true;
    communicateBox->setChecked(pbx.PBX_Communicate);
    (pbx.listening() ? pabxPassiveButton : pabxActiveButton)->setChecked(true);
    try {
        pbxAddressEdit->setText(pbx.PBX_IPAddress.trimmed());
    } catch (const std::exception& e) {
        // A stored address the control cannot show leaves the boxes empty.
        qCWarning(lcUi).noquote() << "PABX Setup: stored address not shown:" << e.what();
    }
    pabxPortEdit->setText(pbx.PBX_Port);
    // Maps the stored line ending to its position in the list built by buildGeneralPage.
    lineEndingList->setCurrentIndex(AppApi::pbxLineEndingIndex(pbx.PBX_LineEnding));
    silenceLimitEdit->setValue(pbx.PBX_SilenceLimit);
    // Old items are dropped, so rows past the stored steps come up empty.
    grdLogin->clearContents();
    // Steps are lines of "wait for<TAB>send"; for example, "login:\tadmin\nPassword:\t" fills row
    // 0 with "login:" and "admin" and row 1 with "Password:" and an empty send cell. Empty lines
    // are skipped.
    const QStringList steps = pbx.PBX_Login.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Only the first four steps are shown, and editedSettings writes back only what the grid
    // holds.
    for (int row = 0; row < std::min<int>(LoginStepRows, static_cast<int>(steps.size())); ++row) {
        const QString& step = steps.at(row);
        const qsizetype tab = step.indexOf(QLatin1Char('\t'));
        // A line with no TAB goes wholly into the wait-for column.
        grdLogin->setItem(row, 0, new QTableWidgetItem(tab < 0 ? step : step.left(tab)));
        grdLogin->setItem(row, 1, new QTableWidgetItem(tab < 0 ? QString() : step.mid(tab + 1)));
    }
    loginPasswordEdit->setText(pbx.PBX_LoginPassword);
    ignoreEdit->setPlainText(pbx.PBX_Ignore);
    m_filling = false;
}

PBXHostSettingsRecord PbxSetupDialog::editedSettings() const {
    // The record starts as the stored one, so any field the dialog does not set keeps its stored
    // value.
    PBXHostSettingsRecord pbx = m_api.pbxSettings();
    pbx.PBX_Communicate = communicateBox->isChecked();
    // Both flags are taken from the buttons; the two buttons are auto-exclusive.
    pbx.PBX_Active = pabxActiveButton->isChecked();
    pbx.PBX_Passive = pabxPassiveButton->isChecked();
    // If the address edit throws, the message is logged and the stored address stays in the
    // record.
    try {
        pbx.PBX_IPAddress = pbxAddressEdit->Text().trimmed();
    } catch (const std::exception& e) {
        qCWarning(lcUi).noquote() << "PABX Setup: address not read:" << e.what();
    }
    // The port is taken as trimmed text; pbxSettingsProblem judges it when Apply is clicked.
    pbx.PBX_Port = pabxPortEdit->text().trimmed();
    pbx.PBX_LineEnding = lineEndingList->currentIndex();
    pbx.PBX_SilenceLimit = silenceLimitEdit->value();
    QStringList steps;
    // Rows are read in order, and a row with both cells empty is dropped, so steps in rows 0 and 2
    // are stored as two lines with no gap.
    for (int row = 0; row < grdLogin->rowCount(); ++row) {
        auto cell = [&](int column) {
            const QTableWidgetItem* item = grdLogin->item(row, column);
            // A step is one line of the stored text: no breaks or TABs inside.
            QString text = item ? item->text() : QString();
            text.replace(QLatin1Char('\t'), QLatin1Char(' '));
            text.remove(QLatin1Char('\r'));
            text.remove(QLatin1Char('\n'));
            // For example, a pasted "a\tb\r\n" becomes "a b" before it is cut to kMaxLoginText
            // characters.
            return text.left(kMaxLoginText);
        };
        const QString waitFor = cell(0);
        const QString send = cell(1);
        if (!waitFor.isEmpty() || !send.isEmpty())
            steps << waitFor + QLatin1Char('\t') + send;
    }
    // Joined with the same separators that showSettings splits on.
    pbx.PBX_Login = steps.join(QLatin1Char('\n'));
    pbx.PBX_LoginPassword = loginPasswordEdit->text();
    pbx.PBX_Ignore = ignoreEdit->toPlainText();
    return pbx;
}

void PbxSetupDialog::hideVendorPages() {
    for (QWidget* page : vendorPages)
        settingsPages->setTabVisible(settingsPages->indexOf(page), false);
    // The dialog always opens on the General page.
    settingsPages->setCurrentWidget(generalPage);
}

void PbxSetupDialog::clearRawView() {
    DialogParts::clearRawView(*rawView, m_api);
}

void PbxSetupDialog::showRawLines() {
    rawView->showLines(m_api.rawViewLines());
}

void PbxSetupDialog::closeButtonClicked() {
    // close hides the dialog; m_shown stays set, so showing it again does not refill the controls.
    close();
}

// ---------------------------------------------------------------- Apply visibility

void PbxSetupDialog::communicateClicked() {
    applyButton->show();
}

void PbxSetupDialog::pbxAddressDropped() {
    applyButton->show();
}

void PbxSetupDialog::pabxPortEdited() {
    applyButton->show();
}

void PbxSetupDialog::settingChanged() {
    // The check keeps showSettings' own writes from showing Apply.
    if (!m_filling)
        applyButton->show();
}

bool PbxSetupDialog::eventFilter(QObject* watched, QEvent* event) {
    // A drop on any of the address boxes counts as an edit.
    if (event->type() == QEvent::Drop)
        pbxAddressDropped();
    // The base class decides the return value, so the drop is not consumed here and still reaches
    // the box.
    return QDialog::eventFilter(watched, event);
}

// ---------------------------------------------------------------- Apply

void PbxSetupDialog::applyClicked() {
    // All checks run before anything is stored, so a refused value leaves the stored settings and
    // Apply as they were.
    const PBXHostSettingsRecord pbx = editedSettings();
    // Refused settings change nothing: the operator corrects them and
    // applies again. A refused value is an error, as in the other setup
    // dialogs.
    const QString problem = AppApi::pbxSettingsProblem(pbx);
    if (!problem.isEmpty()) {
        m_api.messages().error(problem);
        return;
    }
    // The stamp format is trimmed and the pattern is not, so spaces in the pattern keep their
    // meaning.
    const RecordPatternSettings numbering{recordPatternEdit->text(), sequenceModulusEdit->value(),
                                          stampFormatEdit->text().trimmed()};
    // A pattern is checked with the rest, before anything is stored.
    const QString patternProblem = RecordPattern::problem(numbering.pattern);
    const QString stampProblem = RecordPattern::stampFormatProblem(numbering.stampFormat);
    // If both values are refused, only the pattern's problem is reported.
    if (!patternProblem.isEmpty() || !stampProblem.isEmpty()) {
        m_api.messages().error(!patternProblem.isEmpty() ? QStringLiteral("Record Pattern: ") + patternProblem
                                                         : QStringLiteral("Stamp Format: ") + stampProblem);
        return;
    }
    if (const QString error = m_api.savePbxSettings(pbx); !error.isEmpty()) {
        qCWarning(lcPbx).noquote() << "PABX Setup: settings not stored:" << error;
        m_api.messages().error(QStringLiteral("The PABX settings could not be stored.\r\r") + error);
        return;
    }
    // An unchanged record pattern is not written again. If this store fails, the PABX settings
    // stored just before stay stored and Apply stays shown.
    if (numbering != m_api.recordPattern(RecordSource::Pabx)) {
        if (const QString error = m_api.saveRecordPattern(RecordSource::Pabx, numbering); !error.isEmpty()) {
            m_api.messages().error(QStringLiteral("The record pattern could not be stored.\r\r") + error);
            return;
        }
    }
    // Apply hides only after every store has succeeded.
    applyButton->hide();
}
