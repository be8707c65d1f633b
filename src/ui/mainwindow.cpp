#include "ui/mainwindow.h"

#include "app/appapi.h"
#include "core/clock.h"
#include "core/formats.h"
#include "core/logging.h"
#include "core/operatormessages.h"
#include "core/release.h"
#include "ui/aboutbox.h"
#include "ui/formplacement.h"
#include "ui/frmaudittrail.h"
#include "ui/frmpostresults.h"
#include "ui/healthview.h"
#include "ui/panelcontrols.h"
#include "ui/pictures.h"
#include "ui/resultview.h"
#include "ui/setup/frmoptions.h"
#include "ui/setup/frmsettings_hostpbx.h"
#include "ui/setup/frmsettingsinterface.h"
#include "ui/setup/frmsettingslan.h"
#include "ui/underconstruction.h"
#include "ui/viewrawdata.h"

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

constexpr int kPanelCount = 8;
constexpr QSize kWindowSize(840, 660);
// Where the health view starts in the client panel, below the server choice.
constexpr int kHealthTop = 274;
const QString kPlacementFile = QStringLiteral("w_main.ini");
const QString kBrowserFailed = QStringLiteral("Failed to initiate default browser ?");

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
    QFont f(QStringLiteral("Tahoma"));
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(11);
    return f;
}

QString withoutAmpersand(QString caption) {
    return caption.remove(QLatin1Char('&'));
}

// The menu bar draws a separator line before a menu that follows a
// separator (Qt's own bar only spaces them in a few styles).
class MainMenuBar final : public QMenuBar {
public:
    using QMenuBar::QMenuBar;

protected:
    void paintEvent(QPaintEvent* event) override {
        QMenuBar::paintEvent(event);
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::Mid));
        const QList<QAction*> items = actions();
        for (int i = 0; i + 1 < items.size(); ++i) {
            if (!items.at(i)->isSeparator() || items.at(i + 1)->isSeparator())
                continue;
            const QRect next = actionGeometry(items.at(i + 1));
            if (next.isEmpty())
                continue;
            const int x = next.left();
            painter.drawLine(x, next.top() + 3, x, next.bottom() - 3);
        }
    }
};

} // namespace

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
    setMinimumSize(kWindowSize);
}

MainWindow::~MainWindow() {
    // The collector may already be gone here: only the window's own parts are used.
    m_busy.reset();
    if (!m_placementFile.isEmpty())
        FormPlacement::save(*this, m_placementFile, FormPlacement::Position::ScreenCenter);
}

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
    label->setObjectName(name);
    label->setAlignment(alignment | Qt::AlignVCenter);
    label->setGeometry(place);
    m_labels.insert(name, label);
    return label;
}

void MainWindow::createClientArea() {
    mainPanel = new ClientPanel(this);
    mainPanel->setObjectName(QStringLiteral("mainPanel"));
    mainPanel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    mainPanel->setAutoFillBackground(true);
    QPalette white = mainPanel->palette();
    white.setColor(QPalette::Window, Qt::white);
    mainPanel->setPalette(white);
    setCentralWidget(mainPanel);
    connect(mainPanel, &ClientPanel::doubleClicked, this, &MainWindow::mainPanelDblClick);

    Image_Tevrin = new ImageControl(mainPanel);
    Image_Tevrin->setObjectName(QStringLiteral("Image_Tevrin"));
    Image_Tevrin->setGeometry(24, 16, 355, 212);
    Image_Tevrin->setScaledContents(true);
    Image_Tevrin->setAlignment(Qt::AlignCenter);
    Image_Tevrin->setAttribute(Qt::WA_TranslucentBackground);
    Image_Tevrin->setPixmap(Pictures::productLogo());
    Image_Tevrin->setToolTip(QString::fromLatin1(Release::WebAddress));
    connect(Image_Tevrin, &ImageControl::clicked, this, &MainWindow::Image_TevrinClick);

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
    addLabel(infoBox, QStringLiteral("lblLabel_PABXState"), QStringLiteral("PABX link off"),
             QRect(110, 82, 190, 17));

    // The server choice stays hidden until the panel is double-clicked. The
    // two buttons share the panel, so they are one exclusive group.
    rdoServer_test = new QRadioButton(QStringLiteral("Test Server"), mainPanel);
    rdoServer_test->setObjectName(QStringLiteral("rdoServer_test"));
    rdoServer_test->setFont(smallFont());
    rdoServer_test->setGeometry(432, 252, qMax(80, rdoServer_test->sizeHint().width()), 17);
    rdoServer_test->setChecked(false);
    rdoServer_test->setVisible(false);
    rdoServer_Tevrin = new QRadioButton(QStringLiteral("Tevrin Server"), mainPanel);
    rdoServer_Tevrin->setObjectName(QStringLiteral("rdoServer_Tevrin"));
    rdoServer_Tevrin->setFont(smallFont());
    // At 512 unless the desktop's font makes "Test Server" wider than its place.
    rdoServer_Tevrin->setGeometry(qMax(512, rdoServer_test->geometry().right() + 6), 252,
                                  qMax(100, rdoServer_Tevrin->sizeHint().width()), 17);
    rdoServer_Tevrin->setChecked(true);
    rdoServer_Tevrin->setVisible(false);
    connect(rdoServer_test, &QRadioButton::toggled, this, &MainWindow::rdoServer_testToggled);

    grpHealth = new HealthView(mainPanel);
    connect(grpHealth, &HealthView::summaryChanged, this, &MainWindow::showTrayHealth);
    placeHealthView();
}

