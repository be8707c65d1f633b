// The main window driven with a real collector on a temporary folder.

#include "app/collector.h"
#include "core/release.h"
#include "storage/evolution.h"
#include "support/fakes.h"
#include "support/testenv.h"
#include "support/windowrig.h"
#include "ui/dialogmessages.h"
#include "ui/gridstyles.h"
#include "ui/mainwindow.h"
#include "ui/panelcontrols.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSqlQuery>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <memory>

namespace {

// A main window with its collector, built as the program builds them.
struct Rig : WindowRig {
    using WindowRig::WindowRig;
    // Counts the Audit_Trail rows that have the given AuditID in the collector's own database. It
    // returns -1 when the query fails, so a comparison against an expected count fails instead of
    // matching zero.
    int auditCount(int auditId) const {
        QSqlQuery q(collector->db().handle());
        q.prepare(QStringLiteral("SELECT COUNT(*) FROM Audit_Trail WHERE AuditID = ?"));
        q.addBindValue(auditId);
        if (!q.exec() || !q.next())
            return -1;
        return q.value(0).toInt();
    }
    // Shows the window and waits for the first showing's start entry.
    void showAndStart() {
        // The count is taken before showing, so the wait below looks for exactly one new 3000
        // entry whatever was already there.
        const int before = auditCount(3000);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // The start entry is not necessarily written during show() itself, so the count is polled
        // until it grows by one.
        QTRY_COMPARE(auditCount(3000), before + 1);
    }
};

// Finds the busy window by its object name among the top-level widgets. It returns nullptr when
// there is none, which lets tests tell a destroyed busy window from a hidden one.
QWidget* busyWindow() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String("frmUnderConstruction"))
            return w;
    }
    return nullptr;
}

// A main window that notes what the busy window looked like when the
// collector asked for it.
class BusyWatchingWindow : public MainWindow {
public:
    // The base class shows or removes the busy window first. The override then records the
    // argument and whether the busy window was visible right after, so a test can check both the
    // order of the on and off calls and the visibility at each call.
    void showRestructureBusy(bool on) override {
        MainWindow::showRestructureBusy(on);
        QWidget* busy = busyWindow();
        events << on;
        visibleAfter << (busy && busy->isVisible());
    }
    // One entry per call, in call order; visibleAfter holds the matching visibility.
    QList<bool> events;
    QList<bool> visibleAfter;
};

// Takes the web address instead of a browser.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Every URL handed over by QDesktopServices, in the order it arrived.
    QList<QUrl> urls;
public slots:
    // The slot name must match the "open" string given to setUrlHandler, because the handler is
    // invoked by name.
    void open(const QUrl& url) { urls << url; }
};

// Runs a message loop in which first runs; gives the loop's exit code (99
// when nothing ended it within 20 s).
int runMessageLoop(QObject* context, const std::function<void()>& first) {
    // The guard quits the loop with 99 after 20 s. A close path that never ends the loop then
    // fails the comparison instead of hanging the test run.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, []() { QCoreApplication::exit(99); });
    guard.start(20000);
    // first is queued with context as receiver, so it runs only once exec() is running and can end
    // that loop.
    QTimer::singleShot(0, context, first);
    // exec() returns whatever code exit() was given. The close tests expect 0 from the orderly
    // stop.
    const int rc = QCoreApplication::exec();
    guard.stop();
    return rc;
}

// One expected menu item: its object name, its caption with any mnemonic ampersand, and its status
// hint.
struct MenuEntry {
    QString name; // "-" for a separator
    QString caption;
    QString hint;
};

} // namespace

// Registered so that an alignment can be a data column for the label and panel tests.
Q_DECLARE_METATYPE(Qt::Alignment)

class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void labelsShowTheirInitialTexts_data();
    void labelsShowTheirInitialTexts();
    void groupBoxesHaveTheirCaptionsPlacesAndFont_data();
    void groupBoxesHaveTheirCaptionsPlacesAndFont();
    void statusPanelsStartWithTheirTextsAlignmentsAndWidths_data();
    void statusPanelsStartWithTheirTextsAlignmentsAndWidths();
    void statusViewWritesPanelsAndNamedLabels();
    void aTextWiderThanItsLabelIsElidedWithTheWholeTextInItsTip();
    void deviceTextOnALabelIsNeverReadAsMarkup();
    void menuTreeHasItsItemsSeparatorsShortcutAndHints();
    void barSeparatorsAreDrawnBeforeTheirMenus();
    void menuHintsLeaveTheStatusPanels();
    void messageBoxesBearTheCaptionOfTheirKind_data();
    void messageBoxesBearTheCaptionOfTheirKind();
    void aNewMessageUpdatesTheOpenBoxOfItsKindInPlace();
    void aMessageDuringAnOpenDialogCanBeClosedAboveIt();
    void aboutNamesTheVersionAndTheBuild();
    void firstShowingSetsTheCaptionAndWritesOneStartEntry();
    void serverChoiceAppearsOnlyOnAFreeAreaDoubleClick();
    void choosingTheTestServerRedirectsThePosts();
    void logoClickOpensTheWebAddress();
    void minimisingGoesToTheTrayAndRestoringStartsNothingAgain();
    void withoutATrayMinimisingKeepsTheWindowReachable();
    void trayCloseAsksAndStopsInOrder();
    void exitAndTheCloseBoxAskAndWriteTheClosingEntryOnce_data();
    void exitAndTheCloseBoxAskAndWriteTheClosingEntryOnce();
    void windowPlaceSurvivesARestart();
    void placeOffEveryScreenOrNoFileCentresTheWindow_data();
    void placeOffEveryScreenOrNoFileCentresTheWindow();
    void busyWindowShowsDuringARealRestructure();
    void busyWindowComesOnceAndGoes();
    void modalDialogIsKeptWhileOpenAndReleasedAfter();
    void modalDialogThatCannotBeMadeLeavesNoReference();
    void settingsItemsRunTheirDialogModallyAndReleaseIt_data();
    void settingsItemsRunTheirDialogModallyAndReleaseIt();
    void gridStylesKeepTheirColoursAndFonts();
};

