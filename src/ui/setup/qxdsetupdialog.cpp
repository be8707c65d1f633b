/*
 * Edits the collector's host-port settings for the QXD device on four pages: General (driver,
 * pre-check, raw-data saving, record numbering), Serial, USB and TCP/IP. The constructor builds
 * the pages, wires every signal, restores the window placement and fills the port lists under a
 * busy cursor. The first show runs onShow, which loads the stored PCHostRecord into the controls.
 * Choosing a serial or USB port stores the settings at once and refills the lists. Other edits set
 * m_generalChanged or m_tcpipChanged and show Apply, which stores those pages. Raw lines from
 * AppApi arrive through a queued, coalesced update, and closing saves the placement once.
 */
#include "ui/setup/qxdsetupdialog.h"

#include "core/recordpattern.h"

#include "app/appapi.h"
#include "app/settingchecks.h"
#include "core/logging.h"
#include "core/operatormessages.h"
#include "ui/formplacement.h"
#include "ui/ipaddressedit.h"
#include "ui/setup/dialogparts.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>
#include <exception>

// The placement file lives in the app folder. The constructor reads it, and onClose writes it.
const QString QxdSetupDialog::PlacementFile = QStringLiteral("Screen_Serial.ini");

namespace {

// kForm and the two failure texts below name the source and step in each ReportError call.
// kNotStored's %1 takes the error text.
const QString kForm = QStringLiteral("frmSettingsInterface");
const QString kUpdateFailed =
    QStringLiteral("SQL \"UPDATE SystemConfig SET\" Failed: Update_Host_Port_Settings");
const QString kConfigureFailed = QStringLiteral("Configure_Hostport()");
const QString kClearQuestion = QStringLiteral("Are you sure you want to clear the buffer ?");
const QString kNotStored = QStringLiteral("The port settings could not be stored; nothing was changed.\n%1");

// The window keeps its place and width; its height is always the designed one.
constexpr FormPlacement::Fields kPlacementFields = FormPlacement::Field::Left | FormPlacement::Field::Top |
                                                   FormPlacement::Field::Width |
                                                   FormPlacement::Field::Position;

const QString kPageGeneral = QStringLiteral("  General ");
const QString kPageSerial = QStringLiteral("  Serial  ");
const QString kPageUsb = QStringLiteral("  USB   ");
const QString kPageTcpip = QStringLiteral("  TCP/IP  ");

// A list's index is the stored code, so these lists' order must not change. In the serial speed
// list, code 3 is 9600, the default that the build methods select.
const QStringList kSerialBauds = {QStringLiteral("1200"), QStringLiteral("2400"),  QStringLiteral("4800"),
                                  QStringLiteral("9600"), QStringLiteral("19200"), QStringLiteral("38400")};
// The USB speed list is the serial list followed by these items, so codes 0 to 5 mean the same
// speed on both pages, and codes 6 to 8 exist only for USB.
const QStringList kUsbExtraBauds = {QStringLiteral("57600"), QStringLiteral("115200"),
                                    QStringLiteral("230400")};
const QStringList kDataBits = {QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("7"),
                               QStringLiteral("8")};
const QStringList kParities = {QStringLiteral("Even"), QStringLiteral("Odd"), QStringLiteral("None"),
                               QStringLiteral("Mark"), QStringLiteral("Space")};
const QStringList kStopBits = {QStringLiteral("1"), QStringLiteral("2")};
// A single item, so 0 is the only flow code that can be selected.
const QStringList kFlows = {QStringLiteral("None")};

QComboBox* dropDownList(const QString& name, const QStringList& items, QWidget* parent) {
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    box->addItems(items);
    return box;
}

// The code a line list stands for: its index, or the stored code when the
// list cannot show that code (a stored 115200 on the serial page's shorter
// speed list), so that a code is never lost on its way through.
int lineCode(const QComboBox* list, int stored) {
    // For example, a stored USB_Baud of 7 sits outside a six-item list, so the list shows no
    // selection (index -1), and lineCode returns 7 again.
    const int index = list->currentIndex();
    return index >= 0 ? index : stored;
}

// Selects the item with the code's index; a code outside the list leaves no selection.
void selectCode(QComboBox* list, int code) {
    // For example, code 6 on the six-item serial speed list gives -1. A negative code also gives
    // -1.
    list->setCurrentIndex(code >= 0 && code < list->count() ? code : -1);
}

bool inside(const QWidget* container, const QWidget* w) {
    // True for the container itself or anything inside it, and false for null. focusChanged uses
    // this to tell focus entering the address edit from focus moving within it.
    return w && (w == container || container->isAncestorOf(w));
}

// The hourglass while the port lists are probed.
struct BusyCursor {
    // The override cursor is restored in the destructor, so it comes back even when the fill
    // throws.
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

} // namespace

// ---------------------------------------------------------------- building

QxdSetupDialog::QxdSetupDialog(AppApi& api, QWidget* parent) : QDialog(parent), m_api(api) {
    setObjectName(QStringLiteral("frmSettingsInterface"));
    // Drops the title-bar help button.
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    resize(720, 520);

    auto* root = new QVBoxLayout(this);
    headingLabel = DialogParts::makeHeading(QStringLiteral("Buffer Communication Settings"), this);
    root->addWidget(headingLabel);

    // buildPages creates every control, so it must run before the connect calls below, which use
    // them.
    buildPages();
    root->addWidget(settingsPages);

    rawView = new DialogParts::RawViewPanel(this);
    root->addWidget(rawView);

    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    applyButton = DialogParts::makeButton(QStringLiteral("Apply"), QStringLiteral("btnOK"), this);
    // Apply stays hidden until something is changed.
    applyButton->hide();
    closeButton = DialogParts::makeButton(QStringLiteral("Close"), QStringLiteral("cmdClose"), this);
    footer->addWidget(applyButton);
    footer->addWidget(closeButton);
    root->addLayout(footer);

    // All action wiring in one place.
    connect(settingsPages, &QTabWidget::currentChanged, this, &QxdSetupDialog::pageChanged);
    // activated fires only on the operator's choice, not on setCurrentIndex. So fillPortLists and
    // selectCode never store a port.
    connect(serialPortList, &QComboBox::activated, this, &QxdSetupDialog::serialPortActivated);
    connect(usbPortList, &QComboBox::activated, this, &QxdSetupDialog::usbPortActivated);
    // clicked, unlike toggled, does not fire on onShow's setChecked, so loading does not mark
    // TCP/IP as changed.
    connect(tcpEnabledBox, &QCheckBox::clicked, this, &QxdSetupDialog::tcpEnabledClicked);
    // textChanged also fires on onShow's setText. onShow clears m_tcpipChanged at its end for that
    // reason.
    connect(deviceHostPortEdit, &QLineEdit::textChanged, this, &QxdSetupDialog::deviceHostPortEdited);
    connect(saveRawDataBox, &QCheckBox::clicked, this, &QxdSetupDialog::saveRawDataClicked);
    // textEdited fires only for typed changes, so loading these fields marks nothing.
    for (QLineEdit* edit : {recordPatternEdit, stampFormatEdit})
        connect(edit, &QLineEdit::textEdited, this, &QxdSetupDialog::saveRawDataClicked);
    // valueChanged also fires on setValue. m_showing keeps onShow's fill from marking the General
    // page as changed.
    connect(sequenceModulusEdit, &QSpinBox::valueChanged, this, [this] {
        if (!m_showing)
            saveRawDataClicked();
    });
    connect(preCheckList, &QComboBox::activated, this, &QxdSetupDialog::preCheckChosen);
    connect(clearBufferButton, &QPushButton::clicked, this, &QxdSetupDialog::clearBufferClicked);
    connect(applyButton, &QPushButton::clicked, this, &QxdSetupDialog::applyClicked);
    connect(closeButton, &QPushButton::clicked, this, &QxdSetupDialog::closeButtonClicked);
    // Raw-line updates stop in onClose.
    connect(&m_api, &AppApi::rawViewChanged, this, &QxdSetupDialog::rawLinesChanged);
    // The application-wide focus signal is disconnected in the destructor.
    connect(qApp, &QApplication::focusChanged, this, &QxdSetupDialog::focusChanged);

    // Only the fields in kPlacementFields are restored, so the height stays as designed.
    FormPlacement::restore(*this, m_api.appFolder() + PlacementFile, FormPlacement::Position::ScreenCenter,
                           kPlacementFields);

    // What the dialog shows first.
    BusyCursor busy;
    // busy lives until the constructor ends, so the wait cursor covers the port probing.
    fillPortLists();
}

QxdSetupDialog::~QxdSetupDialog() {
    // Hiding the window on its way out moves the focus: this part is gone by then.
    disconnect(qApp, nullptr, this, nullptr);
}

void QxdSetupDialog::buildPages() {
    // Pages are found by widget, not by tab index, in pageChanged and applyClicked.
    settingsPages = new QTabWidget(this);
    settingsPages->setObjectName(QStringLiteral("cxPageControl_Settings"));
    generalPage = buildGeneralPage();
    serialPage = buildSerialPage();
    usbPage = buildUsbPage();
    tcpPage = buildTcpipPage();
    settingsPages->addTab(generalPage, kPageGeneral);
    settingsPages->addTab(serialPage, kPageSerial);
    settingsPages->addTab(usbPage, kPageUsb);
    settingsPages->addTab(tcpPage, kPageTcpip);
}

QWidget* QxdSetupDialog::buildGeneralPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("cxTabSheet_General"));
    auto* grid = new QGridLayout(page);
    // The transport list starts empty. onShow fills it through fillTransportList before selecting
    // the stored code.
    transportList = dropDownList(QStringLiteral("cmbBox_Transport"), {}, page);
    preCheckList =
        dropDownList(QStringLiteral("cmdCombo_PreProcessor"),
                     {QStringLiteral("None..."), QStringLiteral("001 - Samsung Office Serv")}, page);
    saveRawDataBox = new QCheckBox(QStringLiteral("Save Raw Data"), page);
    saveRawDataBox->setObjectName(QStringLiteral("chkBox_RawData"));
    clearBufferButton = new QPushButton(QStringLiteral("Clear Buffer"), page);
    clearBufferButton->setObjectName(QStringLiteral("btnClear"));
    clearBufferButton->setAutoDefault(false);
    grid->addWidget(DialogParts::makeCaption(QStringLiteral("Communication Driver  -"), page), 0, 0);
    grid->addWidget(transportList, 0, 1);
    grid->addWidget(DialogParts::makeCaption(QStringLiteral("Pre Data Check  -"), page), 1, 0);
    grid->addWidget(preCheckList, 1, 1);
    grid->addWidget(saveRawDataBox, 2, 1);
    grid->addWidget(clearBufferButton, 3, 1, Qt::AlignLeft);
    recordPatternEdit = new QLineEdit(page);
    recordPatternEdit->setObjectName(QStringLiteral("edtRecordPattern"));
    sequenceModulusEdit = new QSpinBox(page);
    sequenceModulusEdit->setObjectName(QStringLiteral("edtSequenceModulus"));
    // 0 is the minimum, so the spin box shows the special text "Never wraps" in place of the
    // number.
    sequenceModulusEdit->setRange(0, 1000000000);
    sequenceModulusEdit->setSpecialValueText(QStringLiteral("Never wraps"));
    stampFormatEdit = new QLineEdit(page);
    stampFormatEdit->setObjectName(QStringLiteral("edtStampFormat"));
    grid->addWidget(DialogParts::makeCaption(QStringLiteral("Record Pattern  -"), page), 4, 0);
    grid->addWidget(recordPatternEdit, 4, 1, 1, 2);
    grid->addWidget(DialogParts::makeCaption(QStringLiteral("Numbers Before Wrapping  -"), page), 5, 0);
    grid->addWidget(sequenceModulusEdit, 5, 1);
    grid->addWidget(DialogParts::makeCaption(QStringLiteral("Stamp Format  -"), page), 6, 0);
    grid->addWidget(stampFormatEdit, 6, 1);
    grid->setColumnStretch(2, 1);
    grid->setRowStretch(7, 1);
    return page;
}

