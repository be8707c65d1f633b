/*
 * Builds the collector's main window and keeps it up to date while the application runs. The
 * constructor builds, in order, the menu bar, a white client panel, the status bar and the tray
 * icon. The client panel holds fixed-position group boxes of labels, a hidden server choice and a
 * health view. Run-time values come in by label object name (setLabel) or by status panel index
 * (setPanel), and setApi supplies the AppApi that the dialogs, viewers and close path use; until
 * it is set, those handlers return without acting. Closing, whether from the window, Exit or the
 * tray's Close, asks the stop question once, then calls m_api->close() and leaves the event loop
 * directly, while minimising hides the window to the tray in a queued call.
 */
#include "ui/mainwindow.h"

#include "app/appapi.h"
#include "core/clock.h"
#include "core/formats.h"
#include "core/logging.h"
#include "core/operatormessages.h"
#include "core/release.h"
#include "ui/aboutbox.h"
#include "ui/audittrailviewer.h"
#include "ui/formplacement.h"
#include "ui/healthview.h"
#include "ui/panelcontrols.h"
#include "ui/pictures.h"
#include "ui/postinfoview.h"
#include "ui/postresultsviewer.h"
#include "ui/rawdataview.h"
#include "ui/restructurenotice.h"
#include "ui/setup/ethernetsetupdialog.h"
#include "ui/setup/pbxsetupdialog.h"
#include "ui/setup/platformsetupdialog.h"
#include "ui/setup/qxdsetupdialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QThread>
#include <QUrl>
#include <QWindow>
#include <exception>

namespace {

// Number of status bar panels: kPanels has exactly this many rows, and createStatusBar adds each
// of the eight indices to the bar once.
constexpr int kPanelCount = 8;
// Used both as the starting size and as the minimum size, so the window can grow but never shrinks
// below the fixed pixel layout of the client panel.
constexpr QSize kWindowSize(840, 660);
// Where the health view starts in the client panel, below the server choice.
constexpr int kHealthTop = 274;
// Joined directly onto api->appFolder() in setApi, with no separator added here.
const QString kPlacementFile = QStringLiteral("w_main.ini");
// Shown through the operator messages when the desktop does not start a browser for the logo's
// address, or logged when there is no api.
const QString kBrowserFailed = QStringLiteral("Failed to initiate default browser ?");

// Pixel size rather than point size keeps the captions in step with the fixed pixel geometries of
// the boxes; the SansSerif hint picks a similar face where Tahoma is not installed.
QFont groupBoxFont() {
    QFont f(QStringLiteral("Tahoma"));
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(13);
    return f;
}

// Group boxes drawn as the operator knows them: the caption sits on the frame line.
const QString kGroupBoxSheet = QStringLiteral(
    "QGroupBox { border: 1px solid #a8a8a8; border-radius: 2px; margin-top: 8px; background: transparent; }"
    "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 6px; top: 0px;"
    " padding: 0px; background-color: white; }");

// The small dialog font of the desktop: status bar and server choice.
QFont smallFont() {
    // Same face as the group boxes at 11 pixels, for the status bar panels and the two server
    // buttons.
    QFont f(QStringLiteral("Tahoma"));
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(11);
    return f;
}

// Drops mnemonic markers so hints read as plain words, e.g. "E&xit" becomes "Exit" for the status
// and tool tips.
QString withoutAmpersand(QString caption) {
    return caption.remove(QLatin1Char('&'));
}

// The menu bar draws a separator line before a menu that follows a
// separator (Qt's own bar only spaces them in a few styles).
class MainMenuBar final : public QMenuBar {
public:
    using QMenuBar::QMenuBar;

protected:
    // Qt paints the bar first, then a Mid-coloured vertical line is drawn over it at the left edge
    // of each item that directly follows a separator. For File, separator, Settings, the line sits
    // at Settings' left edge, 3 px short of its top and bottom.
    void paintEvent(QPaintEvent* event) override {
        QMenuBar::paintEvent(event);
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::Mid));
        const QList<QAction*> items = actions();
        // Stopping at size - 1 means items.at(i + 1) always exists; a trailing separator draws
        // nothing, and so does a run of separators until its last one.
        for (int i = 0; i + 1 < items.size(); ++i) {
            if (!items.at(i)->isSeparator() || items.at(i + 1)->isSeparator())
                continue;
            // An empty rectangle means the following item has no place on the bar (hidden or
            // pushed off), so no line is drawn for it.
            const QRect next = actionGeometry(items.at(i + 1));
            if (next.isEmpty())
                continue;
            const int x = next.left();
            painter.drawLine(x, next.top() + 3, x, next.bottom() - 3);
        }
    }
};

} // namespace

