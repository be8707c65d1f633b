/*
 * Dialog that edits the host port settings on four tabbed pages (general, serial, USB, TCP/IP) and
 * shows the raw lines the record store keeps. The constructor builds the pages, wires every signal
 * and fills the port lists. The first show then loads the stored host record into the controls
 * through FormShow. Choosing a serial or USB port stores that choice at once. Apply stores the
 * general and TCP/IP pages according to change flags that the edit handlers set. Every store goes
 * through Update_Host_Port_Settings, and done runs FormClose once to stop raw-view updates and
 * save the window placement.
 */
#include "transport/gui/frmsettingsinterface.h"

#include "core/recordpattern.h"

#include "app/appapi.h"
#include "app/settingchecks.h"
#include "core/logging.h"
#include "core/operatormessages.h"
#include "devicelink/devicelink.h"
#include "storage/audit.h"
#include "storage/callrecordstore.h"
#include "transport/gui/dialogparts.h"
#include "ui/ceditipaddr.h"
#include "ui/formplacement.h"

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

// Joined to the application folder both when the placement is restored in the constructor and when
// it is saved in FormClose.
const QString TfrmSettingsInterface::PlacementFile = QStringLiteral("Screen_Serial.ini");

namespace {

// Form name that ReportError receives for both kinds of store failure below.
const QString kForm = QStringLiteral("frmSettingsInterface");
// Reported when saveHostSettings returns an error text.
const QString kUpdateFailed =
    QStringLiteral("SQL \"UPDATE SystemConfig SET\" Failed: Update_Host_Port_Settings");
// Reported when saveHostSettings throws instead of returning.
const QString kConfigureFailed = QStringLiteral("Configure_Hostport()");
const QString kClearQuestion = QStringLiteral("Are you sure you want to clear the buffer ?");
// %1 takes the error text returned by saveHostSettings and is shown to the operator.
const QString kNotStored = QStringLiteral("The port settings could not be stored; nothing was changed.\n%1");

// The window keeps its place and width; its height is always the designed one.
constexpr FormPlacement::Fields kPlacementFields = FormPlacement::Field::Left | FormPlacement::Field::Top |
                                                   FormPlacement::Field::Width |
                                                   FormPlacement::Field::Position;

// buildPages adds the tabs in this order, but FormShow finds the USB and TCP/IP tabs with indexOf
// rather than by position.
const QString kPageGeneral = QStringLiteral("  General ");
const QString kPageSerial = QStringLiteral("  Serial  ");
const QString kPageUsb = QStringLiteral("  USB   ");
const QString kPageTcpip = QStringLiteral("  TCP/IP  ");

// A line code is an index into its list, so code 3 means "9600" here; the order of these lists
// must not change, or stored codes would select other values.
const QStringList kSerialBauds = {QStringLiteral("1200"), QStringLiteral("2400"),  QStringLiteral("4800"),
                                  QStringLiteral("9600"), QStringLiteral("19200"), QStringLiteral("38400")};
// Appended after kSerialBauds on the USB page, so codes 0 to 5 mean the same speed on both pages
// and codes 6 to 8 exist only on the USB page.
const QStringList kUsbExtraBauds = {QStringLiteral("57600"), QStringLiteral("115200"),
                                    QStringLiteral("230400")};
const QStringList kDataBits = {QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("7"),
                               QStringLiteral("8")};
// Index 2, "None", is the default parity that the page builders select.
const QStringList kParities = {QStringLiteral("Even"), QStringLiteral("Odd"), QStringLiteral("None"),
                               QStringLiteral("Mark"), QStringLiteral("Space")};
const QStringList kStopBits = {QStringLiteral("1"), QStringLiteral("2")};
const QStringList kFlows = {QStringLiteral("None")};

// Creates a list owned by parent with the items in order, so item index and stored code are the
// same.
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
    // Example: a stored baud code of 7 on the six-item serial list makes selectCode leave index
    // -1, so this returns 7 and the code is stored again unchanged.
    const int index = list->currentIndex();
    return index >= 0 ? index : stored;
}

// Selects the item with the code's index; a code outside the list leaves no selection.
void selectCode(QComboBox* list, int code) {
    // Example: code 6 on the six-item serial speed list gives -1, an empty list, and code -1 also
    // gives -1.
    list->setCurrentIndex(code >= 0 && code < list->count() ? code : -1);
}

bool inside(const QWidget* container, const QWidget* w) {
    // A null widget is never inside; the container itself counts as inside.
    return w && (w == container || container->isAncestorOf(w));
}

// The hourglass while the port lists are probed.
struct BusyCursor {
    // The constructor pushes the wait cursor and the destructor pops it, even when the work
    // between them throws. Copying is deleted so that each push gets exactly one restore.
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

} // namespace