// Each row gives a label's object name, the group box that must be its direct parent, its initial
// text and its horizontal alignment. Only the cloud-up count is right-aligned.
void TestMainWindow::labelsShowTheirInitialTexts_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("text");
    QTest::addColumn<Qt::Alignment>("horizontal");
    const Qt::Alignment left = Qt::AlignLeft;
    QTest::newRow("cloud up") << "lblLabel_CloudUp"
                              << "uploadStatusBox"
                              << "0" << Qt::Alignment(Qt::AlignRight);
    QTest::newRow("separator") << "Label3"
                               << "uploadStatusBox"
                               << "- - - " << left;
    QTest::newRow("interval") << "lblLabel_Interval"
                              << "uploadStatusBox"
                              << "0" << left;
    QTest::newRow("stage caption") << "Label1"
                                   << "cloudProcessBox"
                                   << "Stage:" << left;
    QTest::newRow("stage") << "lblLabel_CloudStage"
                           << "cloudProcessBox"
                           << "0" << left;
    QTest::newRow("stage text") << "lblLabel_StageText"
                                << "cloudProcessBox"
                                << "..." << left;
    QTest::newRow("attempt caption") << "Label2"
                                     << "cloudProcessBox"
                                     << "Attempt Post:" << left;
    QTest::newRow("attempt") << "lblLabel_PostAttempt"
                             << "cloudProcessBox"
                             << "0" << left;
    QTest::newRow("last upload caption") << "Label4"
                                         << "infoBox"
                                         << "Last Upload:" << left;
    QTest::newRow("last upload") << "lblLabel_LastUpload"
                                 << "infoBox"
                                 << "0" << left;
    QTest::newRow("pabx caption") << "Label5"
                                  << "infoBox"
                                  << "Pabx Activity:" << left;
    QTest::newRow("pabx") << "lblLabel_LastPABX"
                          << "infoBox"
                          << "0" << left;
    // The leading blanks in " QXD Activity:" and "   Pabx Link:" belong to the expected text, and
    // the comparison is exact.
    QTest::newRow("qxd caption") << "Label6"
                                 << "infoBox"
                                 << " QXD Activity:" << left;
    QTest::newRow("qxd") << "lblLabel_QXDActivity"
                         << "infoBox"
                         << "0" << left;
    QTest::newRow("pabx link caption") << "Label7"
                                       << "infoBox"
                                       << "   Pabx Link:" << left;
    QTest::newRow("pabx link") << "lblLabel_PABXState"
                               << "infoBox"
                               << "PABX link off" << left;
}

void TestMainWindow::labelsShowTheirInitialTexts() {
    QFETCH(QString, name);
    QFETCH(QString, box);
    QFETCH(QString, text);
    QFETCH(Qt::Alignment, horizontal);
    MainWindow w;
    auto* label = w.findChild<QLabel*>(name);
    QVERIFY(label);
    QCOMPARE(label->text(), text);
    QCOMPARE(label->parentWidget()->objectName(), box);
    // Masking keeps only the horizontal bits, so the label's vertical alignment is not checked.
    QCOMPARE(label->alignment() & Qt::AlignHorizontal_Mask, horizontal);
    // The whole text fits the label.
    QVERIFY2(label->fontMetrics().horizontalAdvance(text) <= label->width(), qPrintable(name));
    // The label must also lie wholly inside its group box, so the parent clips none of it.
    QVERIFY(label->parentWidget()->rect().contains(label->geometry()));
}

void TestMainWindow::groupBoxesHaveTheirCaptionsPlacesAndFont_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QRect>("place");
    // The places are in the coordinates of mainPanel, the boxes' parent. The titles are compared
    // exactly, including their padding blanks.
    QTest::newRow("upload status") << "uploadStatusBox"
                                   << "  Upload Status    " << QRect(432, 96, 177, 41);
    QTest::newRow("cloud process") << "cloudProcessBox"
                                   << "  Clound Process    " << QRect(432, 8, 273, 81);
    QTest::newRow("info") << "infoBox"
                          << "  Info  " << QRect(432, 140, 305, 105);
}

void TestMainWindow::groupBoxesHaveTheirCaptionsPlacesAndFont() {
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(QRect, place);
    MainWindow w;
    auto* box = w.findChild<QGroupBox*>(name);
    QVERIFY(box);
    QCOMPARE(box->title(), caption);
    QCOMPARE(box->geometry(), place);
    QCOMPARE(box->parentWidget(), static_cast<QWidget*>(w.mainPanel));
    QCOMPARE(box->font().family(), QStringLiteral("Tahoma"));
    // The size is checked as a pixel size, so the check does not depend on the screen's dots per
    // inch.
    QCOMPARE(box->font().pixelSize(), 13);
}

void TestMainWindow::statusPanelsStartWithTheirTextsAlignmentsAndWidths_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("text");
    QTest::addColumn<Qt::Alignment>("horizontal");
    QTest::addColumn<int>("width"); // 0: takes the room the others leave
    const Qt::Alignment centred = Qt::AlignHCenter;
    const Qt::Alignment left = Qt::AlignLeft;
    // Only panel 2 has no fixed width; it takes the room left over, so its width column holds 0.
    QTest::newRow("power source") << 0 << "None" << centred << 60;
    QTest::newRow("device id") << 1 << "" << left << 250;
    QTest::newRow("platform") << 2 << "" << centred << 0;
    QTest::newRow("host port") << 3 << "HostPort xxx " << left << 120;
    QTest::newRow("pabx link") << 4 << "Offline" << centred << 60;
    QTest::newRow("record count") << 5 << "" << centred << 45;
    QTest::newRow("clock") << 6 << "" << centred << 100;
    QTest::newRow("device poll") << 7 << "" << centred << 60;
}

