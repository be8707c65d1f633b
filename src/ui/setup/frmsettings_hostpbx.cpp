/*
 * Builds the tabbed Qt dialog that edits the host PABX link settings, its login steps and its
 * record numbering. Extra vendor pages are added and then hidden. On the first show, FormShow
 * fills the controls from AppApi's PBX settings and its PABX record pattern. While showSettings
 * fills them, m_filling keeps settingChanged from showing Apply, and edits after that show it.
 * btnApplyClick builds a record from the controls on top of the stored one and checks the
 * settings, pattern and stamp format before anything is stored. It stores the PBX settings first,
 * then the pattern only if it changed. The raw view panel is refreshed whenever AppApi emits
 * rawViewChanged.
 */
#include "ui/setup/frmsettings_hostpbx.h"

#include "app/appapi.h"
#include "core/logging.h"
#include "core/operatormessages.h"
#include "core/recordpattern.h"
#include "ui/ceditipaddr.h"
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
// Top of the silence limit spin box, in seconds. Its bottom value, 0, is shown as "Never".
constexpr int kMaxSilenceLimit = 32767;
// Each login cell is cut to this many characters after tabs and line breaks are cleaned out in
// editedSettings.
constexpr int kMaxLoginText = 60;
} // namespace

TfrmSettings_HostPBX::TfrmSettings_HostPBX(AppApi& api, QWidget* parent) : QDialog(parent), m_api(api) {
    setObjectName(QStringLiteral("frmSettings_HostPBX"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowIcon(Pictures::trayIcon());
    resize(720, 520);

    auto* root = new QVBoxLayout(this);
    AdvReflectionLabel1 = DialogParts::makeHeading(QStringLiteral("Host PBX Communications"), this);
    root->addWidget(AdvReflectionLabel1);

    cxPageControl_Settings = new QTabWidget(this);
    cxPageControl_Settings->setObjectName(QStringLiteral("cxPageControl_Settings"));
    // The build functions create the member controls that the connect calls below dereference, so
    // they must run first.
    cxTabSheet_General = buildGeneralPage();
    cxPageControl_Settings->addTab(cxTabSheet_General, kPageGeneral);
    cxTabSheet_Login = buildLoginPage();
    cxPageControl_Settings->addTab(cxTabSheet_Login, kPageLogin);
    cxTabSheet_Numbering = buildNumberingPage();
    cxPageControl_Settings->addTab(cxTabSheet_Numbering, QStringLiteral("  Numbering "));
    // Pages of other PABX makes: laid out, never shown.
    vendorPages = {
        buildVendorPage(QStringLiteral("cxTabSheet_Samsung"), QStringLiteral("Samsung OfficeServ / SCM")),
        buildVendorPage(QStringLiteral("cxTabSheet_Alcatel"), QStringLiteral("Alcatel OmniPCX")),
        buildVendorPage(QStringLiteral("cxTabSheet_Asterisk"), QStringLiteral("Asterisk MyPBX")),
        buildVendorPage(QStringLiteral("cxTabSheet_NEC"), QStringLiteral("NEC SL1000")),
    };
    // Each vendor page's tab caption comes from the "caption" property that buildVendorPage sets.
    // Hide_Vendor_Pages hides these tabs on the first show.
    for (QWidget* page : vendorPages)
        cxPageControl_Settings->addTab(page, page->property("caption").toString());
    root->addWidget(cxPageControl_Settings);

    rawView = new DialogParts::RawViewPanel(this);
    root->addWidget(rawView);

    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    btnApply = DialogParts::makeButton(QStringLiteral("Apply"), QStringLiteral("btnApply"), this);
    // Apply starts hidden. Change handlers show it, and it is hidden again after a successful
    // apply and at the end of FormShow.
    btnApply->hide();
    cmdClose = DialogParts::makeButton(QStringLiteral("Close"), QStringLiteral("cmdClose"), this);
    footer->addWidget(btnApply);
    footer->addWidget(cmdClose);
    root->addLayout(footer);

    // clicked, unlike toggled, is not emitted by setChecked from code, so filling the checkbox
    // never shows Apply. The port's textChanged is not muted by m_filling, and FormShow hides
    // Apply afterwards.
    connect(chkBoxCommunicate, &QCheckBox::clicked, this, &TfrmSettings_HostPBX::chkBoxCommunicateClick);
    connect(ovcPBXPort, &QLineEdit::textChanged, this, &TfrmSettings_HostPBX::ovcPBXPortChange);
    // Each octet box reports through settingChanged, so its changes while m_filling is set are
    // ignored.
    for (int i = 0; i < CEditIPAddr::OctetCount; ++i) {
        connect(CEditIPAddr1->octet(i), &QLineEdit::textChanged, this, &TfrmSettings_HostPBX::settingChanged);
        // Something dropped on the address field: watched on its boxes.
        CEditIPAddr1->octet(i)->installEventFilter(this);
    }
    connect(rdoPBXActive, &QRadioButton::toggled, this, &TfrmSettings_HostPBX::settingChanged);
    connect(cmbLineEnding, &QComboBox::currentIndexChanged, this, &TfrmSettings_HostPBX::settingChanged);
    connect(edtSilenceLimit, &QSpinBox::valueChanged, this, &TfrmSettings_HostPBX::settingChanged);
    connect(grdLogin, &QTableWidget::itemChanged, this, &TfrmSettings_HostPBX::settingChanged);
    connect(edtLoginPassword, &QLineEdit::textChanged, this, &TfrmSettings_HostPBX::settingChanged);
    connect(edtIgnore, &QPlainTextEdit::textChanged, this, &TfrmSettings_HostPBX::settingChanged);
    connect(edtRecordPattern, &QLineEdit::textChanged, this, &TfrmSettings_HostPBX::settingChanged);
    connect(edtSequenceModulus, &QSpinBox::valueChanged, this, &TfrmSettings_HostPBX::settingChanged);
    connect(edtStampFormat, &QLineEdit::textChanged, this, &TfrmSettings_HostPBX::settingChanged);
    connect(btnApply, &QPushButton::clicked, this, &TfrmSettings_HostPBX::btnApplyClick);
    connect(cmdClose, &QPushButton::clicked, this, &TfrmSettings_HostPBX::cmdCloseClick);
    // The raw view follows AppApi for as long as the dialog exists, not only while it is visible.
    connect(&m_api, &AppApi::rawViewChanged, this, &TfrmSettings_HostPBX::UpdateView);
}

TfrmSettings_HostPBX::~TfrmSettings_HostPBX() = default;

QWidget* TfrmSettings_HostPBX::buildGeneralPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("cxTabSheet_General"));
    auto* grid = new QGridLayout(page);
    chkBoxCommunicate = new QCheckBox(page);
    chkBoxCommunicate->setObjectName(QStringLiteral("chkBoxCommunicate"));
    rdoPBXActive = new QRadioButton(QStringLiteral("Call the PABX"), page);
    rdoPBXActive->setObjectName(QStringLiteral("rdoPBXActive"));
    rdoPBXPassive = new QRadioButton(QStringLiteral("Wait for the PABX to call"), page);
    rdoPBXPassive->setObjectName(QStringLiteral("rdoPBXPassive"));
    auto* roles = new QHBoxLayout;
    roles->addWidget(rdoPBXActive);
    roles->addWidget(rdoPBXPassive);
    roles->addStretch(1);
    CEditIPAddr1 = new CEditIPAddr(page);
    CEditIPAddr1->setObjectName(QStringLiteral("CEditIPAddr1"));
    CEditIPAddr1->setMessages(&m_api.messages());
    CEditIPAddr1->setFixedWidth(145);
    ovcPBXPort = DialogParts::makePortField(QStringLiteral("ovcPBXPort"), page);
    cmbLineEnding = new QComboBox(page);
    cmbLineEnding->setObjectName(QStringLiteral("cmbLineEnding"));
    cmbLineEnding->addItems(AppApi::pbxLineEndings());
    edtSilenceLimit = new QSpinBox(page);
    edtSilenceLimit->setObjectName(QStringLiteral("edtSilenceLimit"));
    // Any value from 0 to kMaxSilenceLimit can be chosen, and 0 reads as "Never".
    edtSilenceLimit->setRange(0, kMaxSilenceLimit);
    edtSilenceLimit->setSuffix(QStringLiteral(" s"));
    edtSilenceLimit->setSpecialValueText(QStringLiteral("Never"));

    int row = 0;
    grid->addWidget(DialogParts::makeCaption(QStringLiteral("Communicate -"), page), row, 0);
    grid->addWidget(chkBoxCommunicate, row++, 1);
    grid->addWidget(DialogParts::makeCaption(QStringLiteral("Connection  -"), page), row, 0);
    grid->addLayout(roles, row++, 1, 1, 2);
    grid->addWidget(DialogParts::makeCaption(QStringLiteral("PABX IP Address  -"), page), row, 0);
    grid->addWidget(CEditIPAddr1, row++, 1, Qt::AlignLeft);
    grid->addWidget(DialogParts::makeCaption(QStringLiteral("PABX Port  -"), page), row, 0);
    grid->addWidget(ovcPBXPort, row++, 1, Qt::AlignLeft);
    grid->addWidget(DialogParts::makeCaption(QStringLiteral("Line Ending  -"), page), row, 0);
    grid->addWidget(cmbLineEnding, row++, 1, Qt::AlignLeft);
    grid->addWidget(DialogParts::makeCaption(QStringLiteral("Silence Limit  -"), page), row, 0);
    grid->addWidget(edtSilenceLimit, row++, 1, Qt::AlignLeft);
    grid->setColumnStretch(2, 1);
    grid->setRowStretch(row, 1);
    return page;
}