// ---------------------------------------------------------------- building

TfrmSettingsInterface::TfrmSettingsInterface(AppApi& api, QWidget* parent) : QDialog(parent), m_api(api) {
    setObjectName(QStringLiteral("frmSettingsInterface"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // Starting size; the restore below may replace the position and width but keeps this height.
    resize(720, 520);

    auto* root = new QVBoxLayout(this);
    AdvReflectionLabel1 = DialogParts::makeHeading(QStringLiteral("Buffer Communication Settings"), this);
    root->addWidget(AdvReflectionLabel1);

    // Must run before the connects below, because they use the controls that the page builders
    // create.
    buildPages();
    root->addWidget(cxPageControl_Settings);

    rawView = new DialogParts::RawViewPanel(this);
    root->addWidget(rawView);

    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    // Apply starts hidden; only the change handlers show it, and successful stores hide it again.
    btnOK = DialogParts::makeButton(QStringLiteral("Apply"), QStringLiteral("btnOK"), this);
    btnOK->hide();
    cmdClose = DialogParts::makeButton(QStringLiteral("Close"), QStringLiteral("cmdClose"), this);
    footer->addWidget(btnOK);
    footer->addWidget(cmdClose);
    root->addLayout(footer);

    // All action wiring in one place.
    connect(cxPageControl_Settings, &QTabWidget::currentChanged, this,
            &TfrmSettingsInterface::cxPageControl_SettingsChange);
    // activated fires only on an operator's choice, so the refills and selectCode calls that
    // follow a store do not store again.
    connect(cmbBox_SerialPort, &QComboBox::activated, this, &TfrmSettingsInterface::serialPortActivated);
    connect(cmbBox_USBPort, &QComboBox::activated, this, &TfrmSettingsInterface::usbPortActivated);
    connect(chkBoxTCPIP, &QCheckBox::clicked, this, &TfrmSettingsInterface::chkBoxTCPIPClick);
    // textChanged also fires on the setText in FormShow, which is why FormShow clears
    // m_tcpipChanged after loading.
    connect(ovcQXD_HostPort, &QLineEdit::textChanged, this, &TfrmSettingsInterface::ovcQXD_HostPortChange);
    // clicked fires only on an operator's click, not on setChecked while loading.
    connect(chkBox_RawData, &QCheckBox::clicked, this, &TfrmSettingsInterface::chkBox_RawDataClick);
    // textEdited ignores programmatic setText, so loading the pattern and stamp format does not
    // mark the page changed.
    for (QLineEdit* edit : {edtRecordPattern, edtStampFormat})
        connect(edit, &QLineEdit::textEdited, this, &TfrmSettingsInterface::chkBox_RawDataClick);
    // valueChanged also fires on setValue, so m_showing keeps FormShow's load from marking the
    // general page changed.
    connect(edtSequenceModulus, &QSpinBox::valueChanged, this, [this] {
        if (!m_showing)
            chkBox_RawDataClick();
    });
    connect(cmdCombo_PreProcessor, &QComboBox::activated, this,
            &TfrmSettingsInterface::cmdCombo_PreProcessorChange);
    connect(btnClear, &QPushButton::clicked, this, &TfrmSettingsInterface::btnClearClick);
    connect(btnOK, &QPushButton::clicked, this, &TfrmSettingsInterface::btnOKClick);
    connect(cmdClose, &QPushButton::clicked, this, &TfrmSettingsInterface::cmdCloseClick);
    // Raw-view updates stay connected until FormClose disconnects them.
    connect(&m_api.records(), &CallRecordStore::RawViewChanged, this,
            &TfrmSettingsInterface::rawLinesChanged);
    // Application-wide focus changes are watched to notice entry into the IP control; the
    // destructor removes this connection.
    connect(qApp, &QApplication::focusChanged, this, &TfrmSettingsInterface::focusChanged);

    // Restores left, top, width and position from the placement file, falling back to screen
    // center.
    FormPlacement::restore(*this, m_api.appFolder() + PlacementFile, FormPlacement::Position::ScreenCenter,
                           kPlacementFields);

    // FormCreate.
    BusyCursor busy;
    // Runs under the busy cursor, which is restored when busy goes out of scope at the end of the
    // constructor.
    Fill_Port_Lists();
}

TfrmSettingsInterface::~TfrmSettingsInterface() {
    // Hiding the window on its way out moves the focus: this part is gone by then.
    disconnect(qApp, nullptr, this, nullptr);
}

void TfrmSettingsInterface::buildPages() {
    cxPageControl_Settings = new QTabWidget(this);
    cxPageControl_Settings->setObjectName(QStringLiteral("cxPageControl_Settings"));
    // The pages are created without a parent; addTab below makes the tab widget their owner.
    cxTabSheet_General = buildGeneralPage();
    cxTabSheet_Serial = buildSerialPage();
    cxTabSheet_USB = buildUsbPage();
    cxTabSheet_TCPIP = buildTcpipPage();
    cxPageControl_Settings->addTab(cxTabSheet_General, kPageGeneral);
    cxPageControl_Settings->addTab(cxTabSheet_Serial, kPageSerial);
    cxPageControl_Settings->addTab(cxTabSheet_USB, kPageUsb);
    cxPageControl_Settings->addTab(cxTabSheet_TCPIP, kPageTcpip);
}

QWidget* TfrmSettingsInterface::buildGeneralPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("cxTabSheet_General"));
    auto* grid = new QGridLayout(page);
    // Left empty here; Set_Transport_List fills it in FormShow.
    cmbBox_Transport = dropDownList(QStringLiteral("cmbBox_Transport"), {}, page);
    // The item index is the RawData_PreCheck code that FormShow selects and storeGeneralPage
    // stores.
    cmdCombo_PreProcessor =
        dropDownList(QStringLiteral("cmdCombo_PreProcessor"),
                     {QStringLiteral("None..."), QStringLiteral("001 - Samsung Office Serv")}, page);
    chkBox_RawData = new QCheckBox(QStringLiteral("Save Raw Data"), page);
    chkBox_RawData->setObjectName(QStringLiteral("chkBox_RawData"));
    btnClear = new QPushButton(QStringLiteral("Clear Buffer"), page);
    btnClear->setObjectName(QStringLiteral("btnClear"));
    // Keeps the button from becoming the dialog's default button when it has focus, so Enter does
    // not start a buffer clear.
    btnClear->setAutoDefault(false);
    grid->addWidget(DialogParts::makeCaption(QStringLiteral("Communication Driver  -"), page), 0, 0);
    grid->addWidget(cmbBox_Transport, 0, 1);
    grid->addWidget(DialogParts::makeCaption(QStringLiteral("Pre Data Check  -"), page), 1, 0);
    grid->addWidget(cmdCombo_PreProcessor, 1, 1);
    grid->addWidget(chkBox_RawData, 2, 1);
    grid->addWidget(btnClear, 3, 1, Qt::AlignLeft);
    edtRecordPattern = new QLineEdit(page);
    edtRecordPattern->setObjectName(QStringLiteral("edtRecordPattern"));
    edtSequenceModulus = new QSpinBox(page);
    edtSequenceModulus->setObjectName(QStringLiteral("edtSequenceModulus"));
    // The upper bound fits in an int; the value 0 shows the special text below instead of a
    // number.
    edtSequenceModulus->setRange(0, 1000000000);
    edtSequenceModulus->setSpecialValueText(QStringLiteral("Never wraps"));
    edtStampFormat = new QLineEdit(page);
    edtStampFormat->setObjectName(QStringLiteral("edtStampFormat"));
    grid->addWidget(DialogParts::makeCaption(QStringLiteral("Record Pattern  -"), page), 4, 0);
    grid->addWidget(edtRecordPattern, 4, 1, 1, 2);
    grid->addWidget(DialogParts::makeCaption(QStringLiteral("Numbers Before Wrapping  -"), page), 5, 0);
    grid->addWidget(edtSequenceModulus, 5, 1);
    grid->addWidget(DialogParts::makeCaption(QStringLiteral("Stamp Format  -"), page), 6, 0);
    grid->addWidget(edtStampFormat, 6, 1);
    grid->setColumnStretch(2, 1);
    grid->setRowStretch(7, 1);
    return page;
}

