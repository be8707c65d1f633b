// The raw data and post info views, opened from the real main window.

#include "../cloud/cloudfixture.h"
#include "app/collector.h"
#include "cloud/clouduploader.h"
#include "devicelink/devicelink.h"
#include "storage/callrecordstore.h"
#include "storage/recordsource.h"
#include "support/fakes.h"
#include "support/windowrig.h"
#include "ui/gridstyles.h"
#include "ui/mainwindow.h"
#include "ui/pictures.h"
#include "ui/postinfoview.h"
#include "ui/rawdataview.h"
#include "ui/splashscreen.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTableView>
#include <QTest>
#include <memory>

namespace {

// Shows the main window at once so views opened from it are visible. rawLines hands out the
// collector's raw-view line list by reference, so tests can overwrite it or prepend to it before a
// view reads it.
struct Rig : WindowRig {
    explicit Rig(QTemporaryDir& d) : WindowRig(d) { window->show(); }
    QStringList& rawLines() { return collector->records().RawViewLines; }
};

// Counts only the children of type View that are visible right now. A closed view is hidden but
// may not be deleted yet, and it does not count.
template <class View> int openCount(const MainWindow& w) {
    int n = 0;
    for (View* v : w.findChildren<View*>())
        n += v->isVisible() ? 1 : 0;
    return n;
}

// Orders the labels by their on-screen y, so the texts read as a user sees them whatever the order
// of lineLabels. With the tops checked in rawViewHasItsLabelsInPlace, label 15 (y 12) comes first
// and label 0 (y 256) comes last.
QStringList labelTextsTopToBottom(const RawDataView& view) {
    QList<QLabel*> labels(view.lineLabels.begin(), view.lineLabels.end());
    std::sort(labels.begin(), labels.end(), [](QLabel* a, QLabel* b) { return a->y() < b->y(); });
    QStringList texts;
    for (QLabel* l : labels)
        texts << l->text();
    return texts;
}

} // namespace

// Each slot makes its own QTemporaryDir and Rig, so ini files and window state never carry over
// from one test to the next.
class TestViews : public QObject {
    Q_OBJECT
private slots:
    void viewsOpenOnceAndAgainAfterClosing_data();
    void viewsOpenOnceAndAgainAfterClosing();
    void rawViewHasItsLabelsInPlace();
    void rawViewShowsTheNewestLineAtTheBottom();
    void rawViewFollowsNewLinesAsTheyCome();
    void rawViewShowsDeviceTextAsOneLineOfPlainText();
    void rawViewFollowsNothingOnceClosed();
    void postInfoListsTheRunsRepliesWithTheirTimes();
    void viewPlacesSurviveReopening_data();
    void viewPlacesSurviveReopening();
    void viewsAreClosedByTheirCloseButton_data();
    void viewsAreClosedByTheirCloseButton();
    void viewerThatCannotBeMadeIsDroppedSilently();
    void splashIsAWhiteBorderlessProductPicture();
    void picturesHaveTheirSizesAndAreNotBlank();
    void gridStylesColourTheSelectionAndHeaders();
};

// Each row pairs the object name of a menu action with the window title expected on the view that
// action opens.
void TestViews::viewsOpenOnceAndAgainAfterClosing_data() {
    QTest::addColumn<QString>("menuItem");
    QTest::addColumn<QString>("caption");
    QTest::newRow("raw data") << "mnuView_RawData"
                              << "Tevrin Cloud Parser : View Raw Data";
    QTest::newRow("post info") << "mnuView_PostInfo"
                               << "Tevrin Cloud Parser : View Post Info";
}