QWidget* QxdSetupDialog::buildSerialPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("cxTabSheet_Serial"));
    auto* grid = new QGridLayout(page);
    serialPortList = new DialogParts::ChoiceList(page);
    serialPortList->setObjectName(QStringLiteral("cmbBox_SerialPort"));
    // The line settings travel with the port but are not the operator's to change.
    serialBaudList = dropDownList(QStringLiteral("cmbBox_BaudRate"), kSerialBauds, page);
    serialDataBitsList = dropDownList(QStringLiteral("cmbBox_DataBits"), kDataBits, page);
    serialParityList = dropDownList(QStringLiteral("cmbBox_Parity"), kParities, page);
    serialStopBitsList = dropDownList(QStringLiteral("cmbBox_StopBits"), kStopBits, page);
    serialFlowList = dropDownList(QStringLiteral("cmbBox_FlowControl"), kFlows, page);
    // Defaults before onShow: the fourth speed, the fourth data-bit count and the third parity.
    serialBaudList->setCurrentIndex(3);
    serialDataBitsList->setCurrentIndex(3);
    serialParityList->setCurrentIndex(2);
    // Hidden, but still read by lineCode when a port is chosen, so their selections are stored
    // with it.
    for (QComboBox* hidden :
         {serialBaudList, serialDataBitsList, serialParityList, serialStopBitsList, serialFlowList})
        hidden->hide();
    grid->addWidget(DialogParts::makeCaption(QStringLiteral("Com Port  -"), page), 0, 0);
    grid->addWidget(serialPortList, 0, 1);
    grid->setColumnStretch(2, 1);
    grid->setRowStretch(1, 1);
    return page;
}