QWidget* TfrmSettingsInterface::buildSerialPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("cxTabSheet_Serial"));
    auto* grid = new QGridLayout(page);
    cmbBox_SerialPort = new DialogParts::ChoiceList(page);
    cmbBox_SerialPort->setObjectName(QStringLiteral("cmbBox_SerialPort"));
    // The line settings travel with the port but are not the operator's to change.
    cmbBox_BaudRate = dropDownList(QStringLiteral("cmbBox_BaudRate"), kSerialBauds, page);
    cmbBox_DataBits = dropDownList(QStringLiteral("cmbBox_DataBits"), kDataBits, page);
    cmbBox_Parity = dropDownList(QStringLiteral("cmbBox_Parity"), kParities, page);
    cmbBox_StopBits = dropDownList(QStringLiteral("cmbBox_StopBits"), kStopBits, page);
    cmbBox_FlowControl = dropDownList(QStringLiteral("cmbBox_FlowControl"), kFlows, page);
    // Indices 3, 3 and 2 select "9600", "8" and "None" from the shown lists until FormShow selects
    // the stored codes.
    cmbBox_BaudRate->setCurrentIndex(3);
    cmbBox_DataBits->setCurrentIndex(3);
    cmbBox_Parity->setCurrentIndex(2);
    // Hidden but still read by lineCode when a serial port is chosen, so the stored line codes
    // travel with the port.
    for (QComboBox* hidden :
         {cmbBox_BaudRate, cmbBox_DataBits, cmbBox_Parity, cmbBox_StopBits, cmbBox_FlowControl})
        hidden->hide();
    grid->addWidget(DialogParts::makeCaption(QStringLiteral("Com Port  -"), page), 0, 0);
    grid->addWidget(cmbBox_SerialPort, 0, 1);
    grid->setColumnStretch(2, 1);
    grid->setRowStretch(1, 1);
    return page;
}