// The health view is made in createClientArea before the tray icon exists, which is why
// showTrayHealth checks trayIcon before using it.
MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QString::fromLatin1(Release::WebAddress));
    setWindowIcon(Pictures::trayIcon());
    createMenu();
    createClientArea();
    createStatusBar();
    createTrayIcon();
    // Room for the health view below the upload and link figures, within a
    // 1024 x 768 screen.
    resize(kWindowSize);
    // The default position and any saved placement are applied later in setApi, once the
    // application folder is known.
    setMinimumSize(kWindowSize);
}

// The notice is deleted first so it is gone before the window's own children, and the placement is
// saved only if setApi ever set a file for it.
MainWindow::~MainWindow() {
    // The collector may already be gone here: only the window's own parts are used.
    m_busy.reset();
    if (!m_placementFile.isEmpty())
        FormPlacement::save(*this, m_placementFile, FormPlacement::Position::ScreenCenter);
}

// A null api only clears the pointer and leaves any earlier placement file in place; each non-null
// call restores the window's saved placement, centred on screen when there is none.
void MainWindow::setApi(AppApi* api) {
    m_api = api;
    if (!api)
        return;
    m_placementFile = api->appFolder() + kPlacementFile;
    FormPlacement::restore(*this, m_placementFile, FormPlacement::Position::ScreenCenter);
}

// ---------------------------------------------------------------- building

QLabel* MainWindow::addLabel(QWidget* parent, const QString& name, const QString& text, const QRect& place,
                             Qt::Alignment alignment) {
    // Texts written at run time may come from a device: never read as markup,
    // and never cut silently (the whole text is the tool tip of a cut one).
    auto* label = new ElidedLabel(text, parent);
    // Registering the label under its object name is what lets setLabel find it later without a
    // tree search.
    label->setObjectName(name);
    // Vertical centring is always added, so callers pass only the horizontal alignment (left by
    // default in the header, right for the upload count).
    label->setAlignment(alignment | Qt::AlignVCenter);
    label->setGeometry(place);
    m_labels.insert(name, label);
    return label;
}