QWidget* QxdSetupDialog::buildUsbPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("cxTabSheet_USB"));
    auto* grid = new QGridLayout(page);
    usbPortList = new DialogParts::ChoiceList(page);
    usbPortList->setObjectName(QStringLiteral("cmbBox_USBPort"));
    usbBaudList = dropDownList(QStringLiteral("cmbBox_USBBaudRate"), kSerialBauds + kUsbExtraBauds, page);
    usbDataBitsList = dropDownList(QStringLiteral("cmbBox_USBDataBits"), kDataBits, page);
    usbParityList = dropDownList(QStringLiteral("cmbBox_USBParity"), kParities, page);
    usbStopBitsList = dropDownList(QStringLiteral("cmbBox_USBStopBits"), kStopBits, page);
    usbFlowList = dropDownList(QStringLiteral("cmbBox_USBFlowControl"), kFlows, page);
    usbBaudList->setCurrentIndex(3);
    usbDataBitsList->setCurrentIndex(3);
    usbParityList->setCurrentIndex(2);
    for (QComboBox* hidden : {usbBaudList, usbDataBitsList, usbParityList, usbStopBitsList, usbFlowList})
        hidden->hide();
    grid->addWidget(DialogParts::makeCaption(QStringLiteral("USB Port  -"), page), 0, 0);
    grid->addWidget(usbPortList, 0, 1);
    grid->setColumnStretch(2, 1);
    grid->setRowStretch(1, 1);
    return page;
}