QWidget* TfrmSettingsInterface::buildUsbPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("cxTabSheet_USB"));
    auto* grid = new QGridLayout(page);
    cmbBox_USBPort = new DialogParts::ChoiceList(page);
    cmbBox_USBPort->setObjectName(QStringLiteral("cmbBox_USBPort"));
    // Nine speeds: the six serial ones followed by the three USB-only ones.
    cmbBox_USBBaudRate =
        dropDownList(QStringLiteral("cmbBox_USBBaudRate"), kSerialBauds + kUsbExtraBauds, page);
    cmbBox_USBDataBits = dropDownList(QStringLiteral("cmbBox_USBDataBits"), kDataBits, page);
    cmbBox_USBParity = dropDownList(QStringLiteral("cmbBox_USBParity"), kParities, page);
    cmbBox_USBStopBits = dropDownList(QStringLiteral("cmbBox_USBStopBits"), kStopBits, page);
    cmbBox_USBFlowControl = dropDownList(QStringLiteral("cmbBox_USBFlowControl"), kFlows, page);
    // Same defaults as the serial page, and they pick the same values because the first six speeds
    // are shared.
    cmbBox_USBBaudRate->setCurrentIndex(3);
    cmbBox_USBDataBits->setCurrentIndex(3);
    cmbBox_USBParity->setCurrentIndex(2);
    for (QComboBox* hidden : {cmbBox_USBBaudRate, cmbBox_USBDataBits, cmbBox_USBParity, cmbBox_USBStopBits,
                              cmbBox_USBFlowControl})
        hidden->hide();
    grid->addWidget(DialogParts::makeCaption(QStringLiteral("USB Port  -"), page), 0, 0);
    grid->addWidget(cmbBox_USBPort, 0, 1);
    grid->setColumnStretch(2, 1);
    grid->setRowStretch(1, 1);
    return page;
}

QWidget* TfrmSettingsInterface::buildTcpipPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("cxTabSheet_TCPIP"));
    auto* grid = new QGridLayout(page);
    chkBoxTCPIP = new QCheckBox(page);
    chkBoxTCPIP->setObjectName(QStringLiteral("chkBoxTCPIP"));
    edtQXD_HostIP = new CEditIPAddr(page);
    edtQXD_HostIP->setObjectName(QStringLiteral("edtQXD_HostIP"));
    edtQXD_HostIP->setMessages(&m_api.messages());
    edtQXD_HostIP->setFixedWidth(145);
    ovcQXD_HostPort = DialogParts::makePortField(QStringLiteral("ovcQXD_HostPort"), page);
    grid->addWidget(DialogParts::makeCaption(QStringLiteral("Communicate Over TCPIP -"), page), 0, 0);
    grid->addWidget(chkBoxTCPIP, 0, 1);
    grid->addWidget(DialogParts::makeCaption(QStringLiteral("QXD IP Address  -"), page), 1, 0);
    grid->addWidget(edtQXD_HostIP, 1, 1, Qt::AlignLeft);
    grid->addWidget(DialogParts::makeCaption(QStringLiteral("QXD Port  -"), page), 2, 0);
    grid->addWidget(ovcQXD_HostPort, 2, 1, Qt::AlignLeft);
    grid->setColumnStretch(2, 1);
    grid->setRowStretch(3, 1);
    return page;
}

// ---------------------------------------------------------------- showing and closing

void TfrmSettingsInterface::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // m_shown limits FormShow to the first show, so hiding and reshowing keeps the operator's
    // unsaved edits.
    if (!m_shown) {
        m_shown = true;
        FormShow();
    }
}