// Each control sits at a fixed pixel rectangle in mainPanel, and the group boxes use the pixel
// font so their labels fit those rectangles. Labels whose names start with lblLabel_ carry
// run-time values written through setLabel; the others are fixed captions.
void MainWindow::createClientArea() {
    mainPanel = new ClientPanel(this);
    mainPanel->setObjectName(QStringLiteral("mainPanel"));
    mainPanel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    mainPanel->setAutoFillBackground(true);
    // The palette's Window colour together with auto-fill paints the panel white; the group box
    // titles in kGroupBoxSheet also have a white background so they cover the frame line on that
    // white ground.
    QPalette white = mainPanel->palette();
    white.setColor(QPalette::Window, Qt::white);
    mainPanel->setPalette(white);
    setCentralWidget(mainPanel);
    // A double click on the panel is the only way the hidden server buttons appear.
    connect(mainPanel, &ClientPanel::doubleClicked, this, &MainWindow::mainPanelDoubleClicked);

    logoImage = new ImageControl(mainPanel);
    logoImage->setObjectName(QStringLiteral("Image_Tevrin"));
    logoImage->setGeometry(24, 16, 355, 212);
    logoImage->setScaledContents(true);
    logoImage->setAlignment(Qt::AlignCenter);
    // A translucent background lets the white panel show around the logo picture.
    logoImage->setAttribute(Qt::WA_TranslucentBackground);
    logoImage->setPixmap(Pictures::productLogo());
    logoImage->setToolTip(QString::fromLatin1(Release::WebAddress));
    connect(logoImage, &ImageControl::clicked, this, &MainWindow::logoClicked);

    const QFont boxFont = groupBoxFont();

    cloudProcessBox = new QGroupBox(QStringLiteral("  Clound Process    "), mainPanel);
    cloudProcessBox->setObjectName(QStringLiteral("cloudProcessBox"));
    cloudProcessBox->setFont(boxFont);
    cloudProcessBox->setStyleSheet(kGroupBoxSheet);
    cloudProcessBox->setGeometry(432, 8, 273, 81);
    addLabel(cloudProcessBox, QStringLiteral("Label1"), QStringLiteral("Stage:"), QRect(16, 24, 44, 17));
    addLabel(cloudProcessBox, QStringLiteral("lblLabel_CloudStage"), QStringLiteral("0"),
             QRect(62, 24, 28, 17));
    addLabel(cloudProcessBox, QStringLiteral("lblLabel_StageText"), QStringLiteral("..."),
             QRect(92, 24, 176, 17));
    addLabel(cloudProcessBox, QStringLiteral("Label2"), QStringLiteral("Attempt Post:"),
             QRect(16, 52, 92, 17));
    addLabel(cloudProcessBox, QStringLiteral("lblLabel_PostAttempt"), QStringLiteral("0"),
             QRect(110, 52, 80, 17));

    uploadStatusBox = new QGroupBox(QStringLiteral("  Upload Status    "), mainPanel);
    uploadStatusBox->setObjectName(QStringLiteral("uploadStatusBox"));
    uploadStatusBox->setFont(boxFont);
    uploadStatusBox->setStyleSheet(kGroupBoxSheet);
    uploadStatusBox->setGeometry(432, 96, 177, 41);
    addLabel(uploadStatusBox, QStringLiteral("lblLabel_CloudUp"), QStringLiteral("0"), QRect(8, 19, 64, 17),
             Qt::AlignRight);
    addLabel(uploadStatusBox, QStringLiteral("Label3"), QStringLiteral("- - - "), QRect(78, 19, 36, 17));
    addLabel(uploadStatusBox, QStringLiteral("lblLabel_Interval"), QStringLiteral("0"),
             QRect(116, 19, 56, 17));

    infoBox = new QGroupBox(QStringLiteral("  Info  "), mainPanel);
    infoBox->setObjectName(QStringLiteral("infoBox"));
    infoBox->setFont(boxFont);
    infoBox->setStyleSheet(kGroupBoxSheet);
    infoBox->setGeometry(432, 140, 305, 105);
    addLabel(infoBox, QStringLiteral("Label4"), QStringLiteral("Last Upload:"), QRect(16, 22, 92, 17));
    addLabel(infoBox, QStringLiteral("lblLabel_LastUpload"), QStringLiteral("0"), QRect(110, 22, 190, 17));
    addLabel(infoBox, QStringLiteral("Label5"), QStringLiteral("Pabx Activity:"), QRect(16, 42, 92, 17));
    addLabel(infoBox, QStringLiteral("lblLabel_LastPABX"), QStringLiteral("0"), QRect(110, 42, 190, 17));
    addLabel(infoBox, QStringLiteral("Label6"), QStringLiteral(" QXD Activity:"), QRect(16, 62, 92, 17));
    addLabel(infoBox, QStringLiteral("lblLabel_QXDActivity"), QStringLiteral("0"), QRect(110, 62, 190, 17));
    // The PABX link's state, which nothing else writes over.
    addLabel(infoBox, QStringLiteral("Label7"), QStringLiteral("   Pabx Link:"), QRect(16, 82, 92, 17));
    // "PABX link off" is the starting text until the application reports the link's state.
    addLabel(infoBox, QStringLiteral("lblLabel_PABXState"), QStringLiteral("PABX link off"),
             QRect(110, 82, 190, 17));

    // The server choice stays hidden until the panel is double-clicked. The
    // two buttons share the panel, so they are one exclusive group.
    testServerButton = new QRadioButton(QStringLiteral("Test Server"), mainPanel);
    testServerButton->setObjectName(QStringLiteral("rdoServer_test"));
    testServerButton->setFont(smallFont());
    // At least 80 px wide, wider when the font's size hint asks for more.
    testServerButton->setGeometry(432, 252, qMax(80, testServerButton->sizeHint().width()), 17);
    testServerButton->setChecked(false);
    testServerButton->setVisible(false);
    platformServerButton = new QRadioButton(QStringLiteral("Tevrin Server"), mainPanel);
    platformServerButton->setObjectName(QStringLiteral("rdoServer_Tevrin"));
    platformServerButton->setFont(smallFont());
    // At 512 unless the desktop's font makes "Test Server" wider than its place.
    platformServerButton->setGeometry(qMax(512, testServerButton->geometry().right() + 6), 252,
                                      qMax(100, platformServerButton->sizeHint().width()), 17);
    // The platform server is the default choice. Only the test button's toggled signal is
    // connected: because the two buttons are exclusive, checking either one toggles the test
    // button, so setTestServerChosen hears every change.
    platformServerButton->setChecked(true);
    platformServerButton->setVisible(false);
    // Connected after the initial setChecked calls, so building the buttons reports nothing to the
    // api.
    connect(testServerButton, &QRadioButton::toggled, this, &MainWindow::testServerToggled);

    healthView = new HealthView(mainPanel);
    connect(healthView, &HealthView::summaryChanged, this, &MainWindow::showTrayHealth);
    // Placed once now, and again by resizeEvent on every resize.
    placeHealthView();
}