QWidget* QxdSetupDialog::buildTcpipPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("cxTabSheet_TCPIP"));
    auto* grid = new QGridLayout(page);
    tcpEnabledBox = new QCheckBox(page);
    tcpEnabledBox->setObjectName(QStringLiteral("chkBoxTCPIP"));
    deviceHostAddressEdit = new IpAddressEdit(page);
    deviceHostAddressEdit->setObjectName(QStringLiteral("edtQXD_HostIP"));
    // The address edit reports its problems through the app's messages.
    deviceHostAddressEdit->setMessages(&m_api.messages());
    deviceHostAddressEdit->setFixedWidth(145);
    deviceHostPortEdit = DialogParts::makePortField(QStringLiteral("ovcQXD_HostPort"), page);
    grid->addWidget(DialogParts::makeCaption(QStringLiteral("Communicate Over TCPIP -"), page), 0, 0);
    grid->addWidget(tcpEnabledBox, 0, 1);
    grid->addWidget(DialogParts::makeCaption(QStringLiteral("QXD IP Address  -"), page), 1, 0);
    grid->addWidget(deviceHostAddressEdit, 1, 1, Qt::AlignLeft);
    grid->addWidget(DialogParts::makeCaption(QStringLiteral("QXD Port  -"), page), 2, 0);
    grid->addWidget(deviceHostPortEdit, 2, 1, Qt::AlignLeft);
    grid->setColumnStretch(2, 1);
    grid->setRowStretch(3, 1);
    return page;
}