void TestMainWindow::statusPanelsStartWithTheirTextsAlignmentsAndWidths() {
    QFETCH(int, index);
    QFETCH(QString, text);
    QFETCH(Qt::Alignment, horizontal);
    QFETCH(int, width);
    MainWindow w;
    QCOMPARE(w.panelText(index), text);
    auto* panel = w.findChild<QLabel*>(QStringLiteral("dxStatusBar_Main_Panel%1").arg(index));
    QVERIFY(panel);
    QCOMPARE(panel->parentWidget(), static_cast<QWidget*>(w.mainStatusBar));
    QCOMPARE(panel->alignment() & Qt::AlignHorizontal_Mask, horizontal);
    // A fixed panel's width shows in its size hint. The stretching panel is checked by its
    // Expanding policy instead.
    if (width > 0)
        QCOMPARE(panel->sizeHint().width(), width);
    else
        QCOMPARE(panel->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(w.mainStatusBar->objectName(), QStringLiteral("dxStatusBar_Main"));
    // Exactly eight StatusPanel children exist, so indices 0..7 cover every panel.
    QCOMPARE(w.findChildren<StatusPanel*>().size(), 8);
}

void TestMainWindow::statusViewWritesPanelsAndNamedLabels() {
    MainWindow w;
    // The window is driven only through its StatusView base, so the test exercises that interface
    // rather than MainWindow's own members.
    StatusView& view = w;
    const QStringList names = {"lblLabel_CloudStage", "lblLabel_StageText",  "lblLabel_PostAttempt",
                               "lblLabel_CloudUp",    "lblLabel_Interval",   "lblLabel_LastUpload",
                               "lblLabel_LastPABX",   "lblLabel_QXDActivity"};
    for (const QString& name : names)
        view.setLabel(name, QStringLiteral("value of ") + name);
    // fullText is read instead of text(), because the shown text may be elided to fit the label.
    for (const QString& name : names)
        QCOMPARE(dynamic_cast<ElidedLabel*>(w.findChild<QLabel*>(name))->fullText(),
                 QStringLiteral("value of ") + name);
    // An unknown label name must change nothing and throw nothing.
    view.setLabel(QStringLiteral("lblLabel_NoSuchLabel"), QStringLiteral("x")); // ignored
    for (int i = 0; i < 8; ++i)
        view.setPanel(i, QStringLiteral("panel %1").arg(i));
    for (int i = 0; i < 8; ++i)
        QCOMPARE(w.panelText(i), QStringLiteral("panel %1").arg(i));
    // Indices outside 0..7 are ignored. The check on panel 6 shows that neither out-of-range write
    // landed on a real panel.
    view.setPanel(8, QStringLiteral("no such panel"));
    view.setPanel(-1, QStringLiteral("no such panel"));
    QCOMPARE(w.panelText(6), QStringLiteral("panel 6"));
    // A long text widens its panel instead of being cut.
    const QString clock = QStringLiteral("13/12/2026 11:59:59 pm");
    view.setPanel(6, clock);
    auto* panel = w.findChild<QLabel*>(QStringLiteral("dxStatusBar_Main_Panel6"));
    // The size hint must be at least as wide as the clock text, so no part of it is hidden.
    QVERIFY(panel->sizeHint().width() >= panel->fontMetrics().horizontalAdvance(clock));
}

void TestMainWindow::aTextWiderThanItsLabelIsElidedWithTheWholeTextInItsTip() {
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto* label = w.findChild<QLabel*>(QStringLiteral("lblLabel_PABXState"));
    const QString longest = QStringLiteral("PABX refused the connection, next try in 300 s");
    w.setLabel(QStringLiteral("lblLabel_PABXState"), longest);
    // Which branch runs depends on the font on this machine. Either way the shown text must fit,
    // and the tip holds the whole text only when the text was cut.
    if (label->fontMetrics().horizontalAdvance(longest) <= label->contentsRect().width()) {
        QCOMPARE(label->text(), longest);
        QCOMPARE(label->toolTip(), QString());
    } else {
        // U+2026 is the single-character horizontal ellipsis that marks the cut.
        QVERIFY(label->text().endsWith(QChar(0x2026)));
        QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <= label->contentsRect().width());
        QCOMPARE(label->toolTip(), longest);
    }
    // A text that fits has no tip.
    w.setLabel(QStringLiteral("lblLabel_PABXState"), QStringLiteral("PABX connected"));
    // A text that fits must also clear the tip left behind by the earlier long text.
    QCOMPARE(label->text(), QStringLiteral("PABX connected"));
    QCOMPARE(label->toolTip(), QString());
}

void TestMainWindow::deviceTextOnALabelIsNeverReadAsMarkup() {
    MainWindow w;
    // Tags, an ampersand and an image reference: read as rich text, this would render differently
    // or try to load an image.
    const QString text = QStringLiteral("<b>bold</b> & <img src=x>");
    w.setLabel(QStringLiteral("lblLabel_StageText"), text);
    auto* label = w.findChild<QLabel*>(QStringLiteral("lblLabel_StageText"));
    QCOMPARE(dynamic_cast<ElidedLabel*>(label)->fullText(), text);
    // PlainText rather than AutoText, which would guess rich text from the tags.
    QCOMPARE(label->textFormat(), Qt::PlainText);
    // Every label in the window either uses plain text or shows a pixmap, so no label can read
    // device text as markup.
    for (QLabel* l : w.findChildren<QLabel*>())
        QVERIFY2(l->textFormat() == Qt::PlainText || !l->pixmap().isNull(), qPrintable(l->objectName()));
}

void TestMainWindow::menuTreeHasItsItemsSeparatorsShortcutAndHints() {
    MainWindow w;
    // The bar: File, Settings, View, Help, each after a separator but the first.
    const QList<QAction*> top = w.menuBar()->actions();
    // Each bar entry becomes "-" for a separator, or its menu's object name, "=", and its caption.
    // One comparison then checks the order, the captions and the separators together.
    QStringList shape;
    for (QAction* a : top)
        shape << (a->isSeparator() ? QStringLiteral("-")
                                   : a->menu()->objectName() + QLatin1Char('=') + a->text());
    QCOMPARE(shape, (QStringList{"mnuFile_File=File", "-", "mnuTools_Tools=Settings", "-", "mnuView=&View",
                                 "-", "mnuHelp_Help=&Help"}));

    // The expected items of each menu, in order; a "-" entry must be a separator.
    const QList<std::pair<QMenu*, QList<MenuEntry>>> menus = {
        {w.fileMenu,
         {{"mnuFile_ViewAudit", "Audit Trail", "Audit Trail"},
          {"-", "", ""},
          {"mnuFile_Exit", "E&xit", "Exit"}}},
        {w.toolsMenu,
         {{"mnuTools_Options", "Platform Setup", "Platform Setup"},
          {"mnuTools_ResendRejected", "Resend Rejected Uploads", "Resend Rejected Uploads"},
          {"-", "", ""},
          {"mnuSettings_QXD", "QXD Setup", "QXD Setup"},
          {"mnuSettings_Ethernet", "Ethernet Setup", "Ethernet Setup"},
          {"-", "", ""},
          {"mnuSettings_VT50", "PABX Setup", "PABX Setup"}}},
        {w.viewMenu,
         {{"mnuView_RawData", "View Raw Data", "View Raw Data"},
          {"-", "", ""},
          {"mnuView_PostInfo", "View Post Info", "View Post Info"},
          {"mnuView_PostResults", "View Post Results", "View Post Results"}}},
        {w.helpMenu, {{"mnuHelp_About", "&About", "About"}}},
    };
    for (const auto& [menu, expected] : menus) {
        const QList<QAction*> items = menu->actions();
        QCOMPARE(items.size(), expected.size());
        for (int i = 0; i < items.size(); ++i) {
            const MenuEntry& e = expected[i];
            if (e.name == QLatin1String("-")) {
                QVERIFY2(items[i]->isSeparator(), qPrintable(menu->objectName() + QString::number(i)));
                continue;
            }
            QCOMPARE(items[i]->objectName(), e.name);
            QCOMPARE(items[i]->text(), e.caption);
            QCOMPARE(items[i]->statusTip(), e.hint);
            // Only Exit carries a shortcut; every other item must have none.
            QCOMPARE(items[i]->shortcut().isEmpty(), e.name != QLatin1String("mnuFile_Exit"));
        }
    }
    QCOMPARE(w.exitAction->shortcut(), QKeySequence(QStringLiteral("Ctrl+X")));

    // The tray menu.
    QStringList tray;
    // The tray menu is checked by object name and caption, in order.
    for (QAction* a : w.trayMenu->actions())
        tray << a->objectName() + QLatin1Char('=') + a->text();
    QCOMPARE(tray, (QStringList{"Test1=Restore", "Test21=Close"}));
    // The tray icon's tooltip is the web address, and its context menu is the window's tray menu.
    QCOMPARE(w.trayIcon->toolTip(), QString::fromLatin1(Release::WebAddress));
    QCOMPARE(w.trayIcon->contextMenu(), w.trayMenu);
    QVERIFY(!w.trayIcon->icon().isNull());
}