void MainWindow::placeHealthView() {
    if (grpHealth && mainPanel)
        grpHealth->setGeometry(24, kHealthTop, qMax(100, mainPanel->width() - 48),
                               qMax(100, mainPanel->height() - kHealthTop - 8));
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    placeHealthView();
}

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
    dxStatusBar_Main = new QStatusBar(this);
    dxStatusBar_Main->setObjectName(QStringLiteral("dxStatusBar_Main"));
    dxStatusBar_Main->setFont(smallFont());
    setStatusBar(dxStatusBar_Main);
    for (int i = 0; i < kPanelCount; ++i) {
        const PanelDef& def = kPanels[i];
        auto* panel = new StatusPanel(def.width, def.minimumWidth, def.alignment, dxStatusBar_Main);
        panel->setObjectName(QStringLiteral("dxStatusBar_Main_Panel%1").arg(i));
        panel->setText(QString::fromLatin1(def.text));
        if (i == Panel::PlatformState)
            panel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        m_panels << panel;
    }
    // The device's poll machines stand beside the host port's panel; the
    // PABX link's panel shows the PABX link alone.
    for (int i : {Panel::PowerSource, Panel::DeviceId, Panel::PlatformState, Panel::HostPort,
                  Panel::DevicePoll, Panel::PbxLink, Panel::RecordCount, Panel::Clock})
        dxStatusBar_Main->addWidget(m_panels.at(i), i == Panel::PlatformState ? 1 : 0);
}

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
    auto addTopMenu = [this, bar](const QString& name, const QString& caption) {
        auto* menu = new QMenu(caption, this);
        menu->setObjectName(name);
        menu->setToolTipsVisible(true);
        menu->menuAction()->setObjectName(name);
        menu->menuAction()->setStatusTip(withoutAmpersand(caption));
        bar->addMenu(menu);
        return menu;
    };

    mnuFile_File = addTopMenu(QStringLiteral("mnuFile_File"), QStringLiteral("File"));
    mnuFile_ViewAudit = addMenuItem(mnuFile_File, QStringLiteral("mnuFile_ViewAudit"),
                                    QStringLiteral("Audit Trail"), &MainWindow::mnuFile_ViewAuditClick);
    mnuFile_File->addSeparator();
    mnuFile_Exit = addMenuItem(mnuFile_File, QStringLiteral("mnuFile_Exit"), QStringLiteral("E&xit"),
                               &MainWindow::mnuFile_ExitClick);
    mnuFile_Exit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_X));

    bar->addSeparator();
    mnuTools_Tools = addTopMenu(QStringLiteral("mnuTools_Tools"), QStringLiteral("Settings"));
    mnuTools_Options = addMenuItem(mnuTools_Tools, QStringLiteral("mnuTools_Options"),
                                   QStringLiteral("Platform Setup"), &MainWindow::mnuTools_OptionsClick);
    // Batches the platform refused go back into the upload queue.
    QAction* resend = mnuTools_Tools->addAction(QStringLiteral("Resend Rejected Uploads"));
    resend->setObjectName(QStringLiteral("mnuTools_ResendRejected"));
    resend->setStatusTip(resend->text());
    resend->setToolTip(resend->text());
    connect(resend, &QAction::triggered, this, [this] {
        if (m_api)
            m_api->messages().information(m_api->resendRejected());
    });
    mnuTools_Tools->addSeparator();
    mnuSettings_QXD = addMenuItem(mnuTools_Tools, QStringLiteral("mnuSettings_QXD"),
                                  QStringLiteral("QXD Setup"), &MainWindow::mnuSettings_QXDClick);
    mnuSettings_Ethernet =
        addMenuItem(mnuTools_Tools, QStringLiteral("mnuSettings_Ethernet"), QStringLiteral("Ethernet Setup"),
                    &MainWindow::mnuSettings_EthernetClick);
    mnuTools_Tools->addSeparator();
    mnuSettings_VT50 = addMenuItem(mnuTools_Tools, QStringLiteral("mnuSettings_VT50"),
                                   QStringLiteral("PABX Setup"), &MainWindow::mnuSettings_VT50Click);

    bar->addSeparator();
    mnuView = addTopMenu(QStringLiteral("mnuView"), QStringLiteral("&View"));
    mnuView_RawData = addMenuItem(mnuView, QStringLiteral("mnuView_RawData"), QStringLiteral("View Raw Data"),
                                  &MainWindow::mnuView_RawDataClick);
    mnuView->addSeparator();
    mnuView_PostInfo = addMenuItem(mnuView, QStringLiteral("mnuView_PostInfo"),
                                   QStringLiteral("View Post Info"), &MainWindow::mnuView_PostInfoClick);
    mnuView_PostResults =
        addMenuItem(mnuView, QStringLiteral("mnuView_PostResults"), QStringLiteral("View Post Results"),
                    &MainWindow::mnuView_PostResultsClick);

    bar->addSeparator();
    mnuHelp_Help = addTopMenu(QStringLiteral("mnuHelp_Help"), QStringLiteral("&Help"));
    mnuHelp_About = addMenuItem(mnuHelp_Help, QStringLiteral("mnuHelp_About"), QStringLiteral("&About"),
                                &MainWindow::mnuHelp_AboutClick);
}