// ---------------------------------------------------------------- showing and closing

void QxdSetupDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // onShow runs only on the first show.
    if (!m_shown) {
        m_shown = true;
        onShow();
    }
}

void QxdSetupDialog::onShow() {
    const PCHostRecord& host = m_api.hostSettings();
    setWindowTitle(QStringLiteral("Tevrin Cloud Parser ") +
                   QStringLiteral(" PC USB/Serial Com Port Settings"));
    fillTransportList();

    // Port codes are list indices, and index 0 is "None". These selections come after the lists
    // were filled in the constructor.
    selectCode(serialPortList, host.Host_Port);
    selectCode(serialBaudList, host.Host_Baud);
    selectCode(serialDataBitsList, host.Host_DataBits);
    selectCode(serialParityList, host.Host_Parity);
    selectCode(serialStopBitsList, host.Host_StopBits);
    selectCode(serialFlowList, host.Host_Flow);
    selectCode(usbPortList, host.USB_Port);
    selectCode(usbBaudList, host.USB_Baud);
    selectCode(usbDataBitsList, host.USB_DataBits);
    selectCode(usbParityList, host.USB_Parity);
    selectCode(usbStopBitsList, host.USB_StopBits);
    selectCode(usbFlowList, host.USB_Flow);
    tcpEnabledBox->setChecked(host.HOST_ETH_Enabled);
    try {
        // The address control can throw on a stored address it cannot show. The catch keeps the
        // rest of the form loading.
        deviceHostAddressEdit->setText(host.HOST_ETHIp.trimmed());
    } catch (const std::exception& e) {
        // A stored address the control cannot show leaves the boxes empty.
        qCWarning(lcUi).noquote() << "QXD Setup: stored host address not shown:" << e.what();
    }
    deviceHostPortEdit->setText(host.HOST_ETHPort);
    selectCode(transportList, host.Host_Transport);
    saveRawDataBox->setChecked(host.Host_SaveRaw);
    {
        // m_showing is set only while the numbering fields are filled, the span where valueChanged
        // would otherwise mark a change.
        m_showing = true;
        const RecordPatternSettings numbering = m_api.recordPattern(RecordSource::Device);
        recordPatternEdit->setText(numbering.pattern);
        sequenceModulusEdit->setValue(
            int(std::min<qint64>(numbering.modulus, sequenceModulusEdit->maximum())));
        stampFormatEdit->setText(numbering.stampFormat);
        m_showing = false;
    }
    selectCode(preCheckList, host.RawData_PreCheck);

    // Transport 0 shows the Clear Buffer button and the USB and TCP/IP tabs, and 1 hides them. Any
    // other code leaves them as they were.
    if (host.Host_Transport == 0 || host.Host_Transport == 1) {
        const bool orvel = host.Host_Transport == 0;
        clearBufferButton->setVisible(orvel);
        settingsPages->setTabVisible(settingsPages->indexOf(usbPage), orvel);
        settingsPages->setTabVisible(settingsPages->indexOf(tcpPage), orvel);
    }

    clearRawView();
    // Both flags are reset last, because the fills above can set them through textChanged.
    m_tcpipChanged = false;
    m_generalChanged = false;
    applyButton->hide();
}

void QxdSetupDialog::closeButtonClicked() {
    // QDialog handles the close by rejecting, which leads into done, so onClose runs.
    close();
}

void QxdSetupDialog::done(int result) {
    // onClose runs before the base class finishes the dialog.
    onClose();
    QDialog::done(result);
}

void QxdSetupDialog::onClose() {
    // m_closed makes the placement save and disconnect happen once, however often done is called.
    if (m_closed)
        return;
    m_closed = true;
    disconnect(&m_api, &AppApi::rawViewChanged, this, nullptr);
    FormPlacement::save(*this, m_api.appFolder() + PlacementFile, FormPlacement::Position::ScreenCenter,
                        kPlacementFields);
}