void TestMainWindow::barSeparatorsAreDrawnBeforeTheirMenus() {
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QMenuBar* bar = w.menuBar();
    const QImage image = bar->grab().toImage();
    // The pixel two from the bar's right edge, half way down, is taken as the background colour.
    const QColor background = image.pixelColor(bar->width() - 2, bar->height() / 2);
    // A line at the left edge of each menu that follows a separator, none before the first.
    auto lineAt = [&](QMenu* menu) {
        const QRect r = bar->actionGeometry(menu->menuAction());
        // actionGeometry is in logical pixels, while the grabbed image is in device pixels, so x
        // and y are scaled by the image's devicePixelRatio.
        const int x = r.left() * image.devicePixelRatio();
        // Any colour other than the background at a menu's left edge counts as a drawn separator
        // line.
        return image.pixelColor(x, int(r.center().y() * image.devicePixelRatio())) != background;
    };
    // File comes first on the bar, so no line precedes it.
    QVERIFY(!lineAt(w.fileMenu));
    QVERIFY(lineAt(w.toolsMenu));
    QVERIFY(lineAt(w.viewMenu));
    QVERIFY(lineAt(w.helpMenu));
}

void TestMainWindow::menuHintsLeaveTheStatusPanels() {
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Texts other than the start values make it visible if a hint overwrote a panel.
    w.setPanel(4, QStringLiteral("Online"));
    w.setPanel(6, QStringLiteral("13/12/2026 10:00:00"));
    QStringList before;
    for (int i = 0; i < 7; ++i)
        before << w.panelText(i);

    // The mouse rests on an item of the open Settings menu.
    w.toolsMenu->popup(w.mapToGlobal(QPoint(10, 10)));
    // Waits until the popup is on screen before making an item active in it.
    QVERIFY(QTest::qWaitForWindowExposed(w.toolsMenu));
    w.toolsMenu->setActiveAction(w.qxdSetupAction);
    // hover() triggers the action's hover handling, the path that would normally put its status
    // tip on the status bar.
    w.qxdSetupAction->hover();
    // Lets the events from the hover reach the window before anything is checked.
    QCoreApplication::processEvents();

    // No temporary status message is shown, since one would cover the permanent panels.
    QCOMPARE(w.mainStatusBar->currentMessage(), QString());
    QStringList after;
    for (int i = 0; i < 7; ++i) {
        after << w.panelText(i);
        auto* panel = w.mainStatusBar->findChild<QWidget*>(QStringLiteral("dxStatusBar_Main_Panel%1").arg(i));
        // Each panel is still present and visible, and none was hidden for the hint.
        QVERIFY(panel && panel->isVisible());
    }
    QCOMPARE(after, before);
    // The hint is still the item's, shown as its tool tip.
    QCOMPARE(w.qxdSetupAction->toolTip(), QStringLiteral("QXD Setup"));
    // The menu shows tooltips, which is how the hint reaches the operator.
    QVERIFY(w.toolsMenu->toolTipsVisible());
    w.toolsMenu->hide();
}

void TestMainWindow::messageBoxesBearTheCaptionOfTheirKind_data() {
    // The kind is kept as an int in the column and cast back to OperatorMessages::Kind when used.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QMessageBox::Icon>("icon");
    QTest::newRow("warning") << int(OperatorMessages::Kind::Warning) << "Warning" << QMessageBox::Warning;
    QTest::newRow("error") << int(OperatorMessages::Kind::Error) << "Error" << QMessageBox::Critical;
    QTest::newRow("information") << int(OperatorMessages::Kind::Information) << "Information"
                                 << QMessageBox::Information;
    QTest::newRow("confirmation") << int(OperatorMessages::Kind::Confirmation) << "Confirm"
                                  << QMessageBox::Question;
    // Plain messages carry the web address as their caption and no icon.
    QTest::newRow("plain") << int(OperatorMessages::Kind::Plain) << QString::fromLatin1(Release::WebAddress)
                           << QMessageBox::NoIcon;
}

void TestMainWindow::messageBoxesBearTheCaptionOfTheirKind() {
    QFETCH(int, kind);
    QFETCH(QString, caption);
    QFETCH(QMessageBox::Icon, icon);
    QWidget owner;
    owner.show();
    DialogOperatorMessages messages(&owner);
    const QString text = QStringLiteral("Are you sure you want to clear the buffer ?");
    // confirm() blocks in a modal loop until it is answered, so a timer that fires inside that
    // loop answers it.
    if (OperatorMessages::Kind(kind) == OperatorMessages::Kind::Confirmation) {
        // A question waits for its answer: it is modal.
        QString seenCaption, seenText;
        QMessageBox::Icon seenIcon = QMessageBox::NoIcon;
        QTimer answer;
        answer.setInterval(10);
        connect(&answer, &QTimer::timeout, this, [&]() {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // seenCaption stays null until the first box is recorded. Later timer ticks therefore
            // record nothing until the timer is stopped.
            if (!box || !seenCaption.isNull())
                return;
            seenCaption = box->windowTitle();
            seenText = box->text();
            seenIcon = box->icon();
            // Answering No means confirm() must return false.
            box->done(QMessageBox::No);
        });
        answer.start();
        QVERIFY(!messages.confirm(text, true));
        answer.stop();
        QCOMPARE(seenCaption, caption);
        QCOMPARE(seenText, text);
        QCOMPARE(seenIcon, QMessageBox::Question);
        return;
    }
    // Any other message returns at once and leaves a box that blocks nothing.
    messages.show(OperatorMessages::Kind(kind), text);
    // openBox gives the box currently open for a kind, or nullptr when none is open.
    QMessageBox* box = messages.openBox(OperatorMessages::Kind(kind));
    QVERIFY(box);
    QVERIFY(box->isVisible());
    QVERIFY(!box->isModal());
    // Not modal, and no modal widget is active, so the operator can go on working in other
    // windows.
    QCOMPARE(box->windowModality(), Qt::NonModal);
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QCOMPARE(box->windowTitle(), caption);
    QCOMPARE(box->text(), text);
    QCOMPARE(box->icon(), icon);
}