void TfrmSettingsInterface::FormShow() {
    // A reference to the api's record, read here only.
    const PCHostRecord& host = m_api.hostSettings();
    setWindowTitle(QStringLiteral("Tevrin Cloud Parser ") +
                   QStringLiteral(" PC USB/Serial Com Port Settings"));
    Set_Transport_List();

    // selectCode is used for every stored code, so an out-of-range code leaves the list empty and
    // lineCode later keeps that code.
    selectCode(cmbBox_SerialPort, host.Host_Port);
    selectCode(cmbBox_BaudRate, host.Host_Baud);
    selectCode(cmbBox_DataBits, host.Host_DataBits);
    selectCode(cmbBox_Parity, host.Host_Parity);
    selectCode(cmbBox_StopBits, host.Host_StopBits);
    selectCode(cmbBox_FlowControl, host.Host_Flow);
    selectCode(cmbBox_USBPort, host.USB_Port);
    selectCode(cmbBox_USBBaudRate, host.USB_Baud);
    selectCode(cmbBox_USBDataBits, host.USB_DataBits);
    selectCode(cmbBox_USBParity, host.USB_Parity);
    selectCode(cmbBox_USBStopBits, host.USB_StopBits);
    selectCode(cmbBox_USBFlowControl, host.USB_Flow);
    // setChecked does not emit clicked, so this load does not set m_tcpipChanged.
    chkBoxTCPIP->setChecked(host.HOST_ETH_Enabled);
    try {
        // setText may throw, as the handler below expects; the other controls still load.
        edtQXD_HostIP->setText(host.HOST_ETHIp.trimmed());
    } catch (const std::exception& e) {
        // A stored address the control cannot show leaves the boxes empty.
        qCWarning(lcUi).noquote() << "QXD Setup: stored host address not shown:" << e.what();
    }
    // This setText fires textChanged and sets m_tcpipChanged; the reset at the end of this method
    // undoes that.
    ovcQXD_HostPort->setText(host.HOST_ETHPort);
    // The transport list holds one item, so only code 0 shows a selection.
    selectCode(cmbBox_Transport, host.Host_Transport);
    chkBox_RawData->setChecked(host.Host_SaveRaw);
    {
        // Set around the loads so the spin box's valueChanged lambda does not mark the page
        // changed.
        m_showing = true;
        const RecordPatternSettings numbering = m_api.recordPattern(RecordSource::Device);
        edtRecordPattern->setText(numbering.pattern);
        // The modulus is compared as qint64 before the cast; for example, a stored 5000000000 is
        // shown as the maximum 1000000000.
        edtSequenceModulus->setValue(int(std::min<qint64>(numbering.modulus, edtSequenceModulus->maximum())));
        edtStampFormat->setText(numbering.stampFormat);
        m_showing = false;
    }
    selectCode(cmdCombo_PreProcessor, host.RawData_PreCheck);

    // Only codes 0 and 1 change the layout: 0 shows the clear button and the USB and TCP/IP tabs,
    // 1 hides them, and any other code leaves them as they were.
    if (host.Host_Transport == 0 || host.Host_Transport == 1) {
        const bool orvel = host.Host_Transport == 0;
        btnClear->setVisible(orvel);
        cxPageControl_Settings->setTabVisible(cxPageControl_Settings->indexOf(cxTabSheet_USB), orvel);
        cxPageControl_Settings->setTabVisible(cxPageControl_Settings->indexOf(cxTabSheet_TCPIP), orvel);
    }

    Clear_Raw_View();
    // The flags are cleared only after every control is loaded, so signals fired during the load
    // do not count as edits.
    m_tcpipChanged = false;
    m_generalChanged = false;
    btnOK->hide();
}

void TfrmSettingsInterface::cmdCloseClick() {
    // For a QDialog, close goes through reject to done, so FormClose runs.
    close();
}

// Every way out (accept, reject, close) ends here, so FormClose runs before the base class
// finishes the dialog.
void TfrmSettingsInterface::done(int result) {
    FormClose();
    QDialog::done(result);
}

void TfrmSettingsInterface::FormClose() {
    // done can run more than once; m_closed makes the disconnect and the placement save happen
    // only once.
    if (m_closed)
        return;
    m_closed = true;
    // Stops further raw-view updates from the store after the dialog closes.
    disconnect(&m_api.records(), nullptr, this, nullptr);
    FormPlacement::save(*this, m_api.appFolder() + PlacementFile, FormPlacement::Position::ScreenCenter,
                        kPlacementFields);
}

// ---------------------------------------------------------------- lists and views