// ---------------------------------------------------------------- lists and views

void QxdSetupDialog::fillPortLists() {
    const PCHostRecord& stored = m_api.hostSettings();
    // Only the port this collector holds open is marked as the one in use: a
    // stored port that failed to open is not.
    QStringList serial{QStringLiteral("None")};
    QStringList usb{QStringLiteral("None")};
    // Each choice adds one line to both lists, after "None". An available port reads "-
    // available", or on the USB list "- QXD DEVICE USB" for an adapter. An unavailable port 3 that
    // is held open while the stored port is 3 reads "COM 3 *** Selected ***".
    for (const AppApi::SerialPortChoice& port : m_api.serialPortChoices(PortListItems)) {
        const int n = port.number;
        const QString com = QStringLiteral("COM ") + QString::number(n);
        const QString selected = com + QStringLiteral(" *** Selected ***");
        if (port.available) {
            serial << com + QStringLiteral(" - available");
            usb << com + (port.usbAdapter ? QStringLiteral(" - QXD DEVICE USB")
                                          : QStringLiteral(" - available"));
        } else {
            serial << (port.heldOpen && n == stored.Host_Port ? selected : com);
            usb << (port.heldOpen && n == stored.USB_Port ? selected : com);
        }
    }
    // The lists are rebuilt from nothing on every refill.
    serialPortList->clear();
    serialPortList->addItems(serial);
    usbPortList->clear();
    usbPortList->addItems(usb);
    // Both lists go back to "None". Callers that want a stored port select it afterwards.
    serialPortList->setCurrentIndex(0);
    usbPortList->setCurrentIndex(0);
}

void QxdSetupDialog::fillTransportList() {
    transportList->clear();
    // A single driver, so transport code 0 is the only one that can be selected.
    transportList->addItem(QStringLiteral("QXD ORVEL Layer"));
}

void QxdSetupDialog::clearRawView() {
    DialogParts::clearRawView(*rawView, m_api);
}

void QxdSetupDialog::rawLinesChanged() {
    // Many changes before the event loop runs give a single queued showRawLines.
    if (m_viewUpdatePending)
        return;
    m_viewUpdatePending = true;
    QMetaObject::invokeMethod(this, &QxdSetupDialog::showRawLines, Qt::QueuedConnection);
}

void QxdSetupDialog::showRawLines() {
    // The flag is cleared before the lines are read, so a change made meanwhile queues another
    // update.
    m_viewUpdatePending = false;
    rawView->showLines(m_api.rawViewLines());
}

// ---------------------------------------------------------------- pages

void QxdSetupDialog::pageChanged() {
    const QWidget* page = settingsPages->currentWidget();
    const bool tcpip = tcpEnabledBox->isChecked();
    // A port page is enabled only when the other transports are unused. The serial controls work
    // while the USB list is at "None" or unselected and TCP/IP is off. The TCP/IP controls work
    // while both port lists are at "None".
    if (page == serialPage)
        enableSerialControls(usbPortList->currentIndex() <= 0 && !tcpip);
    else if (page == usbPage)
        enableUsbControls(serialPortList->currentIndex() <= 0 && !tcpip);
    else if (page == tcpPage)
        enableTcpControls(serialPortList->currentIndex() <= 0 && usbPortList->currentIndex() <= 0);
}

void QxdSetupDialog::enableSerialControls(bool enabled) {
    for (QComboBox* c :
         std::initializer_list<QComboBox*>{serialPortList, serialBaudList, serialDataBitsList,
                                           serialParityList, serialStopBitsList, serialFlowList})
        c->setEnabled(enabled);
}

void QxdSetupDialog::enableUsbControls(bool enabled) {
    for (QComboBox* c : std::initializer_list<QComboBox*>{usbPortList, usbBaudList, usbDataBitsList,
                                                          usbParityList, usbStopBitsList, usbFlowList})
        c->setEnabled(enabled);
}

void QxdSetupDialog::enableTcpControls(bool enabled) {
    tcpEnabledBox->setEnabled(enabled);
    deviceHostAddressEdit->setEnabled(enabled);
    deviceHostPortEdit->setEnabled(enabled);
}

// ---------------------------------------------------------------- Apply visibility