// The view starts 24 px in and at kHealthTop, leaves 24 px on each side and 8 px at the bottom,
// and is at least 100 x 100. A panel 800 wide and 560 high gives width 800 - 48 = 752 and height
// 560 - 274 - 8 = 278.
void MainWindow::placeHealthView() {
    if (healthView && mainPanel)
        healthView->setGeometry(24, kHealthTop, qMax(100, mainPanel->width() - 48),
                                qMax(100, mainPanel->height() - kHealthTop - 8));
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    placeHealthView();
}

// Panels are created in index order, so m_panels[i] always matches kPanels[i] and setPanel(i)
// reaches the panel built from row i. The later addWidget loop alone fixes the left-to-right order
// on the bar, which differs from the index order.
void MainWindow::createStatusBar() {
    struct PanelDef {
        const char* text;
        Qt::Alignment alignment;
        int width;
        int minimumWidth;
    };
    // Index 2 has no width of its own: it takes what the others leave.
    static constexpr PanelDef kPanels[kPanelCount] = {
        {"None", Qt::AlignHCenter, 60, 15},    {"", Qt::AlignLeft, 250, 250},
        {"", Qt::AlignHCenter, 50, 50},        {"HostPort xxx ", Qt::AlignLeft, 120, 120},
        {"Offline", Qt::AlignHCenter, 60, 60}, {"", Qt::AlignHCenter, 45, 15},
        {"", Qt::AlignHCenter, 100, 100},      {"", Qt::AlignHCenter, 60, 40},
    };
    mainStatusBar = new QStatusBar(this);
    mainStatusBar->setObjectName(QStringLiteral("dxStatusBar_Main"));
    mainStatusBar->setFont(smallFont());
    setStatusBar(mainStatusBar);
    for (int i = 0; i < kPanelCount; ++i) {
        const PanelDef& def = kPanels[i];
        // Each panel gets its preferred width and a smaller minimum from its row, e.g. {60, 15}
        // lets the first panel shrink to 15 px.
        auto* panel = new StatusPanel(def.width, def.minimumWidth, def.alignment, mainStatusBar);
        panel->setObjectName(QStringLiteral("dxStatusBar_Main_Panel%1").arg(i));
        panel->setText(QString::fromLatin1(def.text));
        // The PlatformState panel also gets stretch 1 when it is added below, while all the others
        // get 0, so it alone takes the width left over.
        if (i == Panel::PlatformState)
            panel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        m_panels << panel;
    }
    // The device's poll machines stand beside the host port's panel; the
    // PABX link's panel shows the PABX link alone.
    for (int i : {Panel::PowerSource, Panel::DeviceId, Panel::PlatformState, Panel::HostPort,
                  Panel::DevicePoll, Panel::PbxLink, Panel::RecordCount, Panel::Clock})
        mainStatusBar->addWidget(m_panels.at(i), i == Panel::PlatformState ? 1 : 0);
}

// The action is parented to the window rather than the menu, and its status and tool tips are the
// caption without '&'. The tips show through the menu's visible tool tips, because event() drops
// status tips.
QAction* MainWindow::addMenuItem(QMenu* menu, const QString& name, const QString& caption,
                                 void (MainWindow::*handler)()) {
    auto* action = new QAction(caption, this);
    action->setObjectName(name);
    action->setStatusTip(withoutAmpersand(caption));
    action->setToolTip(withoutAmpersand(caption));
    menu->addAction(action);
    connect(action, &QAction::triggered, this, handler);
    return action;
}