QWidget* TfrmSettings_HostPBX::buildLoginPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("cxTabSheet_Login"));
    auto* grid = new QGridLayout(page);
    grdLogin = new QTableWidget(LoginStepRows, 2, page);
    grdLogin->setObjectName(QStringLiteral("grdLogin"));
    grdLogin->setHorizontalHeaderLabels({QStringLiteral("Wait for"), QStringLiteral("Send")});
    grdLogin->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // Sized to the header plus LoginStepRows rows, so all steps show without scrolling.
    grdLogin->setFixedHeight(grdLogin->horizontalHeader()->sizeHint().height() +
                             LoginStepRows * grdLogin->verticalHeader()->defaultSectionSize() + 4);
    edtLoginPassword = new QLineEdit(page);
    edtLoginPassword->setObjectName(QStringLiteral("edtLoginPassword"));
    edtLoginPassword->setEchoMode(QLineEdit::Password);
    edtLoginPassword->setMaxLength(30);
    edtIgnore = new QPlainTextEdit(page);
    edtIgnore->setObjectName(QStringLiteral("edtIgnore"));
    edtIgnore->setFixedHeight(56);
    grid->addWidget(DialogParts::makeCaption(QStringLiteral("Login Steps  -"), page), 0, 0, Qt::AlignTop);
    grid->addWidget(grdLogin, 0, 1);
    grid->addWidget(DialogParts::makeCaption(QStringLiteral("Password  -"), page), 1, 0);
    grid->addWidget(edtLoginPassword, 1, 1, Qt::AlignLeft);
    grid->addWidget(DialogParts::makeCaption(QStringLiteral("Skip Lines With  -"), page), 2, 0, Qt::AlignTop);
    grid->addWidget(edtIgnore, 2, 1);
    grid->setRowStretch(3, 1);
    return page;
}