void TestViews::viewsOpenOnceAndAgainAfterClosing() {
    QFETCH(QString, menuItem);
    QFETCH(QString, caption);
    QTemporaryDir dir;
    Rig rig(dir);
    MainWindow& w = *rig.window;
    auto* item = w.findChild<QAction*>(menuItem);
    QVERIFY(item);
    // Both rows share this body, so raw picks which of the window's two view pointers, and which
    // view type, the helpers below look at.
    const bool raw = menuItem == QLatin1String("mnuView_RawData");
    auto reference = [&]() -> QWidget* {
        return raw ? static_cast<QWidget*>(w.rawDataView.data()) : w.postInfoView.data();
    };
    auto count = [&]() { return raw ? openCount<RawDataView>(w) : openCount<PostInfoView>(w); };

    // The first trigger must make a tool window parented to the main window, with the row's
    // caption.
    item->trigger();
    QPointer<QWidget> first = reference();
    QVERIFY(first);
    QVERIFY(first->isVisible());
    QCOMPARE(first->windowTitle(), caption);
    QVERIFY(first->windowFlags() & Qt::Tool);
    QCOMPARE(first->parentWidget(), static_cast<QWidget*>(&w));

    // A second trigger while the view is open must reuse it: there is still one visible view, and
    // the pointer has not changed.
    item->trigger();
    QCOMPARE(count(), 1);
    QCOMPARE(reference(), first.data());

    // Closing clears the window's pointer synchronously, but the widget is deleted later.
    // QTRY_VERIFY therefore lets the event loop run until the QPointer goes null.
    first->close();
    QVERIFY(!reference()); // cleared at once
    QTRY_VERIFY(!first);   // and released

    // After closing, a trigger makes a fresh view, and there is still only one visible.
    item->trigger();
    QVERIFY(reference());
    QCOMPARE(count(), 1);
    reference()->close();
}

void TestViews::rawViewHasItsLabelsInPlace() {
    QTemporaryDir dir;
    Rig rig(dir);
    rig.window->rawDataClicked();
    RawDataView* view = rig.window->rawDataView;
    QVERIFY(view);
    // The tops run from 256 for label 0 down to 12 for label 15, in steps of 16 or 17 pixels, so
    // label 0 is the bottom row.
    const int tops[16] = {256, 239, 223, 207, 190, 174, 158, 142, 125, 109, 93, 77, 60, 44, 28, 12};
    for (int k = 0; k < 16; ++k) {
        // Each label must match by object name and by its index in lineLabels. It must sit on
        // linesPanel at x 8 and use an 11-pixel Courier New font.
        QLabel* l = view->findChild<QLabel*>(QStringLiteral("lblView_L%1").arg(k));
        QVERIFY(l);
        QCOMPARE(l, view->lineLabels[k]);
        QCOMPARE(l->parentWidget(), view->linesPanel);
        QCOMPARE(l->geometry().topLeft(), QPoint(8, tops[k]));
        QCOMPARE(l->font().family(), QStringLiteral("Courier New"));
        QCOMPARE(l->font().pixelSize(), 11);
    }
    QCOMPARE(view->linesPanel->palette().color(QPalette::Window), QColor(Qt::white));
    QCOMPARE(view->closeButton->text(), QStringLiteral("Close"));
}

void TestViews::rawViewShowsTheNewestLineAtTheBottom() {
    QTemporaryDir dir;
    Rig rig(dir);
    for (int i = 0; i < 16; ++i)
        rig.rawLines().prepend(QStringLiteral("line %1").arg(i)); // line 15 ends up newest
    rig.window->rawDataClicked();
    RawDataView* view = rig.window->rawDataView;
    view->showRawLines();
    QStringList expected;
    for (int i = 0; i < 16; ++i)
        expected << QStringLiteral("line %1").arg(i); // oldest at the top
    QCOMPARE(labelTextsTopToBottom(*view), expected);
    QCOMPARE(view->lineLabels[0]->text(), QStringLiteral("line 15"));

    // Fewer lines than labels: the top labels stay empty.
    rig.rawLines() = {QStringLiteral("only")};
    view->showRawLines();
    // One line fills only the bottom label, so the other 15 labels read as empty strings.
    const QStringList texts = labelTextsTopToBottom(*view);
    QCOMPARE(texts.last(), QStringLiteral("only"));
    QCOMPARE(texts.count(QString()), 15);
}

void TestViews::rawViewFollowsNewLinesAsTheyCome() {
    QTemporaryDir dir;
    Rig rig(dir);
    // Index 0 is the newest line, so "b" is newer than "a". QTRY_COMPARE allows for the labels
    // being filled only once the event loop runs.
    rig.rawLines() = {QStringLiteral("b"), QStringLiteral("a")};
    rig.window->rawDataClicked();
    RawDataView* view = rig.window->rawDataView;
    QTRY_COMPARE(view->lineLabels[0]->text(), QStringLiteral("b"));
    QCOMPARE(view->lineLabels[1]->text(), QStringLiteral("a"));
    // A new line comes in at the bottom, the older ones move up.
    rig.collector->records().Add_RawView_Line("c");
    // Add_RawView_Line puts "c" at index 0. The open view must pick it up by itself, because
    // showRawLines is not called here.
    QTRY_COMPARE(view->lineLabels[0]->text(), QStringLiteral("c"));
    QCOMPARE(view->lineLabels[1]->text(), QStringLiteral("b"));
    QCOMPARE(view->lineLabels[2]->text(), QStringLiteral("a"));
}