void TestMainWindow::aNewMessageUpdatesTheOpenBoxOfItsKindInPlace() {
    QWidget owner;
    owner.show();
    DialogOperatorMessages messages(&owner);
    using Kind = OperatorMessages::Kind;
    // Error and Warning each get their own box.
    messages.show(Kind::Error, QStringLiteral("Error encountered during POST: first"));
    messages.show(Kind::Warning, QStringLiteral("a warning"));
    QPointer<QMessageBox> first = messages.openBox(Kind::Error);
    QVERIFY(first);
    // Shown without taking the keyboard.
    QVERIFY(first->testAttribute(Qt::WA_ShowWithoutActivating));
    // The box also refuses focus, so typing goes on in whichever window had the keyboard.
    QVERIFY(first->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    // The next message of the kind (a retry) updates the open box: no new window.
    messages.show(Kind::Error, QStringLiteral("Error encountered during POST: second\rline two"));
    QCOMPARE(messages.openBox(Kind::Error), first.data());
    // A carriage return in the message becomes a line feed in the box.
    QCOMPARE(first->text(), QStringLiteral("Error encountered during POST: second\nline two"));
    QCOMPARE(messages.openBox(Kind::Warning)->text(), QStringLiteral("a warning"));
    int open = 0;
    for (QMessageBox* b : owner.findChildren<QMessageBox*>())
        open += b->isVisible() ? 1 : 0;
    // Three messages of two kinds leave exactly two visible boxes, one per kind.
    QCOMPARE(open, 2);
    // Closed by the operator, the box goes, and the same fault again opens
    // none (it is logged); another message opens a new one.
    first->button(QMessageBox::Ok)->click();
    // The QPointer turns null only once the box is deleted, which need not happen during the
    // click, so the check is polled.
    QTRY_VERIFY(!first);
    QCOMPARE(messages.openBox(Kind::Error), nullptr);
    // The text is the same as that of the box the operator closed, and no box opens.
    messages.show(Kind::Error, QStringLiteral("Error encountered during POST: second\rline two"));
    QCOMPARE(messages.openBox(Kind::Error), nullptr);
    // A different text opens a new box holding only that text.
    messages.show(Kind::Error, QStringLiteral("Error encountered during POST: third"));
    QVERIFY(messages.openBox(Kind::Error));
    QCOMPARE(messages.openBox(Kind::Error)->text(), QStringLiteral("Error encountered during POST: third"));
}

void TestMainWindow::aMessageDuringAnOpenDialogCanBeClosedAboveIt() {
    QWidget owner;
    owner.show();
    DialogOperatorMessages messages(&owner);
    QDialog dialog(&owner);
    bool checked = false;
    // Queued with the dialog as receiver, so it runs inside exec() while the dialog is the modal
    // window.
    QTimer::singleShot(0, &dialog, [&]() {
        messages.error(QStringLiteral("Error closing com port!"));
        QMessageBox* box = messages.openBox(OperatorMessages::Kind::Error);
        // The box belongs to the dialog, so the dialog's modality does not lock it.
        checked = box && box->parentWidget() == &dialog && box->isVisible() && !box->isModal();
        // rejecting ends exec(), so the test can continue.
        dialog.reject();
    });
    dialog.exec();
    QVERIFY(checked);
}

void TestMainWindow::aboutNamesTheVersionAndTheBuild() {
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QString seen;
    // The About box is modal. The queued lambda runs inside its loop, notes the title and the
    // text, then accepts the box so trigger() returns.
    QTimer::singleShot(0, &w, [&]() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        seen = box->windowTitle() + QLatin1Char('|') + box->text();
        box->accept();
    });
    w.aboutAction->trigger();
    // Title and text are joined with '|', so one string check covers both.
    QVERIFY2(seen.startsWith(QStringLiteral("About Tevrin Cloud Parser|Tevrin Cloud Parser\n")),
             qPrintable(seen));
    QVERIFY(seen.contains(QStringLiteral("Version ") + QString::fromLatin1(Release::Text)));
    QVERIFY(seen.contains(QStringLiteral("Build: revision ")));
    // "revision unknown" is accepted only when TEVRIN_SOURCE_DIR has no .git entry.
    QVERIFY(!seen.contains(QStringLiteral("revision unknown")) ||
            !QFileInfo::exists(TEVRIN_SOURCE_DIR "/.git"));
}

void TestMainWindow::firstShowingSetsTheCaptionAndWritesOneStartEntry() {
    QTemporaryDir dir;
    Rig rig(dir);
    bool splashReleased = false;
    // The first showing must call the splash-release callback.
    rig.window->setSplashRelease([&splashReleased]() { splashReleased = true; });
    rig.showAndStart();
    QVERIFY(splashReleased);
    QCOMPARE(rig.window->windowTitle(), QStringLiteral("Halmor Systems:  Tevrin Cloud Parser {Y2015.12-1}"));
    QVERIFY(rig.collector->firstShown());
    // The first showing also starts the collector's system clock timer.
    QVERIFY(rig.collector->systemClockTimer().isActive());
    // Hiding and showing again starts nothing.
    rig.window->hide();
    rig.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(rig.window.get()));
    // After hiding and showing again there is still exactly one start entry.
    QCOMPARE(rig.auditCount(3000), 1);
}