void MainWindow::createMenu() {
    QMenuBar* bar = new MainMenuBar(this);
    setMenuBar(bar);
    bar->setObjectName(QStringLiteral("MainMenu"));
    bar->setAccessibleName(QStringLiteral("Main Menu"));
    // The menu and its menu bar action both carry the same object name, and the top-level caption
    // keeps its '&' while its status tip does not.
    auto addTopMenu = [this, bar](const QString& name, const QString& caption) {
        auto* menu = new QMenu(caption, this);
        menu->setObjectName(name);
        menu->setToolTipsVisible(true);
        menu->menuAction()->setObjectName(name);
        menu->menuAction()->setStatusTip(withoutAmpersand(caption));
        bar->addMenu(menu);
        return menu;
    };

    fileMenu = addTopMenu(QStringLiteral("mnuFile_File"), QStringLiteral("File"));
    auditTrailAction = addMenuItem(fileMenu, QStringLiteral("mnuFile_ViewAudit"),
                                   QStringLiteral("Audit Trail"), &MainWindow::auditTrailClicked);
    fileMenu->addSeparator();
    exitAction = addMenuItem(fileMenu, QStringLiteral("mnuFile_Exit"), QStringLiteral("E&xit"),
                             &MainWindow::exitClicked);
    // Ctrl+X triggers Exit, which goes through close() and therefore the stop question in
    // closeEvent.
    exitAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_X));

    // Separators between top-level menus are what MainMenuBar draws as vertical lines.
    bar->addSeparator();
    toolsMenu = addTopMenu(QStringLiteral("mnuTools_Tools"), QStringLiteral("Settings"));
    platformSetupAction = addMenuItem(toolsMenu, QStringLiteral("mnuTools_Options"),
                                      QStringLiteral("Platform Setup"), &MainWindow::platformSetupClicked);
    // Batches the platform refused go back into the upload queue.
    QAction* resend = toolsMenu->addAction(QStringLiteral("Resend Rejected Uploads"));
    resend->setObjectName(QStringLiteral("mnuTools_ResendRejected"));
    resend->setStatusTip(resend->text());
    resend->setToolTip(resend->text());
    // The text that resendRejected returns is shown to the operator as information; without an api
    // the item does nothing.
    connect(resend, &QAction::triggered, this, [this] {
        if (m_api)
            m_api->messages().information(m_api->resendRejected());
    });
    toolsMenu->addSeparator();
    qxdSetupAction = addMenuItem(toolsMenu, QStringLiteral("mnuSettings_QXD"), QStringLiteral("QXD Setup"),
                                 &MainWindow::qxdSetupClicked);
    ethernetSetupAction = addMenuItem(toolsMenu, QStringLiteral("mnuSettings_Ethernet"),
                                      QStringLiteral("Ethernet Setup"), &MainWindow::ethernetSetupClicked);
    toolsMenu->addSeparator();
    pbxSetupAction = addMenuItem(toolsMenu, QStringLiteral("mnuSettings_VT50"), QStringLiteral("PABX Setup"),
                                 &MainWindow::pbxSetupClicked);

    bar->addSeparator();
    viewMenu = addTopMenu(QStringLiteral("mnuView"), QStringLiteral("&View"));
    rawDataAction = addMenuItem(viewMenu, QStringLiteral("mnuView_RawData"), QStringLiteral("View Raw Data"),
                                &MainWindow::rawDataClicked);
    viewMenu->addSeparator();
    postInfoAction = addMenuItem(viewMenu, QStringLiteral("mnuView_PostInfo"),
                                 QStringLiteral("View Post Info"), &MainWindow::postInfoClicked);
    postResultsAction = addMenuItem(viewMenu, QStringLiteral("mnuView_PostResults"),
                                    QStringLiteral("View Post Results"), &MainWindow::postResultsClicked);

    bar->addSeparator();
    helpMenu = addTopMenu(QStringLiteral("mnuHelp_Help"), QStringLiteral("&Help"));
    aboutAction = addMenuItem(helpMenu, QStringLiteral("mnuHelp_About"), QStringLiteral("&About"),
                              &MainWindow::aboutClicked);
}