QWidget* TfrmSettings_HostPBX::buildNumberingPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("cxTabSheet_Numbering"));
    auto* grid = new QGridLayout(page);
    edtRecordPattern = new QLineEdit(page);
    edtRecordPattern->setObjectName(QStringLiteral("edtRecordPattern"));
    edtRecordPattern->setPlaceholderText(
        QStringLiteral("e.g. ^(?<seq>\\d{3}) (?<stamp>\\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d)"));
    edtSequenceModulus = new QSpinBox(page);
    edtSequenceModulus->setObjectName(QStringLiteral("edtSequenceModulus"));
    // A value of 0 reads as "Never wraps". FormShow clamps a larger stored modulus to this
    // maximum.
    edtSequenceModulus->setRange(0, 1000000000);
    edtSequenceModulus->setSpecialValueText(QStringLiteral("Never wraps"));
    edtStampFormat = new QLineEdit(page);
    edtStampFormat->setObjectName(QStringLiteral("edtStampFormat"));
    edtStampFormat->setPlaceholderText(QStringLiteral("e.g. dd/MM/yy HH:mm"));
    grid->addWidget(DialogParts::makeCaption(QStringLiteral("Record Pattern  -"), page), 0, 0);
    grid->addWidget(edtRecordPattern, 0, 1);
    grid->addWidget(DialogParts::makeCaption(QStringLiteral("Numbers Before Wrapping  -"), page), 1, 0);
    grid->addWidget(edtSequenceModulus, 1, 1, Qt::AlignLeft);
    grid->addWidget(DialogParts::makeCaption(QStringLiteral("Stamp Format  -"), page), 2, 0);
    grid->addWidget(edtStampFormat, 2, 1, Qt::AlignLeft);
    grid->setRowStretch(3, 1);
    return page;
}

QWidget* TfrmSettings_HostPBX::buildVendorPage(const QString& name, const QString& description) {
    auto* page = new QWidget;
    page->setObjectName(name);
    // Padded caption, read back by the constructor when it adds the tab.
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
    // FormShow runs on the first show only, so later shows keep unsaved edits.
    QDialog::showEvent(event);
    if (!m_shown) {
        m_shown = true;
        FormShow();
    }
}