void QxdSetupDialog::serialPortEdited() {
    applyButton->show();
}

void QxdSetupDialog::usbPortEdited() {
    applyButton->show();
}

void QxdSetupDialog::tcpEnabledClicked() {
    m_tcpipChanged = true;
    applyButton->show();
}

void QxdSetupDialog::deviceHostAddressEntered() {
    m_tcpipChanged = true;
    applyButton->show();
}

void QxdSetupDialog::deviceHostPortEdited() {
    m_tcpipChanged = true;
    applyButton->show();
}

void QxdSetupDialog::saveRawDataClicked() {
    m_generalChanged = true;
    applyButton->show();
}

void QxdSetupDialog::preCheckChosen() {
    m_generalChanged = true;
    applyButton->show();
}

void QxdSetupDialog::focusChanged(QWidget* old, QWidget* now) {
    // Focus entering the address edit from outside marks TCP/IP as changed, even with no text
    // typed.
    if (inside(deviceHostAddressEdit, now) && !inside(deviceHostAddressEdit, old))
        deviceHostAddressEntered();
}

// ---------------------------------------------------------------- port selection

void QxdSetupDialog::serialPortActivated() {
    // Apply is shown, then the choice is stored at once. storeHostSettings hides Apply again on
    // success.
    serialPortEdited();
    serialPortChosen();
}

void QxdSetupDialog::usbPortActivated() {
    usbPortEdited();
    usbPortChosen();
}

PCHostRecord QxdSetupDialog::selectionRecord() {
    // Starts from the stored record so that fields outside the TCP/IP controls keep their values.
    PCHostRecord record = m_api.hostSettings();
    record.HOST_ETH_Enabled = tcpEnabledBox->isChecked();
    try {
        // The address control can throw on boxes that do not form an address.
        record.HOST_ETHIp = deviceHostAddressEdit->Text();
    } catch (const std::exception& e) {
        // The boxes cannot be read as an address: the stored one stays.
        qCWarning(lcUi).noquote() << "QXD Setup: host address not read:" << e.what();
    }
    record.HOST_ETHPort = deviceHostPortEdit->text();
    return record;
}

void QxdSetupDialog::serialPortChosen() {
    PCHostRecord record = selectionRecord();
    record.Comm_Device = AppApi::DeviceSerial;
    // qMax turns no selection (-1) into 0, the "None" entry.
    record.Host_Port = qMax(0, serialPortList->currentIndex());
    record.Host_PortName.clear();
    record.Host_Baud = lineCode(serialBaudList, record.Host_Baud);
    record.Host_DataBits = lineCode(serialDataBitsList, record.Host_DataBits);
    record.Host_Parity = lineCode(serialParityList, record.Host_Parity);
    record.Host_StopBits = lineCode(serialStopBitsList, record.Host_StopBits);
    record.Host_Flow = lineCode(serialFlowList, record.Host_Flow);
    record.USB_PortName.clear();

    storeHostSettings(Scope::Serial, record);
    // The refill shows whether the port is now held open. Selecting the stored code afterwards
    // shows what was really kept.
    fillPortLists();
    selectCode(serialPortList, m_api.hostSettings().Host_Port);
}

void QxdSetupDialog::usbPortChosen() {
    PCHostRecord record = selectionRecord();
    record.Comm_Device = AppApi::DeviceUsb;
    record.USB_Port = qMax(0, usbPortList->currentIndex());
    record.USB_PortName.clear();
    record.USB_Baud = lineCode(usbBaudList, record.USB_Baud);
    record.USB_DataBits = lineCode(usbDataBitsList, record.USB_DataBits);
    record.USB_Parity = lineCode(usbParityList, record.USB_Parity);
    record.USB_StopBits = lineCode(usbStopBitsList, record.USB_StopBits);
    record.USB_Flow = lineCode(usbFlowList, record.USB_Flow);

    storeHostSettings(Scope::Usb, record);
    fillPortLists();
    selectCode(usbPortList, m_api.hostSettings().USB_Port);
}

// ---------------------------------------------------------------- Apply