void TestViews::rawViewShowsDeviceTextAsOneLineOfPlainText() {
    QTemporaryDir dir;
    Rig rig(dir);
    // The line holds tags, a tab and a CR LF ending.
    rig.rawLines() = {QStringLiteral("<b>12:01</b>\t0123\r\n")};
    rig.window->rawDataClicked();
    RawDataView* view = rig.window->rawDataView;
    view->showRawLines();
    // The tab becomes one space and the CR and LF become a space each, which gives the two
    // trailing spaces. The tags stay as text, because the label's format is plain and does not
    // render them.
    QCOMPARE(view->lineLabels[0]->text(), QStringLiteral("<b>12:01</b> 0123  "));
    QCOMPARE(view->lineLabels[0]->textFormat(), Qt::PlainText);
}

void TestViews::rawViewFollowsNothingOnceClosed() {
    QTemporaryDir dir;
    Rig rig(dir);
    rig.window->rawDataClicked();
    QPointer<RawDataView> view = rig.window->rawDataView;
    // Pressing the close button clears the window's pointer at once, while the view object may
    // live on until its deferred deletion.
    view->closeButtonClicked();
    QVERIFY(!rig.window->rawDataView);
    // A closed view follows no more lines, and goes.
    rig.collector->records().Add_RawView_Line("after closing");
    // If the view still exists when the new line arrives, its bottom label must not show it. If it
    // is already gone there is nothing to check, and QTRY_VERIFY waits for the deletion.
    if (view)
        QVERIFY(view->lineLabels[0]->text() != QStringLiteral("after closing"));
    QTRY_VERIFY(!view);
}

