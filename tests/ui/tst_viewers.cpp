// The log viewers against a real database: which rows each date range lists
// and in what order, how rows are read as the grid scrolls, what a failure
// leaves behind, the grids' look, the position files and how the main window
// opens the viewers.
#include "app/appapi.h"
#include "app/collector.h"
#include "app/viewercontext.h"
#include "core/formats.h"
#include "support/fakes.h"
#include "support/testenv.h"
#include "ui/audittrailviewer.h"
#include "ui/gridstyles.h"
#include "ui/mainwindow.h"
#include "ui/postinfoview.h"
#include "ui/postresultsviewer.h"
#include "ui/rawdataview.h"

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

namespace {
// Picks which of the two log viewers a test drives, and so which table `insertRows` fills;
// data-driven tests carry it as a column.
enum class Viewer { Audit, Post };
// Regular expression for the warning the audit viewer writes when its list query fails. The pipes
// are escaped because a bare "|" means alternation, and ".+" lets the middle field hold any text.
const QString kAuditError =
    QStringLiteral("frmAuditTrail \\| .+ \\| SQL Query Failed: Populate_AuditTrail_List_SQL");
} // namespace
// Registering the enum with the meta-type system lets `QTest::addColumn<Viewer>` store it in test
// data and lets `QFETCH` read it back.
Q_DECLARE_METATYPE(Viewer)