void QxdSetupDialog::applyClicked() {
    const QWidget* page = settingsPages->currentWidget();
    bool stored = true;
    // A page is stored when it was changed or when it is the page showing.
    if (m_generalChanged || page == generalPage)
        stored = storeGeneralPage() && stored;
    if (m_tcpipChanged || page == tcpPage)
        stored = storeTcpipPage() && stored;
    // Apply stays while something could not be stored, for the correction.
    if (stored)
        applyButton->hide();
}

bool QxdSetupDialog::storeGeneralPage() {
    // The numbering is checked before anything of the page is stored.
    const RecordPatternSettings numbering{recordPatternEdit->text(), sequenceModulusEdit->value(),
                                          stampFormatEdit->text().trimmed()};
    const QString patternProblem = RecordPattern::problem(numbering.pattern);
    const QString stampProblem = RecordPattern::stampFormatProblem(numbering.stampFormat);
    if (!patternProblem.isEmpty() || !stampProblem.isEmpty()) {
        // When both are wrong, only the pattern problem is reported.
        m_api.messages().error(!patternProblem.isEmpty() ? QStringLiteral("Record Pattern: ") + patternProblem
                                                         : QStringLiteral("Stamp Format: ") + stampProblem);
        return false;
    }
    // The record pattern is saved only when it differs from the stored one. A failure here stops
    // the page before the host record is touched.
    if (numbering != m_api.recordPattern(RecordSource::Device)) {
        if (const QString error = m_api.saveRecordPattern(RecordSource::Device, numbering);
            !error.isEmpty()) {
            m_api.messages().error(QStringLiteral("The record pattern could not be stored.\r\r") + error);
            return false;
        }
    }
    // The raw-data flag and pre-check code are stored on every General store, whether or not the
    // numbering changed.
    PCHostRecord record = m_api.hostSettings();
    record.Host_SaveRaw = saveRawDataBox->isChecked();
    record.RawData_PreCheck = lineCode(preCheckList, record.RawData_PreCheck);
    if (!storeHostSettings(Scope::General, record))
        return false;
    m_generalChanged = false;
    return true;
}

bool QxdSetupDialog::storeTcpipPage() {
    // TCP/IP is one transport among three: it is chosen only while neither
    // a serial nor a USB port is.
    if (serialPortList->currentIndex() > 0 || usbPortList->currentIndex() > 0) {
        qCInfo(lcUi) << "QXD Setup: TCP/IP page not stored while a COM port is chosen";
        // Returns true, so Apply can hide, yet m_tcpipChanged stays set for a later Apply.
        return true;
    }
    PCHostRecord record = selectionRecord();
    // With the box off, the device becomes DeviceNone rather than TCP.
    record.Comm_Device = record.HOST_ETH_Enabled ? AppApi::DeviceTcp : AppApi::DeviceNone;
    // Nothing is stored or opened with an address or port that cannot reach a device.
    const QString problem = SettingChecks::tcpHostProblem(record);
    if (!problem.isEmpty()) {
        m_api.messages().error(problem);
        return false;
    }
    if (!storeHostSettings(Scope::Tcpip, record))
        return false;
    m_tcpipChanged = false;
    return true;
}

// ---------------------------------------------------------------- storing and opening

bool QxdSetupDialog::storeHostSettings(Scope scope, const PCHostRecord& record) {
    QString error;
    try {
        // When saveHostSettings throws, error stays empty, so the call still counts as stored:
        // Apply hides and true is returned.
        error = m_api.saveHostSettings(scope, record);
    } catch (const std::exception& e) {
        // Stored, but the port could not be put to work with it.
        ReportError(kForm, QString::fromLocal8Bit(e.what()), kConfigureFailed);
    }
    if (!error.isEmpty()) {
        ReportError(kForm, error, kUpdateFailed);
        m_api.messages().error(kNotStored.arg(error));
        return false;
    }
    // Any scope that succeeds hides Apply, a port choice included.
    applyButton->hide();
    return true;
}

// ---------------------------------------------------------------- clear buffer

void QxdSetupDialog::clearBufferClicked() {
    // Nobody to ask means No: a device's records are never cleared unasked.
    if (!m_api.messages().confirm(kClearQuestion, false))
        return;
    // Runs only after a Yes.
    m_api.clearDeviceBuffer();
}