void TfrmSettingsInterface::Fill_Port_Lists() {
    const PCHostRecord& stored = m_api.hostSettings();
    // Only the port this collector holds open is marked as the one in use: a
    // stored port that failed to open is not.
    QStringList serial{QStringLiteral("None")};
    // Index 0 of both lists is "None", and each port choice then adds one item to each list, in
    // the same order.
    QStringList usb{QStringLiteral("None")};
    for (const AppApi::SerialPortChoice& port : m_api.serialPortChoices(PortListItems)) {
        const int n = port.number;
        const QString com = QStringLiteral("COM ") + QString::number(n);
        const QString selected = com + QStringLiteral(" *** Selected ***");
        // Available ports are labelled as such; on the USB list, a port marked usbAdapter gets its
        // own label instead.
        if (port.available) {
            serial << com + QStringLiteral(" - available");
            usb << com + (port.usbAdapter ? QStringLiteral(" - QXD DEVICE USB")
                                          : QStringLiteral(" - available"));
        } else {
            // A port that is not available gets the selected mark only when it is held open and
            // its number equals the stored port number.
            serial << (port.heldOpen && n == stored.Host_Port ? selected : com);
            usb << (port.heldOpen && n == stored.USB_Port ? selected : com);
        }
    }
    // Neither clearing, refilling nor setting the index emits activated, so a refill never
    // triggers a store.
    cmbBox_SerialPort->clear();
    cmbBox_SerialPort->addItems(serial);
    cmbBox_USBPort->clear();
    cmbBox_USBPort->addItems(usb);
    // Both lists fall back to "None"; FormShow and the port-select handlers then select the stored
    // port.
    cmbBox_SerialPort->setCurrentIndex(0);
    cmbBox_USBPort->setCurrentIndex(0);
}

void TfrmSettingsInterface::Set_Transport_List() {
    cmbBox_Transport->clear();
    // A single entry, so the only transport code that can be shown is 0.
    cmbBox_Transport->addItem(QStringLiteral("QXD ORVEL Layer"));
}

void TfrmSettingsInterface::Clear_Raw_View() {
    // Empties the panel against the store's current raw lines.
    DialogParts::Clear_Raw_View(*rawView, m_api.records().RawViewLines);
}

void TfrmSettingsInterface::rawLinesChanged() {
    // Many RawViewChanged signals within one pass of the event loop lead to a single queued
    // Update_Raw_View.
    if (m_viewUpdatePending)
        return;
    m_viewUpdatePending = true;
    // Queued, so the redraw runs after the code that emitted the signal has returned.
    QMetaObject::invokeMethod(this, &TfrmSettingsInterface::Update_Raw_View, Qt::QueuedConnection);
}

void TfrmSettingsInterface::Update_Raw_View() {
    // Cleared before reading the lines, so a change that arrives during showLines schedules
    // another update.
    m_viewUpdatePending = false;
    rawView->showLines(m_api.records().RawViewLines);
}

// ---------------------------------------------------------------- pages

void TfrmSettingsInterface::cxPageControl_SettingsChange() {
    // Each page is enabled only while the other transports are off. For example, the serial page
    // is enabled only while the USB list is at "None" and TCP/IP is unchecked.
    const QWidget* page = cxPageControl_Settings->currentWidget();
    const bool tcpip = chkBoxTCPIP->isChecked();
    if (page == cxTabSheet_Serial)
        Set_Serial_Controls(cmbBox_USBPort->currentIndex() <= 0 && !tcpip);
    else if (page == cxTabSheet_USB)
        Set_USB_Controls(cmbBox_SerialPort->currentIndex() <= 0 && !tcpip);
    else if (page == cxTabSheet_TCPIP)
        Set_TCPIP_Controls(cmbBox_SerialPort->currentIndex() <= 0 && cmbBox_USBPort->currentIndex() <= 0);
}

void TfrmSettingsInterface::Set_Serial_Controls(bool enabled) {
    // The hidden line lists are included, so they follow the enabled state of the port list.
    for (QComboBox* c : std::initializer_list<QComboBox*>{cmbBox_SerialPort, cmbBox_BaudRate, cmbBox_DataBits,
                                                          cmbBox_Parity, cmbBox_StopBits, cmbBox_FlowControl})
        c->setEnabled(enabled);
}

void TfrmSettingsInterface::Set_USB_Controls(bool enabled) {
    for (QComboBox* c :
         std::initializer_list<QComboBox*>{cmbBox_USBPort, cmbBox_USBBaudRate, cmbBox_USBDataBits,
                                           cmbBox_USBParity, cmbBox_USBStopBits, cmbBox_USBFlowControl})
        c->setEnabled(enabled);
}

void TfrmSettingsInterface::Set_TCPIP_Controls(bool enabled) {
    chkBoxTCPIP->setEnabled(enabled);
    edtQXD_HostIP->setEnabled(enabled);
    ovcQXD_HostPort->setEnabled(enabled);
}