// Apply is hidden last, because the port's setText and the three numbering fields are filled while
// m_filling is false, and those calls show Apply.
void TfrmSettings_HostPBX::FormShow() {
    setWindowTitle(QStringLiteral("Tevrin Cloud Parser ") + QStringLiteral(" VT50 Dongle"));
    Clear_Raw_View();
    Hide_Vendor_Pages();
    showSettings(m_api.pbxSettings());
    const RecordPatternSettings numbering = m_api.recordPattern(RecordSource::Pabx);
    edtRecordPattern->setText(numbering.pattern);
    // The value is compared as qint64 before the int cast. A stored 5000000000 is shown as
    // 1000000000, the spin box maximum.
    edtSequenceModulus->setValue(int(std::min<qint64>(numbering.modulus, edtSequenceModulus->maximum())));
    edtStampFormat->setText(numbering.stampFormat);
    btnApply->hide();
}

void TfrmSettings_HostPBX::showSettings(const PBXHostSettingsRecord& pbx) {
    // While this is set, settingChanged ignores the signals that the setters below emit.
    m_filling = true;
    chkBoxCommunicate->setChecked(pbx.PBX_Communicate);
    (pbx.listening() ? rdoPBXPassive : rdoPBXActive)->setChecked(true);
    // When setText throws, the warning is logged and filling goes on with the next field.
    try {
        CEditIPAddr1->setText(pbx.PBX_IPAddress.trimmed());
    } catch (const std::exception& e) {
        // A stored address the control cannot show leaves the boxes empty.
        qCWarning(lcUi).noquote() << "PABX Setup: stored address not shown:" << e.what();
    }
    ovcPBXPort->setText(pbx.PBX_Port);
    // The index maps the stored line ending onto the combo list, and editedSettings stores
    // currentIndex back.
    cmbLineEnding->setCurrentIndex(AppApi::pbxLineEndingIndex(pbx.PBX_LineEnding));
    edtSilenceLimit->setValue(pbx.PBX_SilenceLimit);
    // Cleared first, so a shorter stored list leaves no old rows behind.
    grdLogin->clearContents();
    // For example, "login:\tadmin\nPassword:\t" fills row 0 with "login:" and "admin", and row 1
    // with "Password:" and an empty send. A line with no TAB goes wholly into Wait for. Empty
    // lines are skipped, and lines beyond LoginStepRows are dropped.
    const QStringList steps = pbx.PBX_Login.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (int row = 0; row < std::min<int>(LoginStepRows, static_cast<int>(steps.size())); ++row) {
        const QString& step = steps.at(row);
        const qsizetype tab = step.indexOf(QLatin1Char('\t'));
        grdLogin->setItem(row, 0, new QTableWidgetItem(tab < 0 ? step : step.left(tab)));
        grdLogin->setItem(row, 1, new QTableWidgetItem(tab < 0 ? QString() : step.mid(tab + 1)));
    }
    edtLoginPassword->setText(pbx.PBX_LoginPassword);
    edtIgnore->setPlainText(pbx.PBX_Ignore);
    m_filling = false;
}

PBXHostSettingsRecord TfrmSettings_HostPBX::editedSettings() const {
    // Starting from the stored record keeps any field the dialog does not edit. Both the active
    // and passive flags are set from the buttons.
    PBXHostSettingsRecord pbx = m_api.pbxSettings();
    pbx.PBX_Communicate = chkBoxCommunicate->isChecked();
    pbx.PBX_Active = rdoPBXActive->isChecked();
    pbx.PBX_Passive = rdoPBXPassive->isChecked();
    // When reading the address throws, the address from the stored record is kept.
    try {
        pbx.PBX_IPAddress = CEditIPAddr1->Text().trimmed();
    } catch (const std::exception& e) {
        qCWarning(lcUi).noquote() << "PABX Setup: address not read:" << e.what();
    }
    pbx.PBX_Port = ovcPBXPort->text().trimmed();
    pbx.PBX_LineEnding = cmbLineEnding->currentIndex();
    pbx.PBX_SilenceLimit = edtSilenceLimit->value();
    QStringList steps;
    // Rows with both cells empty are skipped, so gaps close up: steps in rows 0 and 2 are stored
    // as two lines. A cell "a\tb" becomes "a b" before the cut to kMaxLoginText.
    for (int row = 0; row < grdLogin->rowCount(); ++row) {
        auto cell = [&](int column) {
            const QTableWidgetItem* item = grdLogin->item(row, column);
            // A step is one line of the stored text: no breaks or TABs inside.
            QString text = item ? item->text() : QString();
            text.replace(QLatin1Char('\t'), QLatin1Char(' '));
            text.remove(QLatin1Char('\r'));
            text.remove(QLatin1Char('\n'));
            return text.left(kMaxLoginText);
        };
        const QString waitFor = cell(0);
        const QString send = cell(1);
        if (!waitFor.isEmpty() || !send.isEmpty())
            steps << waitFor + QLatin1Char('\t') + send;
    }
    // Joined with '\n', the same separator that showSettings splits on.
    pbx.PBX_Login = steps.join(QLatin1Char('\n'));
    pbx.PBX_LoginPassword = edtLoginPassword->text();
    pbx.PBX_Ignore = edtIgnore->toPlainText();
    return pbx;
}