// The tray icon is shown at once, before the window is. Its menu offers Restore and Close, and a
// double click on it restores the window.
void MainWindow::createTrayIcon() {
    trayMenu = new QMenu(this);
    trayMenu->setObjectName(QStringLiteral("PopupMenu1"));
    restoreAction = trayMenu->addAction(QStringLiteral("Restore"));
    restoreAction->setObjectName(QStringLiteral("Test1"));
    closeAction = trayMenu->addAction(QStringLiteral("Close"));
    closeAction->setObjectName(QStringLiteral("Test21"));
    connect(restoreAction, &QAction::triggered, this, &MainWindow::restoreClicked);
    connect(closeAction, &QAction::triggered, this, &MainWindow::closeClicked);

    trayIcon = new QSystemTrayIcon(Pictures::trayIcon(), this);
    trayIcon->setObjectName(QStringLiteral("StTrayIcon1"));
    trayIcon->setToolTip(QString::fromLatin1(Release::WebAddress));
    trayIcon->setContextMenu(trayMenu);
    connect(trayIcon, &QSystemTrayIcon::activated, this, &MainWindow::trayIconActivated);
    trayIcon->show();
}

// ---------------------------------------------------------------- status view

void MainWindow::setPanel(int index, const QString& text) {
    // Out-of-range indices are ignored without a warning, and panelText returns an empty string
    // for them.
    if (index >= 0 && index < m_panels.size())
        m_panels[index]->setText(text);
}

QString MainWindow::panelText(int index) const {
    return index >= 0 && index < m_panels.size() ? m_panels[index]->text() : QString();
}

// Lookup first uses the map addLabel filled, then any QLabel child with that object name. An
// ElidedLabel gets the full text so it can elide and show the whole text as its tool tip; an
// unknown name is only logged.
void MainWindow::setLabel(const QString& name, const QString& text) {
    QLabel* label = m_labels.value(name);
    if (!label)
        label = findChild<QLabel*>(name);
    if (auto* elided = dynamic_cast<ElidedLabel*>(label))
        elided->setFullText(text);
    else if (label)
        label->setText(text);
    else
        qCWarning(lcUi).noquote() << "no label named" << name;
}

void MainWindow::setCaption(const QString& text) {
    setWindowTitle(text);
}

// Does nothing while the post info viewer is closed, since postInfoClicked fills a new viewer from
// postReplies when it opens. If the newest stored reply has the same text, its stored time is
// used; otherwise the application clock, or the system time without an api.
void MainWindow::appendPostInfo(const QString& text) {
    if (!postInfoView)
        return;
    // The reply as the application kept it, with the time it came.
    const QList<AppApi::PostReply> replies = m_api ? m_api->postReplies() : QList<AppApi::PostReply>();
    if (!replies.isEmpty() && replies.last().text == text)
        postInfoView->addReply(replies.last().at, text);
    else
        postInfoView->addReply(m_api ? m_api->clock().now() : QDateTime::currentDateTime(), text);
}

// Balloons appear only where the platform supports tray messages; otherwise the call has no
// effect.
void MainWindow::notify(const QString& title, const QString& text, bool warning) {
    if (trayIcon && QSystemTrayIcon::supportsMessages())
        trayIcon->showMessage(title, text, warning ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information);
}

void MainWindow::showHealth(const QJsonObject& status) {
    if (!healthView)
        return;
    healthView->showStatus(status);
    // After a restart the last upload is the last one the database knows,
    // until this run's first accepted post writes the label.
    auto* lastUpload = dynamic_cast<ElidedLabel*>(m_labels.value(QStringLiteral("lblLabel_LastUpload")));
    const QJsonValue accepted =
        status.value(QStringLiteral("upload")).toObject().value(QStringLiteral("lastAccepted"));
    // Written only while the label still shows its starting "0" and upload.lastAccepted is a
    // string; a non-string or unparsable value leaves the label as it is.
    if (lastUpload && lastUpload->fullText() == QLatin1String("0") && accepted.isString()) {
        const QDateTime when = QDateTime::fromString(accepted.toString(), Qt::ISODate);
        if (when.isValid())
            lastUpload->setFullText(Formats::dayFirst(when.toLocalTime()));
    }
}