class TestViewers : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    // The collector is built on this clock, so "today" is 2028-02-10 at 10:00 unless a test moves
    // it with `set`.
    std::unique_ptr<FakeClock> clock;
    std::unique_ptr<RecordingStatusView> view;
    // Records the messages the program shows; the failure tests check that `shown` stays empty to
    // prove that no message reaches the user.
    std::unique_ptr<RecordingMessages> msgs;
    // Owns the database and the API the viewers read through. It is built in `init` after the
    // objects it takes, and `cleanup` resets it first.
    std::unique_ptr<Collector> collector;

    // Runs one statement on the collector's database, binding `values` in order to the `?`
    // placeholders. Returns false if the statement fails to prepare or to run, and writes the
    // driver's error text as a warning only in the second case.
    bool exec(const QString& sql, const QVariantList& values = {}) {
        QSqlQuery q(collector->db().handle());
        if (!q.prepare(sql))
            return false;
        for (const QVariant& v : values)
            q.addBindValue(v);
        if (!q.exec()) {
            qWarning() << q.lastError().text();
            return false;
        }
        return true;
    }
    // One row per stamp ("" stores no date); returns the keys in insertion order.
    QList<qint64> insertRows(Viewer viewer, const QStringList& stamps) {
        QList<qint64> keys;
        QSqlDatabase db = collector->db().handle();
        // If any row fails, the rollback undoes the rows already inserted in this call and the
        // empty list returned tells the caller so. That is why callers compare the returned size
        // with the number of stamps.
        db.transaction(); // one commit for the lot
        QSqlQuery q(db);
        // One prepared statement serves every stamp; each `exec` uses the values bound since the
        // previous one, in column order.
        if (viewer == Viewer::Audit)
            q.prepare(QStringLiteral("INSERT INTO Audit_Trail (AuditID, AuditText, Entry_DateTime, "
                                     "Enrty_DateTimeStr) VALUES (?, ?, ?, ?)"));
        else
            q.prepare(
                QStringLiteral("INSERT INTO PostResults_Table (PostResult, ErrorMessage, FileSuccess, "
                               "FileNamePass, RowsProcessed, FileSizeMsg, PostDateTime, PostDateTimeStr) "
                               "VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
        for (const QString& stamp : stamps) {
            // An empty stamp binds a null string to the date column while the text column still
            // gets the empty string. Such a row has no date to fall in a range, and the "all" case
            // expects it listed while the "today" case does not.
            const QVariant stored =
                stamp.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(stamp);
            // Audit rows all get ID 100 and text that names their stamp, so
            // `auditGridShowsItsColumns` can expect "entry at " followed by the stamp.
            if (viewer == Viewer::Audit) {
                q.addBindValue(100);
                q.addBindValue(QStringLiteral("entry at ") + stamp);
                q.addBindValue(stored);
                q.addBindValue(stamp);
            } else {
                // Post rows get fixed values apart from the file name, which names the stamp; the
                // grid test reads these same values back column by column.
                q.addBindValue(QStringLiteral("<Result>OK</Result>"));
                q.addBindValue(QString());
                q.addBindValue(QStringLiteral("True"));
                q.addBindValue(QStringLiteral("upload ") + stamp);
                q.addBindValue(QStringLiteral("10"));
                q.addBindValue(QStringLiteral("1k"));
                q.addBindValue(stored);
                q.addBindValue(stamp);
            }
            if (!q.exec()) {
                qWarning() << q.lastError().text();
                db.rollback();
                return {};
            }
            // Keys grow with insertion, so a listing that is newest first by key runs from the
            // last insert to the first.
            keys << q.lastInsertId().toLongLong();
        }
        db.commit();
        return keys;
    }
    // Makes `count` rows dated now, one second earlier, and so on back. When `otherDayEvery` is
    // given, a row with that stamp follows each of them, so today's keys are every other key: 700
    // gives 1400 rows.
    void bulkToday(Viewer viewer, int count, const QString& otherDayEvery = {}) {
        QStringList stamps;
        for (int k = 0; k < count; ++k) {
            const QDateTime at = clock->now().addSecs(-k);
            // Each stamp goes through the database's own stored form, so the text matches what the
            // program itself writes.
            stamps << Database::toStored(at).toString();
            if (!otherDayEvery.isEmpty())
                stamps << otherDayEvery;
        }
        // `insertRows` returns an empty list when any insert fails, so this size check catches a
        // failed batch.
        QCOMPARE(insertRows(viewer, stamps).size(), stamps.size());
    }
    // With no owner the caller owns the new widget; the tests hold it in a `unique_ptr`.
    QWidget* makeViewer(Viewer viewer, QWidget* owner = nullptr) {
        if (viewer == Viewer::Audit)
            return new AuditTrailViewer(context(), owner);
        return new PostResultsViewer(context(), owner);
    }
    // Any widget that is not an `AuditTrailViewer` is taken to be a `PostResultsViewer`; the same
    // holds in `gridOf`.
    static LogListModel* modelOf(QWidget* w) {
        if (auto* a = qobject_cast<AuditTrailViewer*>(w))
            return a->auditRows;
        return qobject_cast<PostResultsViewer*>(w)->postResultRows;
    }
    static QTableView* gridOf(QWidget* w) {
        if (auto* a = qobject_cast<AuditTrailViewer*>(w))
            return a->auditGrid;
        return qobject_cast<PostResultsViewer*>(w)->postResultsGrid;
    }
    // Built anew from the collector's API on each call.
    ViewerContext context() const { return collector->api().viewerContext(); }
    // Both viewers give their date-range box this object name, so one lookup serves either viewer.
    static QComboBox* listOf(QWidget* w) {
        return w->findChild<QComboBox*>(QStringLiteral("cmbAuditTrailBy"));
    }
    // Drains the model. While more rows can be fetched, it either runs pending events, so a read
    // already under way takes its next slice, or asks for the next page. It then returns every
    // row's key in model order, so the loop ends only when `canFetchMore` reports nothing left.
    static QList<qint64> listedKeys(LogListModel* m) {
        while (m->canFetchMore({})) {
            if (m->isReading())
                QCoreApplication::processEvents(); // the next slice is due
            else
                m->fetchMore({});
        }
        QList<qint64> keys;
        for (int r = 0; r < m->rowCount(); ++r)
            keys << m->keyAt(r).toLongLong();
        return keys;
    }

private slots:
    // Each test gets its own folder, clock, collector and database. Both log tables are emptied,
    // so a test sees only the rows it inserts.
    void init() {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        clock = std::make_unique<FakeClock>(QDateTime(QDate(2028, 2, 10), QTime(10, 0, 0)));
        view = std::make_unique<RecordingStatusView>();
        msgs = std::make_unique<RecordingMessages>();
        collector = std::make_unique<Collector>(dir->path(), *clock, *view, *msgs);
        collector->openDatabase();
        QVERIFY(exec(QStringLiteral("DELETE FROM Audit_Trail")));
        QVERIFY(exec(QStringLiteral("DELETE FROM PostResults_Table")));
    }
    // The collector is reset first because it was built from the clock, view and messages. The
    // temporary folder goes last, so it outlives everything that uses its files.
    void cleanup() {
        collector.reset();
        msgs.reset();
        view.reset();
        clock.reset();
        dir.reset();
    }

    // `index` is the position in `LogDates::items()`: 1 is Today, 2 This Month, 3 This Year. Each
    // end is the last whole second of the last day, so February 2028 ends on the 29th and February
    // 2027 on the 28th.
    void rangesEndOnTheLastSecondOfTheirLastDay_data() {
        QTest::addColumn<QDate>("today");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::newRow("today") << QDate(2028, 2, 10) << 1 << "2028-02-10 00:00:00.000"
                               << "2028-02-10 23:59:59.000";
        QTest::newRow("leap February") << QDate(2028, 2, 10) << 2 << "2028-02-01 00:00:00.000"
                                       << "2028-02-29 23:59:59.000";
        QTest::newRow("plain February") << QDate(2027, 2, 3) << 2 << "2027-02-01 00:00:00.000"
                                        << "2027-02-28 23:59:59.000";
        QTest::newRow("April") << QDate(2027, 4, 30) << 2 << "2027-04-01 00:00:00.000"
                               << "2027-04-30 23:59:59.000";
        QTest::newRow("December") << QDate(2027, 12, 31) << 2 << "2027-12-01 00:00:00.000"
                                  << "2027-12-31 23:59:59.000";
        QTest::newRow("this year") << QDate(2027, 6, 1) << 3 << "2027-01-01 00:00:00.000"
                                   << "2027-12-31 23:59:59.000";
    }
    // `rangeFor` gives the bounds as text in the stored form, with milliseconds, so they can be
    // compared with the stored stamps.
    void rangesEndOnTheLastSecondOfTheirLastDay() {
        QFETCH(QDate, today);
        QFETCH(int, index);
        QFETCH(QString, start);
        QFETCH(QString, end);
        const auto range = LogDates::rangeFor(index, today);
        QVERIFY(range.has_value());
        QCOMPARE(range->start, start);
        QCOMPARE(range->end, end);
    }

    // "All" (0) and any index outside the list give no range, so nothing filters the rows.
    void allAndUnknownIndexesHaveNoRange() {
        QVERIFY(!LogDates::rangeFor(0, QDate(2028, 2, 10)));
        QVERIFY(!LogDates::rangeFor(4, QDate(2028, 2, 10)));
        QVERIFY(!LogDates::rangeFor(-1, QDate(2028, 2, 10)));
        QCOMPARE(LogDates::items(), (QStringList{"All", "Today", "This Month", "This Year"}));
    }

    // `listed` holds one character per stamp, '1' where that stamp's row should appear, so each
    // case reads as a row of flags beside its stamps.
    void eachRangeListsItsRowsNewestFirst_data() {
        QTest::addColumn<Viewer>("viewer");
        QTest::addColumn<QDate>("today");
        QTest::addColumn<int>("index");
        QTest::addColumn<QStringList>("stamps");
        QTest::addColumn<QString>("listed"); // 1 for each stamp that is listed

        struct Case {
            const char* name;
            QDate today;
            int index;
            QStringList stamps;
            const char* listed;
        };
        // In "today", "10110010" keeps 00:00:00.000 and 23:59:59.000 but drops 23:59:59.500 and
        // the day before at 23:59:59.999. Both bounds are inclusive, and a row later than the
        // end's whole second is left out; the same holds at each month's and the year's end.
        const QList<Case> cases{
            {"today",
             QDate(2028, 2, 10),
             1,
             {"2028-02-10 12:00:00.000", "2028-02-09 23:59:59.999", "2028-02-10 00:00:00.000",
              "2028-02-10 23:59:59.000", "2028-02-10 23:59:59.500", "2028-02-11 00:00:00.000",
              "2028-02-10 08:30:00.250", ""},
             "10110010"},
            {"leap February",
             QDate(2028, 2, 10),
             2,
             {"2028-01-31 23:59:59.999", "2028-02-01 00:00:00.000", "2028-02-29 23:59:59.000",
              "2028-02-29 23:59:59.500", "2028-03-01 00:00:00.000", "2028-02-15 08:00:00.000"},
             "011001"},
            {"April has 30 days",
             QDate(2027, 4, 5),
             2,
             {"2027-04-30 23:59:59.000", "2027-04-30 23:59:59.500", "2027-05-01 00:00:00.000",
              "2027-03-31 23:59:59.000", "2027-04-01 00:00:00.000"},
             "10001"},
            {"plain February",
             QDate(2027, 2, 3),
             2,
             {"2027-02-28 23:59:59.000", "2027-02-28 23:59:59.500", "2027-03-01 00:00:00.000",
              "2027-02-29 00:00:00.000"},
             "1000"},
            {"this year",
             QDate(2027, 6, 1),
             3,
             {"2026-12-31 23:59:59.000", "2027-01-01 00:00:00.000", "2027-12-31 23:59:59.000",
              "2027-12-31 23:59:59.500", "2028-01-01 00:00:00.000"},
             "01100"},
            {"all",
             QDate(2027, 6, 1),
             0,
             {"2026-12-31 23:59:59.000", "", "2030-01-01 00:00:00.000", "1999-05-05 05:05:05.005"},
             "1111"},
        };
        // Every case runs once for each viewer, named for example "audit, today", since both
        // viewers must list the same rows.
        for (Viewer viewer : {Viewer::Audit, Viewer::Post})
            for (const Case& c : cases)
                QTest::addRow("%s, %s", viewer == Viewer::Audit ? "audit" : "post", c.name)
                    << viewer << c.today << c.index << c.stamps << QString::fromLatin1(c.listed);
    }
    // The clock is set to 09:15 on the case's day. Expected keys are gathered from the last insert
    // back to the first, keeping only flagged ones: for "10110010" with keys k0 to k7 this gives
    // k6, k3, k2, k0.
    void eachRangeListsItsRowsNewestFirst() {
        QFETCH(Viewer, viewer);
        QFETCH(QDate, today);
        QFETCH(int, index);
        QFETCH(QStringList, stamps);
        QFETCH(QString, listed);
        clock->set(QDateTime(today, QTime(9, 15)));
        const QList<qint64> keys = insertRows(viewer, stamps);
        QCOMPARE(keys.size(), stamps.size());
        QList<qint64> expected;
        for (int k = int(keys.size()) - 1; k >= 0; --k)
            if (listed.at(k) == QLatin1Char('1'))
                expected << keys.at(k);

        std::unique_ptr<QWidget> w(makeViewer(viewer));
        w->show();
        // Showing the viewer first lists Today; changing the index reads the chosen range again.
        // When `index` is 1 the box does not change, and the Today listing from showing it stands.
        listOf(w.get())->setCurrentIndex(index);
        QCOMPARE(listedKeys(modelOf(w.get())), expected);
    }

    void openingListsTodayOnly_data() {
        QTest::addColumn<Viewer>("viewer");
        QTest::newRow("audit") << Viewer::Audit;
        QTest::newRow("post") << Viewer::Post;
    }
    // Of the four rows, only those at 09:00 and 07:00 on 2028-02-10 are today's, and they list
    // with the later key first: keys[2], then keys[0].
    void openingListsTodayOnly() {
        QFETCH(Viewer, viewer);
        const QList<qint64> keys = insertRows(viewer, {"2028-02-10 09:00:00.000", "2028-02-09 09:00:00.000",
                                                       "2028-02-10 07:00:00.000", "2028-01-10 09:00:00.000"});
        std::unique_ptr<QWidget> w(makeViewer(viewer));
        QCOMPARE(modelOf(w.get())->rowCount(), 0); // nothing is read before the window shows
        w->show();
        QCOMPARE(listOf(w.get())->currentIndex(), 1);
        QCOMPARE(listOf(w.get())->currentText(), QStringLiteral("Today"));
        QCOMPARE(listedKeys(modelOf(w.get())), (QList<qint64>{keys[2], keys[0]}));
        QCOMPARE(w->windowTitle(), viewer == Viewer::Audit
                                       ? QStringLiteral("Tevrin Cloud Parser : View Audit Trail")
                                       : QStringLiteral("Tevrin Cloud Parser : View Post Results"));
        // New rows appear only when a range is picked again.
        const QList<qint64> later = insertRows(viewer, {"2028-02-10 09:30:00.000"});
        // The row inserted after showing is not read in; the list keeps its two rows until a range
        // is picked.
        QCOMPARE(modelOf(w.get())->rowCount(), 2);
        // Going through All and back is needed because setting index 1 again would not change the
        // box and so would not read anything.
        listOf(w.get())->setCurrentIndex(0);
        listOf(w.get())->setCurrentIndex(1);
        QCOMPARE(listedKeys(modelOf(w.get())), (QList<qint64>{later[0], keys[2], keys[0]}));
    }

    // Shows one row at 09:05:07.123, with no saved position.
    void auditGridShowsItsColumns() {
        insertRows(Viewer::Audit, {"2028-02-10 09:05:07.123"});
        AuditTrailViewer w(context());
        w.show();
        QTableView* grid = w.auditGrid;
        QAbstractItemModel* m = grid->model();
        const QStringList captions{"#", "Date Time", "Audit ID", "Audit Entry"};
        const QList<int> widths{39, 115, 73, 499};
        const QList<Qt::Alignment> aligns{Qt::AlignHCenter, Qt::AlignHCenter, Qt::AlignHCenter,
                                          Qt::AlignLeft};
        QCOMPARE(m->columnCount(), 4);
        for (int c = 0; c < 4; ++c) {
            QCOMPARE(m->headerData(c, Qt::Horizontal).toString(), captions[c]);
            QCOMPARE(grid->columnWidth(c), widths[c]);
            QCOMPARE(Qt::Alignment(m->index(0, c).data(Qt::TextAlignmentRole).toInt()) &
                         Qt::AlignHorizontal_Mask,
                     aligns[c]);
        }
        // The date column drops the milliseconds and shows day/month/two-digit year: 2028-02-10
        // becomes 10/02/28.
        QCOMPARE(m->index(0, 1).data().toString(), QStringLiteral("10/02/28 09:05:07"));
        // The date and time fit their column whole.
        QVERIFY(grid->fontMetrics().horizontalAdvance(m->index(0, 1).data().toString()) + 8 <=
                grid->columnWidth(1));
        QCOMPARE(m->index(0, 2).data().toString(), QStringLiteral("100"));
        QCOMPARE(m->index(0, 3).data().toString(), QStringLiteral("entry at 2028-02-10 09:05:07.123"));
        QCOMPARE(w.findChild<QWidget*>(QStringLiteral("lblHeading"))->accessibleName(),
                 QStringLiteral("Audit Trail"));
        // With no saved position the window opens at this size.
        QCOMPARE(w.size(), QSize(757, 403));
    }

    // Post grid: columns 0 to 4 are centred and 5 to 7 left-aligned; the time column may grow past
    // 149 to fit its text.
    void postGridShowsItsColumns() {
        insertRows(Viewer::Post, {"2028-02-10 09:05:07.123"});
        PostResultsViewer w(context(), nullptr);
        w.show();
        QAbstractItemModel* m = w.postResultsGrid->model();
        const QStringList captions{"#",         "Date/Time", "File Name",   "Success",
                                   "Processed", "Error",     "Post Result", "Address"};
        const QList<int> widths{39, 149, 262, 62, 72, 162, 479, 240};
        QCOMPARE(m->columnCount(), 8);
        for (int c = 0; c < 8; ++c) {
            QCOMPARE(m->headerData(c, Qt::Horizontal).toString(), captions[c]);
            // The time column is as wide as its texts need, at least its design width.
            if (c == 1)
                QVERIFY(w.postResultsGrid->columnWidth(c) >= widths[c]);
            else
                QCOMPARE(w.postResultsGrid->columnWidth(c), widths[c]);
            const Qt::Alignment h =
                Qt::Alignment(m->index(0, c).data(Qt::TextAlignmentRole).toInt()) & Qt::AlignHorizontal_Mask;
            QCOMPARE(h, c >= 5 ? Qt::AlignLeft : Qt::AlignHCenter);
        }
        // The stored text of the post time, not the date-time field.
        QCOMPARE(m->index(0, 1).data().toString(), QStringLiteral("2028-02-10 09:05:07.123"));
        QCOMPARE(m->index(0, 2).data().toString(), QStringLiteral("upload 2028-02-10 09:05:07.123"));
        QCOMPARE(m->index(0, 3).data().toString(), QStringLiteral("True"));
        QCOMPARE(m->index(0, 4).data().toString(), QStringLiteral("10"));
        QCOMPARE(m->index(0, 6).data().toString(), QStringLiteral("<Result>OK</Result>"));
        QCOMPARE(w.findChild<QWidget*>(QStringLiteral("lblHeading"))->accessibleName(),
                 QStringLiteral("Post Results"));
    }

    // The post time shows whole, date and time, for any day of the year.
    void postTimeIsReadableWhole() {
        // Ten days in each month (1, 4, ... 28) at 23:59:59 give 120 texts. Each must fit in the
        // time column less 8 pixels of room left for the cell's margins.
        PostResultsViewer w(context(), nullptr);
        w.show();
        const QFontMetrics metrics(w.postResultsGrid->font());
        const int room = w.postResultsGrid->columnWidth(1) - 8;
        for (int month = 1; month <= 12; ++month)
            for (int day = 1; day <= 28; day += 3) {
                const QString text =
                    Formats::weekdayFirst(QDateTime(QDate(2028, month, day), QTime(23, 59, 59)));
                QVERIFY2(metrics.horizontalAdvance(text) <= room, qPrintable(text));
            }
    }

    // Escape closes a viewer as its Close button does.
    void escapeClosesTheViewers_data() {
        QTest::addColumn<int>("which");
        QTest::newRow("View Raw Data") << 0;
        QTest::newRow("View Post Info") << 1;
        QTest::newRow("View Post Results") << 2;
    }
    // `which` picks the viewer. The `QPointer` turns null once the window is deleted, so `!w`
    // proves that Escape both closed it and released it.
    void escapeClosesTheViewers() {
        QFETCH(int, which);
        QPointer<ViewerWindow> w;
        if (which == 0)
            w = new RawDataView(context(), nullptr);
        else if (which == 1)
            w = new PostInfoView(context(), nullptr);
        else
            w = new PostResultsViewer(context(), nullptr);
        QSignalSpy closed(w.data(), &ViewerWindow::formClosed);
        w->show();
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.data()));
        // Escape goes to the focused widget when there is one, since that is where a user's key
        // press would land.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : w.data(), Qt::Key_Escape);
        QTRY_COMPARE(closed.size(), 1);
        QTRY_VERIFY(!w);
    }

    void gridsAreReadOnlyAndStyled_data() { openingListsTodayOnly_data(); }
    // The grid is checked for row selection, no editing, no sorting, its fonts and colours, and
    // its group-by label, named after the grid.
    void gridsAreReadOnlyAndStyled() {
        QFETCH(Viewer, viewer);
        insertRows(viewer, {"2028-02-10 09:00:00.000"});
        std::unique_ptr<QWidget> w(makeViewer(viewer));
        w->show();
        QTableView* grid = gridOf(w.get());
        QCOMPARE(grid->selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
        QVERIFY(!grid->isSortingEnabled());
        QVERIFY(!(grid->model()->flags(grid->model()->index(0, 0)) & Qt::ItemIsEditable));
        QCOMPARE(grid->font().family(), QStringLiteral("Arial"));
        QCOMPARE(grid->font().pixelSize(), 11);
        QCOMPARE(grid->horizontalHeader()->defaultAlignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
        for (auto group : {QPalette::Active, QPalette::Inactive})
            QCOMPARE(grid->palette().color(group, QPalette::Highlight), QColor(255, 255, 170));
        QCOMPARE(grid->horizontalHeader()->font().family(), QStringLiteral("Courier New"));
        QCOMPARE(grid->horizontalHeader()->font().pixelSize(), 12);
        QVERIFY(grid->horizontalHeader()->styleSheet().contains(QColor(41, 99, 194).name()));
        QVERIFY(grid->verticalHeader()->styleSheet().contains(QColor(41, 99, 194).name()));
        auto* groupBy = w->findChild<QLabel*>(grid->objectName() + QStringLiteral("_GroupByBox"));
        QVERIFY(groupBy);
        QCOMPARE(groupBy->palette().color(QPalette::Window), QColor(219, 207, 181));
        // A click selects the whole row.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                          grid->visualRect(grid->model()->index(0, 1)).center());
        // A click on one cell selects as many indexes as there are columns, which means the whole
        // row; F2 then opens no editor.
        QCOMPARE(grid->selectionModel()->selectedIndexes().size(), grid->model()->columnCount());
        QTest::keyClick(grid, Qt::Key_F2);
        QVERIFY(!grid->indexWidget(grid->model()->index(0, 1)));
    }

    void rowsAreReadAsTheGridScrolls_data() { openingListsTodayOnly_data(); }
    // 700 rows of today alternate with 700 of the day before, 1400 rows in all.
    void rowsAreReadAsTheGridScrolls() {
        QFETCH(Viewer, viewer);
        // 700 rows of today between 700 rows of the day before.
        bulkToday(viewer, 700, QStringLiteral("2028-02-09 12:00:00.000"));
        std::unique_ptr<QWidget> w(makeViewer(viewer));
        w->show();
        LogListModel* m = modelOf(w.get());
        QTableView* grid = gridOf(w.get());
        // Showing the viewer reads only the first page of today's rows, leaving more to fetch.
        QCOMPARE(m->rowCount(), LogListModel::PageSize);
        QVERIFY(m->canFetchMore({}));
        grid->scrollToBottom();
        // Scrolling to the bottom makes the view ask for more, and one fetch adds no more than one
        // page.
        QTRY_VERIFY(m->rowCount() > LogListModel::PageSize);
        QVERIFY(m->rowCount() <= 2 * LogListModel::PageSize);
        const QList<qint64> keys = listedKeys(m);
        QCOMPARE(keys.size(), 700);
        for (int k = 1; k < keys.size(); ++k)
            QCOMPARE(keys[k], keys[k - 1] - 2); // every row of today, each once, newest first
        QVERIFY(!m->canFetchMore({}));
    }

    // With slices of 100 set before showing, the 1000 older rows take several slices to pass.
    void aSparseRangeIsSearchedBetweenWindowEvents() {
        // Three rows of today under a thousand of the day before: the search
        // for them runs in slices, and the window's events run in between.
        const QList<qint64> today = insertRows(
            Viewer::Audit, {"2028-02-10 01:00:00.000", "2028-02-10 02:00:00.000", "2028-02-10 03:00:00.000"});
        QStringList older;
        for (int k = 0; k < 1000; ++k)
            older << QStringLiteral("2028-02-09 12:00:00.000");
        QCOMPARE(insertRows(Viewer::Audit, older).size(), 1000);

        AuditTrailViewer w(context());
        w.auditRows->setSlice(100, 0);
        w.show();
        LogListModel* m = w.auditRows;
        // Right after showing, the search is still under way and nothing is listed yet.
        QVERIFY(m->isReading());
        QCOMPARE(m->rowCount(), 0);
        int rowsWhenAnEventRan = -1;
        // This timer can fire only when control returns to the event loop. Seeing 0 rows there
        // proves that the loop ran between slices, before the three rows were found.
        QTimer::singleShot(0, this, [&]() { rowsWhenAnEventRan = m->rowCount(); });
        QTRY_VERIFY(!m->isReading());
        QCOMPARE(rowsWhenAnEventRan, 0); // the event ran before the search was over
        // The three today rows were inserted first, so they list last key first.
        QCOMPARE(listedKeys(m), (QList<qint64>{today[2], today[1], today[0]}));
        QVERIFY(!m->canFetchMore({}));
    }

    // Of 1000 rows, every hundredth (k = 0, 100, ... 900) is today; the rest are on 2028-01-09,
    // outside the day and the month.
    void pickingAnotherRangeWhileSearchingStartsAfresh() {
        QStringList stamps;
        for (int k = 0; k < 1000; ++k)
            stamps << (k % 100 == 0 ? QStringLiteral("2028-02-10 12:00:00.000")
                                    : QStringLiteral("2028-01-09 12:00:00.000"));
        const QList<qint64> keys = insertRows(Viewer::Audit, stamps);
        AuditTrailViewer w(context());
        w.auditRows->setSlice(100, 0);
        w.show();
        QVERIFY(w.auditRows->isReading());
        // Picking All while the Today search is still running must drop that search. The listing
        // that follows then holds all 1000 rows, newest first, with nothing left over from the
        // first search.
        w.dateRangeList->setCurrentIndex(0);
        QTRY_VERIFY(!w.auditRows->isReading());
        QList<qint64> all(keys.rbegin(), keys.rend());
        QCOMPARE(listedKeys(w.auditRows), all);
        w.dateRangeList->setCurrentIndex(1);
        QList<qint64> todays;
        // Today's rows are keys 900, 800, ... 0, newest first.
        for (int k = 900; k >= 0; k -= 100)
            todays << keys[k];
        QCOMPARE(listedKeys(w.auditRows), todays);
    }

    // The table is dropped while the sliced search is under way, so a later slice fails. The list
    // ends empty and closed to further fetches, the failure shows only as the matched warning, and
    // no message is shown.
    void auditFailureInALaterSliceIsReported() {
        insertRows(Viewer::Audit, {"2028-02-10 01:00:00.000"});
        QStringList older;
        for (int k = 0; k < 500; ++k)
            older << QStringLiteral("2028-02-09 12:00:00.000");
        insertRows(Viewer::Audit, older);
        AuditTrailViewer w(context());
        w.auditRows->setSlice(100, 0);
        w.show();
        QVERIFY(w.auditRows->isReading());
        QVERIFY(exec(QStringLiteral("DROP TABLE Audit_Trail")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(kAuditError));
        QTRY_VERIFY(!w.auditRows->isReading());
        QCOMPARE(w.auditRows->rowCount(), 0);
        QVERIFY(!w.auditRows->canFetchMore({}));
        QVERIFY(msgs->shown.empty());
    }

    // Once the table is gone, picking a range clears the rows already listed; the failure goes
    // only to the warning log, with no message and no modal window.
    void auditQueryFailureGoesToTheErrorLogOnly() {
        insertRows(Viewer::Audit, {"2028-02-10 09:00:00.000"});
        AuditTrailViewer w(context());
        w.show();
        QCOMPARE(w.auditRows->rowCount(), 1);
        QVERIFY(exec(QStringLiteral("DROP TABLE Audit_Trail")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(kAuditError));
        w.dateRangeList->setCurrentIndex(0);
        QCOMPARE(w.auditRows->rowCount(), 0);
        QVERIFY(msgs->shown.empty());
        QVERIFY(!QApplication::activeModalWidget());
    }

    // 600 rows of today fill the first page. A failed fetch of the next page keeps those rows and
    // stops further fetching.
    void auditFailureWhileScrollingKeepsTheRowsRead() {
        bulkToday(Viewer::Audit, 600);
        AuditTrailViewer w(context());
        w.show();
        QCOMPARE(w.auditRows->rowCount(), LogListModel::PageSize);
        QVERIFY(exec(QStringLiteral("DROP TABLE Audit_Trail")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(kAuditError));
        w.auditRows->fetchMore({});
        QCOMPARE(w.auditRows->rowCount(), LogListModel::PageSize);
        QVERIFY(!w.auditRows->canFetchMore({}));
    }

    // `failOnWarning` fails the test on any warning containing " | ", the error-log line format,
    // so a failed post query must write nothing to that log.
    void postQueryFailureIsIgnored() {
        QVERIFY(exec(QStringLiteral("DROP TABLE PostResults_Table")));
        QTest::failOnWarning(QRegularExpression(QStringLiteral(" \\| "))); // nothing reaches the error log
        PostResultsViewer w(context(), nullptr);
        w.show();
        w.dateRangeList->setCurrentIndex(0);
        QCOMPARE(w.postResultRows->rowCount(), 0);
        QVERIFY(msgs->shown.empty());
    }

    // The Close button hides the window, closes its list and empties it.
    void closingEmptiesTheList() {
        insertRows(Viewer::Audit, {"2028-02-10 09:00:00.000"});
        AuditTrailViewer w(context());
        w.show();
        QCOMPARE(w.auditRows->rowCount(), 1);
        QTest::mouseClick(w.closeButton, Qt::LeftButton);
        QVERIFY(!w.isVisible());
        QVERIFY(!w.auditRows->isOpen());
        QCOMPARE(w.auditRows->rowCount(), 0);
    }

    // Each way of opening the post results viewer, the action or `postResultsClicked`, reuses the
    // open viewer, which is a visible child of the main window.
    void postResultsMenuOpensOneViewerAtATime() {
        insertRows(Viewer::Post, {"2028-02-10 09:00:00.000"});
        MainWindow main;
        main.setApi(&collector->api());
        main.postResultsAction->trigger();
        QVERIFY(main.postResultsViewer);
        QPointer<ViewerWindow> first = main.postResultsViewer;
        QVERIFY(qobject_cast<PostResultsViewer*>(first.data()));
        QCOMPARE(first->parentWidget(), &main);
        QVERIFY(first->isVisible());
        QCOMPARE(qobject_cast<PostResultsViewer*>(first.data())->postResultRows->rowCount(), 1);
        // A second choice opens nothing new.
        main.postResultsAction->trigger();
        main.postResultsClicked();
        QCOMPARE(main.findChildren<PostResultsViewer*>().size(), 1);
        QCOMPARE(main.postResultsViewer.data(), first.data());
        // Closing it clears the reference at once and releases it; the menu opens a new one.
        first->close();
        QVERIFY(!main.postResultsViewer);
        QTRY_VERIFY(first.isNull());
        main.postResultsClicked();
        QVERIFY(main.postResultsViewer);
        QCOMPARE(main.findChildren<PostResultsViewer*>().size(), 1);
    }

    // `trigger` runs the audit viewer modally and does not return until it closes. The 10 ms timer
    // keeps firing inside that modal loop, so the checks happen while the dialog runs.
    void auditTrailMenuRunsTheViewerModally() {
        insertRows(Viewer::Audit, {"2028-02-10 09:00:00.000", "2028-02-09 09:00:00.000"});
        MainWindow main;
        main.setApi(&collector->api());
        QPointer<AuditTrailViewer> seen;
        bool referenced = false;
        bool modal = false;
        int rows = -1;
        QTimer poll;
        poll.setInterval(10);
        connect(&poll, &QTimer::timeout, this, [&]() {
            auto* dialog = qobject_cast<AuditTrailViewer*>(QApplication::activeModalWidget());
            // `seen` makes the checks and the click run once, on the first modal audit viewer
            // found.
            if (!dialog || seen)
                return;
            seen = dialog;
            referenced = main.auditTrailViewer.data() == dialog;
            modal = dialog->isModal();
            rows = dialog->auditRows->rowCount();
            // Choosing the menu again while it runs opens nothing.
            main.auditTrailClicked();
            QTest::mouseClick(dialog->closeButton, Qt::LeftButton);
        });
        poll.start();
        main.auditTrailAction->trigger(); // returns when the viewer is closed
        poll.stop();
        QVERIFY(referenced);
        QVERIFY(modal);
        // Only the first of the two rows is today's.
        QCOMPARE(rows, 1);
        QVERIFY(seen.isNull()); // released
        QVERIFY(!main.auditTrailViewer);
        QVERIFY(main.findChildren<AuditTrailViewer*>().isEmpty());
    }

    // An audit viewer saves its size and place when destroyed at the end of its scope: Width,
    // Height, Left and Top under frmAuditTrail in both files, with WindowState only in
    // ViewAudit.ini. A new viewer takes the saved size before it is shown.
    void positionsAreKeptInTheirFiles() {
        const QString app = collector->appFolder();
        {
            AuditTrailViewer w(context());
            w.show();
            w.resize(700, 380);
        }
        for (const QString& file : {QStringLiteral("Screen_Audit.ini"), QStringLiteral("ViewAudit.ini")}) {
            QSettings ini(app + file, QSettings::IniFormat);
            ini.beginGroup(QStringLiteral("frmAuditTrail"));
            QCOMPARE(ini.value(QStringLiteral("Width")).toInt(), 700);
            QCOMPARE(ini.value(QStringLiteral("Height")).toInt(), 380);
            QVERIFY(ini.contains(QStringLiteral("Left")));
            QVERIFY(ini.contains(QStringLiteral("Top")));
            QCOMPARE(ini.contains(QStringLiteral("WindowState")), file == QStringLiteral("ViewAudit.ini"));
        }
        {
            AuditTrailViewer w(context());
            QCOMPARE(w.size(), QSize(700, 380));
        }
        // The post results viewer releases itself when closed and keeps its place.
        QPointer<PostResultsViewer> p = new PostResultsViewer(context(), nullptr);
        p->show();
        p->resize(640, 300);
        p->close();
        QTRY_VERIFY(p.isNull());
        QSettings ini(app + QStringLiteral("PostResult.ini"), QSettings::IniFormat);
        ini.beginGroup(QStringLiteral("frmPostResults"));
        QCOMPARE(ini.value(QStringLiteral("Width")).toInt(), 640);
        QCOMPARE(ini.value(QStringLiteral("Height")).toInt(), 300);
    }
};

// `QTEST_MAIN` creates the application object, which these widget tests need, before running each
// slot.
QTEST_MAIN(TestViewers)
#include "tst_viewers.moc"