void TestMainWindow::serverChoiceAppearsOnlyOnAFreeAreaDoubleClick() {
    QTemporaryDir dir;
    Rig rig(dir);
    rig.showAndStart();
    MainWindow& w = *rig.window;
    // Both server buttons start hidden, with Tevrin Server checked.
    QVERIFY(!w.testServerButton->isVisible());
    QVERIFY(!w.platformServerButton->isVisible());
    QVERIFY(w.platformServerButton->isChecked());
    QVERIFY(!w.testServerButton->isChecked());
    QCOMPARE(w.testServerButton->geometry().topLeft(), QPoint(432, 252));
    // "Tevrin Server" stands at 512 or, with a wider font than the design's,
    // right after "Test Server", which shows whole.
    QCOMPARE(w.platformServerButton->y(), 252);
    // The second button must not overlap the first, whatever width the font gives "Test Server".
    QVERIFY(w.platformServerButton->x() >= 512);
    QVERIFY(w.platformServerButton->x() > w.testServerButton->geometry().right());
    QVERIFY(w.testServerButton->width() >= w.testServerButton->sizeHint().width());
    QVERIFY(w.platformServerButton->width() >= w.platformServerButton->sizeHint().width());
    QCOMPARE(w.testServerButton->text(), QStringLiteral("Test Server"));
    QCOMPARE(w.platformServerButton->text(), QStringLiteral("Tevrin Server"));

    // On the logo, a group box and a label inside it: not the panel's own area.
    QTest::mouseDClick(w.logoImage, Qt::LeftButton, {}, QPoint(100, 100));
    // A double click on a group box or on a label inside one does not count as the panel's free
    // area.
    QTest::mouseDClick(w.infoBox, Qt::LeftButton, {}, QPoint(200, 75));
    QTest::mouseDClick(w.findChild<QLabel*>(QStringLiteral("lblLabel_CloudStage")), Qt::LeftButton, {},
                       QPoint(2, 2));
    // A single click on the free area does not count either.
    QTest::mouseClick(w.mainPanel, Qt::LeftButton, {}, QPoint(10, 250));
    QVERIFY(!w.testServerButton->isVisible());
    QVERIFY(!w.platformServerButton->isVisible());

    // On the free area of the panel.
    QTest::mouseDClick(w.mainPanel, Qt::LeftButton, {}, QPoint(10, 250));
    // Only a double click on the free area shows both buttons.
    QVERIFY(w.testServerButton->isVisible());
    QVERIFY(w.platformServerButton->isVisible());
    QVERIFY(w.platformServerButton->isChecked());
    // Showing the choice changes nothing in the collector: the platform server stays chosen.
    QVERIFY(!rig.collector->testServerChosen());
}

void TestMainWindow::choosingTheTestServerRedirectsThePosts() {
    QTemporaryDir dir;
    Rig rig(dir);
    rig.showAndStart();
    MainWindow& w = *rig.window;
    // Calls the double-click handler directly to make the buttons visible before clicking them.
    w.mainPanelDoubleClicked();
    QTest::mouseClick(w.testServerButton, Qt::LeftButton);
    QVERIFY(w.testServerButton->isChecked());
    QVERIFY(!w.platformServerButton->isChecked()); // one exclusive group
    // The click on Test Server reaches the collector.
    QVERIFY(rig.collector->testServerChosen());
    QTest::mouseClick(w.platformServerButton, Qt::LeftButton);
    QVERIFY(!w.testServerButton->isChecked());
    QVERIFY(!rig.collector->testServerChosen());
}

void TestMainWindow::logoClickOpensTheWebAddress() {
    QTemporaryDir dir;
    Rig rig(dir);
    rig.showAndStart();
    UrlCatcher catcher;
    // Both schemes are routed to the catcher, so the logo click never starts a browser, whichever
    // scheme the address uses.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    QTest::mouseClick(rig.window->logoImage, Qt::LeftButton, {}, QPoint(50, 50));
    // The handlers are unset before the checks, so a failing check cannot leave them installed.
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QCOMPARE(catcher.urls.size(), 1);
    QCOMPARE(catcher.urls.first().host(), QString::fromLatin1(Release::WebAddress));
    // Opening the address raised no operator message; any message texts are printed if one
    // appears.
    QVERIFY2(rig.messages.shown.empty(), qPrintable(rig.messages.texts().join('|')));
}

void TestMainWindow::minimisingGoesToTheTrayAndRestoringStartsNothingAgain() {
    QTemporaryDir dir;
    Rig rig(dir);
    rig.showAndStart();
    MainWindow& w = *rig.window;
    w.setMinimiseToTray(true);
    QVERIFY(w.minimisesToTray());

    w.showMinimized();
    // Minimising to the tray hides the window instead of leaving it minimised. This happens on the
    // state change, so the check is polled.
    QTRY_VERIFY(!w.isVisible());
    QVERIFY(w.trayIcon);

    w.restoreClicked();
    QTRY_VERIFY(w.isVisible());
    QVERIFY(!w.isMinimized());
    // Restoring writes no second start entry.
    QCOMPARE(rig.auditCount(3000), 1);

    // A double-click on the tray icon restores as "Restore" does.
    w.showMinimized();
    QTRY_VERIFY(!w.isVisible());
    // A single click (Trigger) on the tray icon leaves the window hidden; only a double click
    // restores it.
    w.trayIconActivated(QSystemTrayIcon::Trigger);
    QVERIFY(!w.isVisible());
    w.trayIconActivated(QSystemTrayIcon::DoubleClick);
    QTRY_VERIFY(w.isVisible());
    QVERIFY(!w.isMinimized());

    // The tray menu's "Restore" item does the same.
    w.showMinimized();
    QTRY_VERIFY(!w.isVisible());
    w.restoreAction->trigger();
    QTRY_VERIFY(w.isVisible());

    QCOMPARE(rig.auditCount(3000), 1);
    // Restoring never writes a 3001 entry, which the orderly stop writes (see the close tests).
    QCOMPARE(rig.auditCount(3001), 0);
    QVERIFY(!rig.collector->isClosed());
}

void TestMainWindow::withoutATrayMinimisingKeepsTheWindowReachable() {
    QTemporaryDir dir;
    Rig rig(dir);
    rig.showAndStart();
    MainWindow& w = *rig.window;
    w.setMinimiseToTray(false);
    w.showMinimized();
    // A short wait gives any hide that follows the minimise time to happen. The window must stay
    // visible and minimised.
    QTest::qWait(50);
    QVERIFY(w.isVisible());
    QVERIFY(w.isMinimized());
}

void TestMainWindow::trayCloseAsksAndStopsInOrder() {
    QTemporaryDir dir;
    Rig rig(dir);
    rig.showAndStart();
    MainWindow* w = rig.window.get();
    // No: nothing stops.
    rig.messages.answerYes = false;
    w->closeAction->trigger();
    QCOMPARE(rig.messages.texts(), QStringList{QStringLiteral("Stop collecting call records?")});
    QVERIFY(!rig.collector->isClosed());
    QVERIFY(rig.collector->systemClockTimer().isActive());
    QCOMPARE(rig.auditCount(3001), 0);
    // Yes, from the tray with the window hidden there: the orderly stop, then
    // the end of the loop with code 0.
    rig.messages.answerYes = true;
    w->hide();
    // With the window hidden, the trigger runs inside a loop. The orderly stop must end that loop
    // with 0, not with the guard's 99.
    QCOMPARE(runMessageLoop(w, [w]() { w->closeAction->trigger(); }), 0);
    QVERIFY(rig.collector->isClosed());
    QCOMPARE(rig.auditCount(3001), 1);
    // Two questions in all, one for each trigger.
    QCOMPARE(rig.messages.shown.size(), size_t(2));
}