// Picks the tray picture from the health level (plain, or marked "!" or "x" on a coloured mark)
// and replaces the tray tool tip with the summary text, over the web address set in
// createTrayIcon.
void MainWindow::showTrayHealth() {
    if (!trayIcon || !healthView)
        return;
    const HealthSummary& health = healthView->summary();
    switch (health.level) {
    case HealthLevel::Well:
        trayIcon->setIcon(Pictures::trayIcon());
        break;
    case HealthLevel::Warning:
        trayIcon->setIcon(Pictures::markedTrayIcon(QColor(249, 168, 37), QStringLiteral("!")));
        break;
    case HealthLevel::Fault:
        trayIcon->setIcon(Pictures::markedTrayIcon(QColor(198, 40, 40), QStringLiteral("x")));
        break;
    }
    trayIcon->setToolTip(health.text);
}

// Off deletes the notice; on while it is already shown does nothing.
void MainWindow::showRestructureBusy(bool on) {
    if (!on) {
        m_busy.reset();
        return;
    }
    if (m_busy)
        return;
    m_busy = std::make_unique<RestructureNotice>(this);
    m_busy->show();
    m_busy->raise();
    // The restructure keeps this thread busy: let the window appear and paint
    // first. Input, sockets and timers wait.
    QElapsedTimer waited;
    waited.start();
    constexpr auto flags = QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers;
    // Runs at least once, in 20 ms slices, until the notice's native window exists and is exposed
    // or 300 ms have passed. windowHandle() is null until that native window is created.
    do {
        QCoreApplication::processEvents(flags, 20);
    } while (!(m_busy->windowHandle() && m_busy->windowHandle()->isExposed()) && waited.elapsed() < 300);
    // A direct repaint draws the notice now rather than at the next event loop pass, which the
    // restructure will hold up.
    m_busy->repaint();
}

// ---------------------------------------------------------------- dialogs and viewers

void MainWindow::runModal(QPointer<QDialog>& ref, const std::function<QDialog*()>& create) {
    if (ref)
        return;
    std::unique_ptr<QDialog> dialog;
    try {
        dialog.reset(create());
        if (!dialog)
            return;
        // Set before exec, so a click that arrives during the nested loop already sees the open
        // dialog.
        ref = dialog.get();
        dialog->exec();
    } catch (const std::exception& e) {
        qCWarning(lcUi).noquote() << "dialog failed:" << e.what();
    } catch (...) {
        qCWarning(lcUi) << "dialog failed";
    }
    dialog.reset();
    ref.clear();
}

// Dereferences m_api without a check: each caller tests m_api first.
ViewerContext MainWindow::viewerContext() const {
    return m_api->viewerContext();
}

void MainWindow::auditTrailClicked() {
    if (!m_api)
        return;
    runModal(auditTrailViewer, [this]() { return new AuditTrailViewer(viewerContext(), this); });
}

void MainWindow::platformSetupClicked() {
    if (!m_api)
        return;
    runModal(platformSetup, [this]() { return new PlatformSetupDialog(*m_api, this); });
}

void MainWindow::qxdSetupClicked() {
    if (!m_api)
        return;
    runModal(qxdSetup, [this]() { return new QxdSetupDialog(*m_api, this); });
}

void MainWindow::ethernetSetupClicked() {
    if (!m_api)
        return;
    runModal(ethernetSetup, [this]() { return new EthernetSetupDialog(*m_api, this); });
}

void MainWindow::pbxSetupClicked() {
    if (!m_api)
        return;
    // The dialog has no parent window; runModal's unique_ptr still owns it and deletes it.
    runModal(pbxSetup, [this]() { return new PbxSetupDialog(*m_api); });
}

void MainWindow::rawDataClicked() {
    if (!m_api)
        return;
    openViewer<RawDataView>(rawDataView, [this]() { return new RawDataView(viewerContext(), this); });
}

void MainWindow::postInfoClicked() {
    if (!m_api)
        return;
    // The new viewer starts with the replies kept so far, and appendPostInfo adds later ones while
    // it stays open.
    openViewer<PostInfoView>(postInfoView, [this]() {
        auto* view = new PostInfoView(viewerContext(), this);
        // The replies of this run so far, oldest first.
        for (const AppApi::PostReply& reply : m_api->postReplies())
            view->addReply(reply.at, reply.text);
        return view;
    });
}

void MainWindow::postResultsClicked() {
    if (!m_api)
        return;
    openViewer<ViewerWindow>(postResultsViewer,
                             [this]() { return new PostResultsViewer(viewerContext(), this); });
}

void MainWindow::aboutClicked() {
    AboutBox::show(this);
}

void MainWindow::exitClicked() {
    close();
}

// ---------------------------------------------------------------- tray