// ---------------------------------------------------------------- Apply visibility

void TfrmSettingsInterface::cmbBox_SerialPortChange() {
    // Only shows Apply; serialPortActivated goes on to store the port at once.
    btnOK->show();
}

void TfrmSettingsInterface::cmbBox_USBPortChange() {
    btnOK->show();
}

void TfrmSettingsInterface::chkBoxTCPIPClick() {
    // Marks the TCP/IP page, so Apply stores it even when another page is current.
    m_tcpipChanged = true;
    btnOK->show();
}

void TfrmSettingsInterface::edtQXD_HostIPEnter() {
    m_tcpipChanged = true;
    btnOK->show();
}

void TfrmSettingsInterface::ovcQXD_HostPortChange() {
    m_tcpipChanged = true;
    btnOK->show();
}

void TfrmSettingsInterface::chkBox_RawDataClick() {
    // Also reached from edits to the record pattern, stamp format and modulus, since these are
    // stored with the general page.
    m_generalChanged = true;
    btnOK->show();
}

void TfrmSettingsInterface::cmdCombo_PreProcessorChange() {
    m_generalChanged = true;
    btnOK->show();
}

void TfrmSettingsInterface::focusChanged(QWidget* old, QWidget* now) {
    // Counts only when focus enters the IP control or one of its children from outside; moving
    // focus within the control is ignored.
    if (inside(edtQXD_HostIP, now) && !inside(edtQXD_HostIP, old))
        edtQXD_HostIPEnter();
}

// ---------------------------------------------------------------- port selection

void TfrmSettingsInterface::serialPortActivated() {
    // Shows Apply first; a successful store in the select handler then hides it again.
    cmbBox_SerialPortChange();
    cmbBox_SerialPortSelect();
}

void TfrmSettingsInterface::usbPortActivated() {
    cmbBox_USBPortChange();
    cmbBox_USBPortSelect();
}

PCHostRecord TfrmSettingsInterface::selectionRecord() {
    // Starts from the stored record so fields this dialog does not edit keep their values. The
    // TCP/IP fields come from the controls, so choosing a port also stores the current TCP/IP
    // edits.
    PCHostRecord record = m_api.hostSettings();
    record.HOST_ETH_Enabled = chkBoxTCPIP->isChecked();
    try {
        // Text may throw, as the handler below expects.
        record.HOST_ETHIp = edtQXD_HostIP->Text();
    } catch (const std::exception& e) {
        // The boxes cannot be read as an address: the stored one stays.
        qCWarning(lcUi).noquote() << "QXD Setup: host address not read:" << e.what();
    }
    record.HOST_ETHPort = ovcQXD_HostPort->text();
    return record;
}

void TfrmSettingsInterface::cmbBox_SerialPortSelect() {
    PCHostRecord record = selectionRecord();
    record.Comm_Device = DeviceLink::DeviceSerial;
    // qMax maps no selection (-1) to 0, the "None" entry.
    record.Host_Port = qMax(0, cmbBox_SerialPort->currentIndex());
    record.Host_PortName.clear();
    // Each line code is the list's index, or the stored code when the list shows nothing, so a
    // code too large for this list survives.
    record.Host_Baud = lineCode(cmbBox_BaudRate, record.Host_Baud);
    record.Host_DataBits = lineCode(cmbBox_DataBits, record.Host_DataBits);
    record.Host_Parity = lineCode(cmbBox_Parity, record.Host_Parity);
    record.Host_StopBits = lineCode(cmbBox_StopBits, record.Host_StopBits);
    record.Host_Flow = lineCode(cmbBox_FlowControl, record.Host_Flow);
    record.USB_PortName.clear();

    // The result is not checked. The lists are refilled and reselected from the api's record, not
    // from the operator's choice, so the list shows what the api holds after the attempt.
    Update_Host_Port_Settings(Scope::Serial, record);
    Fill_Port_Lists();
    selectCode(cmbBox_SerialPort, m_api.hostSettings().Host_Port);
}

void TfrmSettingsInterface::cmbBox_USBPortSelect() {
    PCHostRecord record = selectionRecord();
    record.Comm_Device = DeviceLink::DeviceUsb;
    // Same as the serial case: no selection stores 0, "None".
    record.USB_Port = qMax(0, cmbBox_USBPort->currentIndex());
    record.USB_PortName.clear();
    record.USB_Baud = lineCode(cmbBox_USBBaudRate, record.USB_Baud);
    record.USB_DataBits = lineCode(cmbBox_USBDataBits, record.USB_DataBits);
    record.USB_Parity = lineCode(cmbBox_USBParity, record.USB_Parity);
    record.USB_StopBits = lineCode(cmbBox_USBStopBits, record.USB_StopBits);
    record.USB_Flow = lineCode(cmbBox_USBFlowControl, record.USB_Flow);

    Update_Host_Port_Settings(Scope::Usb, record);
    Fill_Port_Lists();
    selectCode(cmbBox_USBPort, m_api.hostSettings().USB_Port);
}