void TestViews::postInfoListsTheRunsRepliesWithTheirTimes() {
    // The uploader posts to this local server. The short post pause keeps each posting round
    // quick.
    PlatformServer server;
    QVERIFY(server.start());
    QTemporaryDir dir;
    Rig rig(dir);
    MainWindow& w = *rig.window;
    Collector& c = *rig.collector;
    c.cloud().setPostPause(std::chrono::milliseconds(20));
    editCloudSettings(c, [&](CloudSettings& s) {
        s.Cloud_DeviceID = QStringLiteral("VIEW01");
        s.Cloud_Path = server.url();
        s.Post_Interval = 2;
        s.Tevrin_Cloud = true;
    });
    // The archive folders must exist before anything is posted.
    QVERIFY(c.cloud().createArchiveFolders());
    // Each call saves n records from RecordSource::Pabx, named "REC" followed by the index, so
    // every batch is REC0, REC1, and so on.
    const auto addRows = [&c](int n) {
        for (int i = 0; i < n; ++i)
            c.records().Save_Record_CloudData(QByteArrayLiteral("REC") + QByteArray::number(i),
                                              RecordSource::Pabx);
    };
    // Posts the rows waiting, tick by tick, until one more reply has come.
    const auto postOne = [&c]() {
        // It ticks the uploader up to 100 times, 30 ms apart, so it waits at most about 3 seconds.
        // It succeeds only if exactly one reply was added.
        const qsizetype before = c.cloud().postReplies().size();
        for (int i = 0; i < 100 && c.cloud().postReplies().size() == before; ++i) {
            c.cloud().tick();
            QTest::qWait(30);
        }
        return c.cloud().postReplies().size() == before + 1;
    };
    // The stamps come from the rig's clock. Moving it on 90 s between batches gives the two
    // replies different times.
    const QDateTime first = rig.clock.now();
    addRows(2);
    QVERIFY(postOne());
    rig.clock.advanceMs(90 * 1000);
    const QDateTime second = rig.clock.now();
    addRows(2);
    QVERIFY(postOne());
    const QString firstReply = c.cloud().postReplies().at(0).text;
    const QString secondReply = c.cloud().postReplies().at(1).text;
    QVERIFY(firstReply.contains(QStringLiteral("<FileSuccess>True")));

    // Opened after both came: both, oldest first, each after its time.
    w.postInfoClicked();
    // The view is opened only after both replies exist, so it must fill itself from the replies
    // already kept.
    PostInfoView* info = w.postInfoView;
    QVERIFY(info);
    QCOMPARE(info->windowTitle(), QStringLiteral("Tevrin Cloud Parser : View Post Info"));
    QCOMPARE(info->replyText->objectName(), QStringLiteral("Memo_Result"));
    const QString stamp = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    // Each entry is its time as yyyy-MM-dd HH:mm:ss, then two spaces, then the reply text. Entries
    // are joined by a single newline, with none after the last.
    QCOMPARE(info->replyText->toPlainText(), first.toString(stamp) + QStringLiteral("  ") + firstReply +
                                                 QLatin1Char('\n') + second.toString(stamp) +
                                                 QStringLiteral("  ") + secondReply);
    // The memo stays editable, shows no vertical scroll bar and wraps at the widget width.
    QVERIFY(!info->replyText->isReadOnly());
    QCOMPARE(info->replyText->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(info->replyText->lineWrapMode(), QPlainTextEdit::WidgetWidth);

    // A reply while it is open follows at once.
    rig.clock.advanceMs(60 * 1000);
    // A third reply, one minute later, must be appended to the view that is already open.
    const QDateTime third = rig.clock.now();
    addRows(2);
    QVERIFY(postOne());
    QVERIFY(info->replyText->toPlainText().endsWith(third.toString(stamp) + QStringLiteral("  ") +
                                                    c.cloud().postReplies().at(2).text));

    // Closed and opened again: the run's replies are all there still.
    info->close();
    // The three "<FileSuccess>True" markers after reopening show the replies are kept outside the
    // view itself.
    w.postInfoClicked();
    QVERIFY(w.postInfoView);
    QCOMPARE(w.postInfoView->replyText->toPlainText().count(QStringLiteral("<FileSuccess>True")), 3);
}

// Each row names the ini file in the temp directory and the group where that view's place is
// stored.
void TestViews::viewPlacesSurviveReopening_data() {
    QTest::addColumn<QString>("menuItem");
    QTest::addColumn<QString>("iniFile");
    QTest::addColumn<QString>("section");
    QTest::newRow("raw data") << "mnuView_RawData"
                              << "ViewRaw.ini"
                              << "frmViewRawData";
    QTest::newRow("post info") << "mnuView_PostInfo"
                               << "ViewResul.ini"
                               << "frmResultView";
}

void TestViews::viewPlacesSurviveReopening() {
    QFETCH(QString, menuItem);
    QFETCH(QString, iniFile);
    QFETCH(QString, section);
    QTemporaryDir dir;
    Rig rig(dir);
    MainWindow& w = *rig.window;
    auto* item = w.findChild<QAction*>(menuItem);
    // This prefers the raw view when one exists. Each row opens only one view, so it finds the
    // right one.
    auto current = [&]() -> QWidget* {
        return w.rawDataView ? static_cast<QWidget*>(w.rawDataView.data()) : w.postInfoView.data();
    };

    item->trigger();
    QPointer<QWidget> view = current();
    // First opening: its design size, centred on the main window.
    const QSize design = menuItem == QLatin1String("mnuView_RawData") ? QSize(770, 405) : QSize(767, 388);
    QCOMPARE(view->size(), design);
    QVERIFY((view->frameGeometry().center() - w.frameGeometry().center()).manhattanLength() <= 4);

    const QRect place(30, 50, 700, 420);
    // The new place is checked with QTRY_COMPARE, because a move may take effect only after events
    // are processed.
    view->move(place.topLeft());
    view->resize(place.size());
    QTRY_COMPARE(view->pos(), place.topLeft());
    // Closing writes the place. Left and Width are read back from the ini group only once the view
    // has been deleted.
    view->close();
    QTRY_VERIFY(!view);

    QSettings ini(dir.path() + QLatin1Char('/') + iniFile, QSettings::IniFormat);
    QCOMPARE(ini.value(section + QStringLiteral("/Left")).toInt(), place.left());
    QCOMPARE(ini.value(section + QStringLiteral("/Width")).toInt(), place.width());

    // The next opening must restore both the saved position and the saved size.
    item->trigger();
    QCOMPARE(current()->pos(), place.topLeft());
    QCOMPARE(current()->size(), place.size());
    current()->close();
}

void TestViews::viewsAreClosedByTheirCloseButton_data() {
    QTest::addColumn<QString>("menuItem");
    QTest::newRow("raw data") << "mnuView_RawData";
    QTest::newRow("post info") << "mnuView_PostInfo";
}

void TestViews::viewsAreClosedByTheirCloseButton() {
    QFETCH(QString, menuItem);
    QTemporaryDir dir;
    Rig rig(dir);
    MainWindow& w = *rig.window;
    w.findChild<QAction*>(menuItem)->trigger();
    // Only the view the row opened is non-null, so this picks it.
    QWidget* view = w.rawDataView ? static_cast<QWidget*>(w.rawDataView.data()) : w.postInfoView.data();
    auto* button = view->findChild<QPushButton*>(QStringLiteral("cmdClose"));
    QVERIFY(button);
    // A real mouse click on cmdClose must leave both pointers null straight away, with no waiting.
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(!w.rawDataView);
    QVERIFY(!w.postInfoView);
}

void TestViews::viewerThatCannotBeMadeIsDroppedSilently() {
    QTemporaryDir dir;
    Rig rig(dir);
    MainWindow& w = *rig.window;
    // The factory throws. The window must catch it, leave postInfoView null and show nothing
    // through rig.messages.
    w.openViewer<PostInfoView>(w.postInfoView,
                               []() -> PostInfoView* { throw std::runtime_error("no memory"); });
    QVERIFY(!w.postInfoView);
    QVERIFY(rig.messages.shown.empty());
    // It can be opened again.
    w.postInfoClicked();
    // The failed attempt must not block a normal opening later, which yields exactly one visible
    // view.
    QVERIFY(w.postInfoView);
    QCOMPARE(openCount<PostInfoView>(w), 1);
}

void TestViews::splashIsAWhiteBorderlessProductPicture() {
    // The splash has no parent. The QPointer lets the test see it deleted after close.
    QPointer<SplashScreen> splash = new SplashScreen();
    QCOMPARE(splash->objectName(), QStringLiteral("frmSlashScreen"));
    QCOMPARE(splash->windowTitle(), QStringLiteral("Halmor Systems: TevrinCloud"));
    QCOMPARE(splash->size(), QSize(602, 400));
    QVERIFY(splash->windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(splash->palette().color(QPalette::Window), QColor(Qt::white));
    auto* picture = splash->findChild<QLabel*>();
    QVERIFY(picture);
    QCOMPARE(picture->pixmap().size(), QSize(602, 400));
    splash->show();
    // Once shown, it must be centred within 4 pixels of the primary screen's available area.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QVERIFY((splash->frameGeometry().center() - screen.center()).manhattanLength() <= 4);
    // Closing it frees it.
    splash->close();
    QTRY_VERIFY(!splash);
}

void TestViews::picturesHaveTheirSizesAndAreNotBlank() {
    const QList<std::pair<QPixmap, QSize>> pictures = {
        {Pictures::productLogo(), QSize(355, 212)},
        {Pictures::splash(), QSize(602, 400)},
        {Pictures::makerLogo(), QSize(150, 150)},
        {Pictures::cloudIcon(32), QSize(32, 32)},
    };
    // Each picture must have its size. Sampling every fourth pixel across and down must also find
    // more than three distinct colours, so a flat fill fails.
    for (const auto& [pixmap, size] : pictures) {
        QCOMPARE(pixmap.size(), size);
        const QImage img = pixmap.toImage();
        QSet<QRgb> colours;
        for (int y = 0; y < img.height(); y += 4)
            for (int x = 0; x < img.width(); x += 4)
                colours.insert(img.pixel(x, y));
        QVERIFY2(colours.size() > 3, "a picture with something drawn on it");
    }
    // The tray icon must not be null and must offer a 16×16 size.
    QVERIFY(!Pictures::trayIcon().isNull());
    QVERIFY(Pictures::trayIcon().availableSizes().contains(QSize(16, 16)));
}

void TestViews::gridStylesColourTheSelectionAndHeaders() {
    QTableView grid;
    // After apply, both the active and inactive highlight must be (255, 255, 170) with black
    // selected text. The header's style sheet must name (41, 99, 194) in QColor::name's #rrggbb
    // form.
    GridStyles::apply(grid);
    QCOMPARE(grid.palette().color(QPalette::Active, QPalette::Highlight), QColor(255, 255, 170));
    QCOMPARE(grid.palette().color(QPalette::Inactive, QPalette::Highlight), QColor(255, 255, 170));
    QCOMPARE(grid.palette().color(QPalette::Active, QPalette::HighlightedText), QColor(Qt::black));
    QVERIFY(grid.horizontalHeader()->styleSheet().contains(QColor(41, 99, 194).name()));
    QCOMPARE(grid.horizontalHeader()->font().family(), QStringLiteral("Courier New"));
}

QTEST_MAIN(TestViews)
#include "tst_views.moc"