// setTabVisible takes an index, so each page is looked up first. General is made current
// afterwards so no hidden page stays selected.
void TfrmSettings_HostPBX::Hide_Vendor_Pages() {
    for (QWidget* page : vendorPages)
        cxPageControl_Settings->setTabVisible(cxPageControl_Settings->indexOf(page), false);
    cxPageControl_Settings->setCurrentWidget(cxTabSheet_General);
}

void TfrmSettings_HostPBX::Clear_Raw_View() {
    DialogParts::Clear_Raw_View(*rawView, m_api);
}

void TfrmSettings_HostPBX::UpdateView() {
    rawView->showLines(m_api.rawViewLines());
}

void TfrmSettings_HostPBX::cmdCloseClick() {
    close();
}

// ---------------------------------------------------------------- Apply visibility

void TfrmSettings_HostPBX::chkBoxCommunicateClick() {
    btnApply->show();
}

// Reached from eventFilter when something is dropped on any octet box of the address field.
void TfrmSettings_HostPBX::CEditIPAddr1DragDrop() {
    btnApply->show();
}

void TfrmSettings_HostPBX::ovcPBXPortChange() {
    btnApply->show();
}

void TfrmSettings_HostPBX::settingChanged() {
    if (!m_filling)
        btnApply->show();
}

// The filter only watches: every event, drops included, is passed on to QDialog::eventFilter.
bool TfrmSettings_HostPBX::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Drop)
        CEditIPAddr1DragDrop();
    return QDialog::eventFilter(watched, event);
}

// ---------------------------------------------------------------- Apply

void TfrmSettings_HostPBX::btnApplyClick() {
    // Nothing is stored unless the settings, the pattern and the stamp format all pass their
    // checks.
    const PBXHostSettingsRecord pbx = editedSettings();
    // Refused settings change nothing: the operator corrects them and
    // applies again. A refused value is an error, as in the other setup
    // dialogs.
    const QString problem = AppApi::pbxSettingsProblem(pbx);
    if (!problem.isEmpty()) {
        m_api.messages().error(problem);
        return;
    }
    // The pattern text is kept as typed, while the stamp format is trimmed.
    const RecordPatternSettings numbering{edtRecordPattern->text(), edtSequenceModulus->value(),
                                          edtStampFormat->text().trimmed()};
    // A pattern is checked with the rest, before anything is stored.
    const QString patternProblem = RecordPattern::problem(numbering.pattern);
    const QString stampProblem = RecordPattern::stampFormatProblem(numbering.stampFormat);
    if (!patternProblem.isEmpty() || !stampProblem.isEmpty()) {
        // Only one problem is reported, and a pattern problem takes precedence over a stamp
        // problem.
        m_api.messages().error(!patternProblem.isEmpty() ? QStringLiteral("Record Pattern: ") + patternProblem
                                                         : QStringLiteral("Stamp Format: ") + stampProblem);
        return;
    }
    // The PBX settings are stored first. If the pattern store below fails, they stay stored and
    // Apply stays shown.
    if (const QString error = m_api.savePbxSettings(pbx); !error.isEmpty()) {
        qCWarning(lcPbx).noquote() << "PABX Setup: settings not stored:" << error;
        m_api.messages().error(QStringLiteral("The PABX settings could not be stored.\r\r") + error);
        return;
    }
    // The pattern is stored only when it differs from the stored one, so an unchanged pattern
    // causes no write.
    if (numbering != m_api.recordPattern(RecordSource::Pabx)) {
        if (const QString error = m_api.saveRecordPattern(RecordSource::Pabx, numbering); !error.isEmpty()) {
            m_api.messages().error(QStringLiteral("The record pattern could not be stored.\r\r") + error);
            return;
        }
    }
    // Apply disappears only after every needed store has succeeded.
    btnApply->hide();
}