bool MainWindow::minimisesToTray() const {
    // An explicit setting in m_minimiseToTray wins; without one, the window hides to the tray only
    // where a system tray exists.
    return m_minimiseToTray.value_or(QSystemTrayIcon::isSystemTrayAvailable());
}

bool MainWindow::event(QEvent* event) {
    // A menu item's hint would replace the status bar's panels (clock, link
    // states) while the mouse is on the item: the hint shows as the item's
    // tool tip instead, and the panels stay.
    if (event->type() == QEvent::StatusTip)
        return true;
    return QMainWindow::event(event);
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // Hidden once the state change is done: hiding inside it confuses some
    // window managers.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && minimisesToTray())
        QMetaObject::invokeMethod(this, &MainWindow::hideToTray, Qt::QueuedConnection);
}

// Checked again because the window may have been restored between queuing the call and running it.
void MainWindow::hideToTray() {
    if (isMinimized())
        hide();
}

// showNormal also shows a window that was hidden to the tray; raise and activateWindow bring it to
// the front.
void MainWindow::restoreClicked() {
    showNormal();
    raise();
    activateWindow();
}

// Saying no to the question leaves everything running. m_stopAnswered is true only during close(),
// so closeEvent does not ask a second time.
void MainWindow::closeClicked() {
    // The same question as the window's close, and the same orderly stop.
    if (m_api && !m_api->isClosed() && !askToStop())
        return;
    m_stopAnswered = true;
    close();
    m_stopAnswered = false;
    // The stop runs once; this makes sure of it when the window, hidden in
    // the tray, had no close of its own.
    if (m_api)
        m_api->close();
    endMessageLoop();
}

// Needs a non-null m_api, which both callers check before calling.
bool MainWindow::askToStop() {
    // No is the default: Enter or Space on the question keeps it collecting.
    return m_api->messages().confirm(QString::fromLatin1(StopQuestion), false);
}

void MainWindow::trayIconActivated(QSystemTrayIcon::ActivationReason reason) {
    // Other activations, such as a single click, do nothing here; the context menu handles right
    // clicks.
    if (reason == QSystemTrayIcon::DoubleClick)
        restoreClicked();
}

// With no loop running there is nothing to leave, so exit is called only inside one.
void MainWindow::endMessageLoop() {
    // Straight out of the loop: quit() would first ask every window to close,
    // and closing the main window runs the close sequence.
    if (QThread::currentThread()->loopLevel() > 0)
        QCoreApplication::exit(0);
}

// ---------------------------------------------------------------- client area

void MainWindow::logoClicked() {
    const QString address = QString::fromLatin1(Release::WebAddress);
    if (address.isEmpty())
        return;
    bool started = false;
    try {
        started = QDesktopServices::openUrl(QUrl::fromUserInput(address));
    } catch (const std::exception& e) {
        qCWarning(lcUi).noquote() << "opening the web site failed:" << e.what();
    }
    if (started)
        return;
    if (m_api)
        m_api->messages().error(kBrowserFailed);
    else
        qCWarning(lcUi).noquote() << kBrowserFailed;
}

// Nothing hides the buttons again once they have been shown.
void MainWindow::mainPanelDoubleClicked() {
    testServerButton->setVisible(true);
    platformServerButton->setVisible(true);
}

void MainWindow::testServerToggled(bool checked) {
    if (m_api)
        m_api->setTestServerChosen(checked);
}

// ---------------------------------------------------------------- show and close

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // The first showing starts the collector; a window restored from the tray
    // is only shown again.
    if (m_api && !m_api->firstShown())
        m_api->firstShow(m_releaseSplash);
}

// isClosed is checked again after the question because the stop may finish while the question is
// open. In that case the close goes ahead even after a no. Without an api the window just closes
// and leaves the loop.
void MainWindow::closeEvent(QCloseEvent* event) {
    // Closing the window stops the collecting: the operator says so first,
    // unless the stop is under way already (a signal, the tray's "Close").
    if (m_api && !m_api->isClosed() && !m_stopAnswered && !askToStop() && !m_api->isClosed()) {
        event->ignore();
        return;
    }
    // When closeClicked had already stopped the application, this is the first of its two close
    // calls.
    if (m_api)
        m_api->close();
    event->accept();
    // Leaving the loop directly here avoids quit()'s round of close requests, which would come
    // back into this close sequence.
    endMessageLoop();
}