void TestMainWindow::exitAndTheCloseBoxAskAndWriteTheClosingEntryOnce_data() {
    QTest::addColumn<bool>("closeBox");
    QTest::newRow("File, Exit") << false;
    QTest::newRow("the window's close box") << true;
}

void TestMainWindow::exitAndTheCloseBoxAskAndWriteTheClosingEntryOnce() {
    QFETCH(bool, closeBox);
    QTemporaryDir dir;
    Rig rig(dir);
    rig.showAndStart();
    MainWindow* w = rig.window.get();
    // Both ways of closing must behave the same, so one lambda runs whichever way the row selects.
    const auto closeIt = [w, closeBox]() {
        if (closeBox)
            w->close();
        else
            w->exitAction->trigger();
    };
    rig.messages.answerYes = false;
    closeIt();
    QCOMPARE(rig.messages.texts(), QStringList{QStringLiteral("Stop collecting call records?")});
    QVERIFY(w->isVisible());
    QVERIFY(!rig.collector->isClosed());
    QCOMPARE(rig.auditCount(3001), 0);

    rig.messages.answerYes = true;
    // Answered Yes, the close must stop the collector and end the loop with 0.
    QCOMPARE(runMessageLoop(w, closeIt), 0);
    QVERIFY(rig.collector->isClosed());
    QCOMPARE(rig.auditCount(3001), 1);
    QVERIFY(!w->isVisible());
    // Stopping also stops the clock timer.
    QVERIFY(!rig.collector->systemClockTimer().isActive());
    // Stopped: closing again neither asks nor writes a second entry.
    w->close();
    // Still two questions and one closing entry: a stopped window closes without asking.
    QCOMPARE(rig.messages.shown.size(), size_t(2));
    QCOMPARE(rig.auditCount(3001), 1);
}

void TestMainWindow::windowPlaceSurvivesARestart() {
    QTemporaryDir dir;
    const QRect place(20, 40, 880, 660);
    {
        // The first rig lives in its own block, so its window and collector are destroyed before
        // the file is read.
        Rig rig(dir);
        rig.showAndStart();
        rig.window->move(place.topLeft());
        rig.window->resize(place.size());
        // The move may take effect later, so the position is polled before the rig is destroyed.
        QTRY_COMPARE(rig.window->pos(), place.topLeft());
    }
    // The window's place is written to w_main.ini in the folder's root.
    const QString ini = dir.path() + QStringLiteral("/w_main.ini");
    QVERIFY(QFile::exists(ini));
    {
        QSettings s(ini, QSettings::IniFormat);
        s.beginGroup(QStringLiteral("frmMain"));
        QCOMPARE(s.value(QStringLiteral("Left")).toInt(), place.left());
        QCOMPARE(s.value(QStringLiteral("Top")).toInt(), place.top());
        QCOMPARE(s.value(QStringLiteral("Width")).toInt(), place.width());
        QCOMPARE(s.value(QStringLiteral("Height")).toInt(), place.height());
        // The state is stored as the text "wsNormal".
        QCOMPARE(s.value(QStringLiteral("WindowState")).toString(), QStringLiteral("wsNormal"));
        QVERIFY(s.contains(QStringLiteral("Position")));
    }
    // A second rig on the same folder reads the place back.
    Rig again(dir);
    // Restored before the window is shown.
    QCOMPARE(again.window->pos(), place.topLeft());
    QCOMPARE(again.window->size(), place.size());
    again.showAndStart();
    // Showing the window keeps the restored place and size.
    QTRY_COMPARE(again.window->pos(), place.topLeft());
    QCOMPARE(again.window->size(), place.size());
}

void TestMainWindow::placeOffEveryScreenOrNoFileCentresTheWindow_data() {
    QTest::addColumn<QString>("iniText");
    QTest::newRow("no file") << QString();
    // Coordinates far outside any screen, and a row where no value is a number; both must fall
    // back to centring.
    QTest::newRow("off every screen") << "[frmMain]\nLeft=30000\nTop=30000\nWidth=700\nHeight=320\n";
    QTest::newRow("not numbers") << "[frmMain]\nLeft=abc\nTop=\nWidth=x\nHeight=-5\n";
}