void MainWindow::createTrayIcon() {
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    Test1 = PopupMenu1->addAction(QStringLiteral("Restore"));
    Test1->setObjectName(QStringLiteral("Test1"));
    Test21 = PopupMenu1->addAction(QStringLiteral("Close"));
    Test21->setObjectName(QStringLiteral("Test21"));
    connect(Test1, &QAction::triggered, this, &MainWindow::Test1Click);
    connect(Test21, &QAction::triggered, this, &MainWindow::Test21Click);

    StTrayIcon1 = new QSystemTrayIcon(Pictures::trayIcon(), this);
    StTrayIcon1->setObjectName(QStringLiteral("StTrayIcon1"));
    StTrayIcon1->setToolTip(QString::fromLatin1(Release::WebAddress));
    StTrayIcon1->setContextMenu(PopupMenu1);
    connect(StTrayIcon1, &QSystemTrayIcon::activated, this, &MainWindow::StTrayIcon1Activated);
    StTrayIcon1->show();
}

// ---------------------------------------------------------------- status view

void MainWindow::setPanel(int index, const QString& text) {
    if (index >= 0 && index < m_panels.size())
        m_panels[index]->setText(text);
}

QString MainWindow::panelText(int index) const {
    return index >= 0 && index < m_panels.size() ? m_panels[index]->text() : QString();
}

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

void MainWindow::appendPostInfo(const QString& text) {
    if (!frmResultView)
        return;
    // The reply as the application kept it, with the time it came.
    const QList<AppApi::PostReply> replies = m_api ? m_api->postReplies() : QList<AppApi::PostReply>();
    if (!replies.isEmpty() && replies.last().text == text)
        frmResultView->addReply(replies.last().at, text);
    else
        frmResultView->addReply(m_api ? m_api->clock().now() : QDateTime::currentDateTime(), text);
}

void MainWindow::notify(const QString& title, const QString& text, bool warning) {
    if (StTrayIcon1 && QSystemTrayIcon::supportsMessages())
        StTrayIcon1->showMessage(title, text,
                                 warning ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information);
}

void MainWindow::showHealth(const QJsonObject& status) {
    if (!grpHealth)
        return;
    grpHealth->showStatus(status);
    // After a restart the last upload is the last one the database knows,
    // until this run's first accepted post writes the label.
    auto* lastUpload = dynamic_cast<ElidedLabel*>(m_labels.value(QStringLiteral("lblLabel_LastUpload")));
    const QJsonValue accepted =
        status.value(QStringLiteral("upload")).toObject().value(QStringLiteral("lastAccepted"));
    if (lastUpload && lastUpload->fullText() == QLatin1String("0") && accepted.isString()) {
        const QDateTime when = QDateTime::fromString(accepted.toString(), Qt::ISODate);
        if (when.isValid())
            lastUpload->setFullText(Formats::dayFirst(when.toLocalTime()));
    }
}

void MainWindow::showTrayHealth() {
    if (!StTrayIcon1 || !grpHealth)
        return;
    const HealthSummary& health = grpHealth->summary();
    switch (health.level) {
    case HealthLevel::Well:
        StTrayIcon1->setIcon(Pictures::trayIcon());
        break;
    case HealthLevel::Warning:
        StTrayIcon1->setIcon(Pictures::markedTrayIcon(QColor(249, 168, 37), QStringLiteral("!")));
        break;
    case HealthLevel::Fault:
        StTrayIcon1->setIcon(Pictures::markedTrayIcon(QColor(198, 40, 40), QStringLiteral("x")));
        break;
    }
    StTrayIcon1->setToolTip(health.text);
}