// ---------------------------------------------------------------- Apply

void TfrmSettingsInterface::btnOKClick() {
    const QWidget* page = cxPageControl_Settings->currentWidget();
    bool stored = true;
    // The general page is stored when it was edited or is the current page. Writing the store call
    // before "&& stored" makes the TCP/IP store below run even when this one fails.
    if (m_generalChanged || page == cxTabSheet_General)
        stored = storeGeneralPage() && stored;
    if (m_tcpipChanged || page == cxTabSheet_TCPIP)
        stored = storeTcpipPage() && stored;
    // Apply stays while something could not be stored, for the correction.
    if (stored)
        btnOK->hide();
}

// Checks the numbering first, saves it only if it changed, then stores the raw-data flag and
// pre-check code; it returns false on the first failure, leaving m_generalChanged set.
bool TfrmSettingsInterface::storeGeneralPage() {
    // The numbering is checked before anything of the page is stored.
    const RecordPatternSettings numbering{edtRecordPattern->text(), edtSequenceModulus->value(),
                                          edtStampFormat->text().trimmed()};
    const QString patternProblem = RecordPattern::problem(numbering.pattern);
    const QString stampProblem = RecordPattern::stampFormatProblem(numbering.stampFormat);
    // When both are wrong, only the pattern problem is reported.
    if (!patternProblem.isEmpty() || !stampProblem.isEmpty()) {
        m_api.messages().error(!patternProblem.isEmpty() ? QStringLiteral("Record Pattern: ") + patternProblem
                                                         : QStringLiteral("Stamp Format: ") + stampProblem);
        return false;
    }
    // Saved only when it differs from what the api holds, so an unchanged numbering is not written
    // again.
    if (numbering != m_api.recordPattern(RecordSource::Device)) {
        if (const QString error = m_api.saveRecordPattern(RecordSource::Device, numbering);
            !error.isEmpty()) {
            m_api.messages().error(QStringLiteral("The record pattern could not be stored.\r\r") + error);
            return false;
        }
    }
    PCHostRecord record = m_api.hostSettings();
    record.Host_SaveRaw = chkBox_RawData->isChecked();
    // Keeps the stored pre-check code when the list has no selection.
    record.RawData_PreCheck = lineCode(cmdCombo_PreProcessor, record.RawData_PreCheck);
    // On failure m_generalChanged stays set, so the next Apply tries this page again.
    if (!Update_Host_Port_Settings(Scope::General, record))
        return false;
    m_generalChanged = false;
    return true;
}

bool TfrmSettingsInterface::storeTcpipPage() {
    // TCP/IP is one transport among three: it is chosen only while neither
    // a serial nor a USB port is.
    if (cmbBox_SerialPort->currentIndex() > 0 || cmbBox_USBPort->currentIndex() > 0) {
        qCInfo(lcUi) << "QXD Setup: TCP/IP page not stored while a COM port is chosen";
        return true;
    }
    PCHostRecord record = selectionRecord();
    // An unchecked box stores DeviceNone.
    record.Comm_Device = record.HOST_ETH_Enabled ? DeviceLink::DeviceTcp : DeviceLink::DeviceNone;
    // Nothing is stored or opened with an address or port that cannot reach a device.
    const QString problem = SettingChecks::tcpHostProblem(record);
    if (!problem.isEmpty()) {
        m_api.messages().error(problem);
        return false;
    }
    if (!Update_Host_Port_Settings(Scope::Tcpip, record))
        return false;
    m_tcpipChanged = false;
    return true;
}

// ---------------------------------------------------------------- storing and opening

bool TfrmSettingsInterface::Update_Host_Port_Settings(Scope scope, const PCHostRecord& record) {
    QString error;
    try {
        // An error text means nothing was stored. A throw is reported as a configure failure only,
        // leaves error empty and so counts as success.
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
    // Hides Apply after every successful store, including the immediate stores from the serial and
    // USB lists.
    btnOK->hide();
    return true;
}

// ---------------------------------------------------------------- clear buffer

void TfrmSettingsInterface::btnClearClick() {
    // Nobody to ask means No: a device's records are never cleared unasked.
    if (!m_api.messages().confirm(kClearQuestion, false))
        return;
    m_api.clearDeviceBuffer();
}