void TestMainWindow::placeOffEveryScreenOrNoFileCentresTheWindow() {
    QFETCH(QString, iniText);
    QTemporaryDir dir;
    if (!iniText.isNull()) {
        QFile f(dir.path() + QStringLiteral("/w_main.ini"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(iniText.toLatin1());
    }
    Rig rig(dir);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QPoint centre = QRect(rig.window->pos(), rig.window->size()).center();
    // The window's centre must lie within 4 px (Manhattan distance) of the centre of the primary
    // screen's available area, which allows for rounding.
    QVERIFY2((centre - screen.center()).manhattanLength() <= 4,
             qPrintable(QStringLiteral("%1,%2").arg(centre.x()).arg(centre.y())));
    // Even with a negative height in the file, the window gets a positive size.
    QVERIFY(rig.window->width() > 0 && rig.window->height() > 0);
}

void TestMainWindow::busyWindowShowsDuringARealRestructure() {
    QTemporaryDir dir;
    // An old database: only the version table, so every other table is built.
    QVERIFY(QDir().mkpath(dir.path() + QStringLiteral("/data")));
    QString error;
    QVERIFY2(
        TestEnv::execSql(
            dir.path() + QStringLiteral("/data/tevrin.db"),
            {LayoutFor(QStringLiteral("Version_Tables")).createStatement(QStringLiteral("Version_Tables")),
             QStringLiteral("INSERT INTO Version_Tables VALUES (1, 'old', '2020-01-01 00:00:00.000')")},
            &error),
        qPrintable(error));
    FakeClock clock;
    RecordingMessages messages;
    // Built by hand instead of with a Rig, so that the window is a BusyWatchingWindow and its
    // override records the calls.
    auto window = std::make_unique<BusyWatchingWindow>();
    auto collector = std::make_unique<Collector>(dir.path(), clock, *window, messages);
    window->setApi(&collector->api());
    collector->openDatabase();
    // Exactly one on call, then one off call. The busy window is visible right after on and gone
    // right after off.
    QCOMPARE(window->events, (QList<bool>{true, false}));
    QCOMPARE(window->visibleAfter, (QList<bool>{true, false}));
    // After the restructure the busy window no longer exists, not merely hidden.
    QVERIFY(!busyWindow());
    // The restructure built the other tables, Audit_Trail among them.
    QVERIFY(collector->db().tableExists(QStringLiteral("Audit_Trail")));
    // The collector, which was given the window, is destroyed while that window still exists.
    collector.reset();
    window.reset();
}

void TestMainWindow::busyWindowComesOnceAndGoes() {
    MainWindow w;
    w.showRestructureBusy(true);
    // A second on call while the busy window is up creates no second window.
    w.showRestructureBusy(true);
    int count = 0;
    for (QWidget* top : QApplication::topLevelWidgets())
        count += top->objectName() == QLatin1String("frmUnderConstruction") ? 1 : 0;
    QCOMPARE(count, 1);
    QWidget* busy = busyWindow();
    QVERIFY(busy->isVisible());
    QCOMPARE(busy->windowTitle(), QStringLiteral("frmUnderConstruction"));
    QCOMPARE(busy->size(), QSize(449, 264));
    // The busy window is a Tool window.
    QVERIFY(busy->windowFlags() & Qt::Tool);
    bool labelFound = false;
    for (QLabel* l : busy->findChildren<QLabel*>()) {
        if (l->text() == QLatin1String("Table Restructure in Progress")) {
            labelFound = true;
            QVERIFY(l->font().bold());
            QCOMPARE(l->font().pixelSize(), 16);
            QCOMPARE(l->font().family(), QStringLiteral("Tahoma"));
        } else if (!l->pixmap().isNull()) {
            // Any label showing a pixmap shows it at 150 by 150.
            QCOMPARE(l->pixmap().size(), QSize(150, 150));
        }
    }
    QVERIFY(labelFound);
    // Centred on the main window.
    QVERIFY((busy->frameGeometry().center() - w.frameGeometry().center()).manhattanLength() <= 4);
    w.showRestructureBusy(false);
    QVERIFY(!busyWindow());
    // An off call with no busy window left must do nothing.
    w.showRestructureBusy(false);
}

void TestMainWindow::modalDialogIsKeptWhileOpenAndReleasedAfter() {
    MainWindow w;
    QPointer<QDialog> made;
    bool referenceWhileOpen = false;
    // ref aliases the window's own member, so the test sees exactly what runModal stores there.
    QPointer<QDialog>& ref = w.platformSetup;
    auto check = [&]() {
        referenceWhileOpen = ref && ref == made && made->isVisible();
        made->accept();
    };
    // runModal makes the dialog with the factory, keeps it in ref and runs it modally. The queued
    // check runs inside that modal loop, while the dialog is open.
    w.runModal(ref, [&]() {
        made = new QDialog(&w);
        QTimer::singleShot(0, made, check);
        return made.data();
    });
    QVERIFY(referenceWhileOpen);
    QVERIFY(!ref);
    // made is null after runModal, so the dialog was deleted, not just hidden, and ref was cleared
    // too.
    QVERIFY(!made); // released
    QVERIFY(w.findChildren<QDialog*>().isEmpty());
}

void TestMainWindow::modalDialogThatCannotBeMadeLeavesNoReference() {
    MainWindow w;
    // A factory that throws, or one that returns nullptr, leaves the reference null. The throw
    // does not escape runModal, or this test would fail.
    w.runModal(w.ethernetSetup, []() -> QDialog* { throw std::runtime_error("cannot make it"); });
    QVERIFY(!w.ethernetSetup);
    w.runModal(w.ethernetSetup, []() -> QDialog* { return nullptr; });
    QVERIFY(!w.ethernetSetup);
}

void TestMainWindow::settingsItemsRunTheirDialogModallyAndReleaseIt_data() {
    QTest::addColumn<QString>("item");
    QTest::newRow("audit trail") << "mnuFile_ViewAudit";
    QTest::newRow("platform setup") << "mnuTools_Options";
    QTest::newRow("qxd setup") << "mnuSettings_QXD";
    QTest::newRow("ethernet setup") << "mnuSettings_Ethernet";
    QTest::newRow("pabx setup") << "mnuSettings_VT50";
}

void TestMainWindow::settingsItemsRunTheirDialogModallyAndReleaseIt() {
    QFETCH(QString, item);
    QTemporaryDir dir;
    Rig rig(dir);
    rig.showAndStart();
    MainWindow& w = *rig.window;
    // Maps each menu item name to the window member that holds its dialog while it runs.
    const QHash<QString, QPointer<QDialog>*> references = {
        {"mnuFile_ViewAudit", &w.auditTrailViewer}, {"mnuTools_Options", &w.platformSetup},
        {"mnuSettings_QXD", &w.qxdSetup},           {"mnuSettings_Ethernet", &w.ethernetSetup},
        {"mnuSettings_VT50", &w.pbxSetup},
    };
    // Every row of the data table is a key here, so value() never returns nullptr in this test.
    QPointer<QDialog>& ref = *references.value(item);

    // Whatever comes up modally is noted and dismissed.
    QList<QPointer<QDialog>> seen;
    bool referenceHeldTheDialog = false;
    QTimer dismiss;
    dismiss.setInterval(20);
    // Every 20 ms any active modal dialog is recorded, checked against the reference and rejected.
    // A dialog that opens another modal one gets that one dismissed on a later tick.
    connect(&dismiss, &QTimer::timeout, [&]() {
        auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!modal)
            return;
        seen << modal;
        // The flag is kept once set, so a later dialog that is not the referenced one cannot clear
        // it.
        referenceHeldTheDialog = referenceHeldTheDialog || ref == modal;
        modal->reject();
    });
    dismiss.start();
    // trigger() returns only after every modal dialog has been dismissed.
    w.findChild<QAction*>(item)->trigger();
    dismiss.stop();

    // A handler that opens nothing yet leaves nothing behind either.
    if (!seen.isEmpty())
        QVERIFY(referenceHeldTheDialog);
    QVERIFY(!ref);
    // The dialogs may be deleted only after control returns to the event loop, so their deletion
    // is polled.
    QTRY_VERIFY(std::all_of(seen.begin(), seen.end(), [](const QPointer<QDialog>& d) { return d.isNull(); }));
    QVERIFY(!QApplication::activeModalWidget());
}

void TestMainWindow::gridStylesKeepTheirColoursAndFonts() {
    QCOMPARE(GridStyles::selectionStyle().background, QColor(255, 255, 170));
    QCOMPARE(GridStyles::selectionStyle().text, QColor(Qt::black));
    // The selection style sets no font; the header and group-by-box styles do.
    QVERIFY(!GridStyles::selectionStyle().font);
    QCOMPARE(GridStyles::headerStyle().background, QColor(41, 99, 194));
    QCOMPARE(GridStyles::headerStyle().text, QColor(Qt::white));
    QCOMPARE(GridStyles::headerStyle().font->family(), QStringLiteral("Courier New"));
    QCOMPARE(GridStyles::headerStyle().font->pixelSize(), 12);
    QCOMPARE(GridStyles::groupByBoxStyle().background, QColor(219, 207, 181));
    QCOMPARE(GridStyles::groupByBoxStyle().font->family(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(GridStyles::groupByBoxStyle().font->pixelSize(), 11);
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