void MainWindow::showRestructureBusy(bool on) {
    if (!on) {
        m_busy.reset();
        return;
    }
    if (m_busy)
        return;
    m_busy = std::make_unique<TfrmUnderConstruction>(this);
    m_busy->show();
    m_busy->raise();
    // The restructure keeps this thread busy: let the window appear and paint
    // first. Input, sockets and timers wait.
    QElapsedTimer waited;
    waited.start();
    constexpr auto flags = QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers;
    do {
        QCoreApplication::processEvents(flags, 20);
    } while (!(m_busy->windowHandle() && m_busy->windowHandle()->isExposed()) && waited.elapsed() < 300);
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

ViewerContext MainWindow::viewerContext() const {
    return m_api->viewerContext();
}

void MainWindow::mnuFile_ViewAuditClick() {
    if (!m_api)
        return;
    runModal(frmAuditTrail, [this]() { return new TfrmAuditTrail(viewerContext(), this); });
}

void MainWindow::mnuTools_OptionsClick() {
    if (!m_api)
        return;
    runModal(frmOptions, [this]() { return new TfrmOptions(*m_api, this); });
}

void MainWindow::mnuSettings_QXDClick() {
    if (!m_api)
        return;
    runModal(frmSettingsInterface, [this]() { return new TfrmSettingsInterface(*m_api, this); });
}

void MainWindow::mnuSettings_EthernetClick() {
    if (!m_api)
        return;
    runModal(frmSettingsLAN, [this]() { return new TfrmSettingsLAN(*m_api, this); });
}

void MainWindow::mnuSettings_VT50Click() {
    if (!m_api)
        return;
    runModal(frmSettings_HostPBX, [this]() { return new TfrmSettings_HostPBX(*m_api); });
}

void MainWindow::mnuView_RawDataClick() {
    if (!m_api)
        return;
    openViewer<TfrmViewRawData>(frmViewRawData,
                                [this]() { return new TfrmViewRawData(viewerContext(), this); });
}

void MainWindow::mnuView_PostInfoClick() {
    if (!m_api)
        return;
    openViewer<TfrmResultView>(frmResultView, [this]() {
        auto* view = new TfrmResultView(viewerContext(), this);
        // The replies of this run so far, oldest first.
        for (const AppApi::PostReply& reply : m_api->postReplies())
            view->addReply(reply.at, reply.text);
        return view;
    });
}

void MainWindow::mnuView_PostResultsClick() {
    if (!m_api)
        return;
    openViewer<ViewerWindow>(frmPostResults, [this]() { return new TfrmPostResults(viewerContext(), this); });
}

void MainWindow::mnuHelp_AboutClick() {
    AboutBox::show(this);
}

void MainWindow::mnuFile_ExitClick() {
    close();
}

// ---------------------------------------------------------------- tray

bool MainWindow::minimisesToTray() const {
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

void MainWindow::hideToTray() {
    if (isMinimized())
        hide();
}

void MainWindow::Test1Click() {
    showNormal();
    raise();
    activateWindow();
}

void MainWindow::Test21Click() {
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

bool MainWindow::askToStop() {
    // No is the default: Enter or Space on the question keeps it collecting.
    return m_api->messages().confirm(QString::fromLatin1(StopQuestion), false);
}

void MainWindow::StTrayIcon1Activated(QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::DoubleClick)
        Test1Click();
}

void MainWindow::endMessageLoop() {
    // Straight out of the loop: quit() would first ask every window to close,
    // and closing the main window runs the close sequence.
    if (QThread::currentThread()->loopLevel() > 0)
        QCoreApplication::exit(0);
}

// ---------------------------------------------------------------- client area

void MainWindow::Image_TevrinClick() {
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

void MainWindow::mainPanelDblClick() {
    rdoServer_test->setVisible(true);
    rdoServer_Tevrin->setVisible(true);
}

void MainWindow::rdoServer_testToggled(bool checked) {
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

void MainWindow::closeEvent(QCloseEvent* event) {
    // Closing the window stops the collecting: the operator says so first,
    // unless the stop is under way already (a signal, the tray's "Close").
    if (m_api && !m_api->isClosed() && !m_stopAnswered && !askToStop() && !m_api->isClosed()) {
        event->ignore();
        return;
    }
    if (m_api)
        m_api->close();
    event->accept();
    endMessageLoop();
}
