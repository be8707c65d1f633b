// The main window's health view: every figure from a published status of
// known content, and the window fed by its collector's status monitor over a
// real database (what a restart finds).

#include "app/statusformat.h"
#include "app/statusmonitor.h"
#include "storage/database.h"
#include "storage/ledgerstore.h"
#include "support/windowrig.h"
#include "ui/healthview.h"
#include "ui/mainwindow.h"
#include "ui/panelcontrols.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QSqlQuery>
#include <QSystemTrayIcon>
#include <QTest>

namespace {

// Fixed instant that every status here is built around, and also the collector's published time in
// json(), so each expected age in the rows is the difference from it; for example, a last record
// 180 s before it is expected to read "09:57:00 (3 min ago)".
const QDateTime kNow(QDate(2026, 12, 14), QTime(10, 0, 0));

// Times travel through the status JSON as ISO 8601 text.
QString iso(const QDateTime& t) {
    return t.toString(Qt::ISODate);
}

// An invalid, default-constructed time becomes JSON null rather than text, which is how a status
// says "never"; the "no source" row relies on this for its "never" figures.
QJsonValue isoOrNull(const QDateTime& t) {
    return t.isValid() ? QJsonValue(iso(t)) : QJsonValue();
}

// One link source as the status publishes it; since and last may be invalid to publish null, as
// for a source that is disabled or has not connected yet.
QJsonObject source(bool enabled, bool connected, const QDateTime& since, const QDateTime& last, int today) {
    return {{"enabled", enabled},
            {"connected", connected},
            {"connectedSince", isoOrNull(since)},
            {"lastRecord", isoOrNull(last)},
            {"recordsToday", today}};
}

// Ledger figures of one source; outstanding is captured minus confirmed, clamped at zero, and
// uploaded does not enter it: figures(12, 10, 10) gives 2 and figures(7, 5, 4) gives 3.
QJsonObject figures(int captured, int uploaded, int confirmed) {
    return {{"captured", captured},
            {"uploaded", uploaded},
            {"confirmed", confirmed},
            {"outstanding", qMax(0, captured - confirmed)}};
}

// A status as the status monitor publishes it.
struct Status {
    // Both sources start disabled, unconnected and without times; a default Status is the "no
    // source" row, which the view must rate as a warning.
    QJsonObject device = source(false, false, {}, {}, 0);
    QJsonObject pabx = source(false, false, {}, {}, 0);
    // Backlog of rows not yet uploaded; an invalid oldest publishes a null oldest time and a null
    // age.
    int pendingRows = 0;
    QDateTime oldest;
    // Published as upload.enabled; false makes the view append "uploads are switched off" to the
    // last accepted figure in the "after a restart" row.
    bool uploads = true;
    QDateTime lastAccepted;
    // A valid failingSince drives the fault summary of the "backlog" row; a lastError with no
    // failingSince reads as an old error, "(uploads succeed again)".
    QDateTime failingSince;
    QString lastError;
    int postsFailed = 0;
    QJsonArray warnings;
    // Per-source ledgers; json() derives the all-sources figures from them, so rows set only
    // these.
    QJsonObject deviceLedger = figures(0, 0, 0);
    QJsonObject pabxLedger = figures(0, 0, 0);

    // Builds the whole published object; the all-sources ledger sums each column over device and
    // PABX and then recomputes outstanding from the sums, so with 30 + 7 captured and 30 + 4
    // confirmed it is 37 - 34 = 3, and the unknown source is always all zeros.
    QJsonObject json() const {
        QJsonObject ledger = figures(deviceLedger["captured"].toInt() + pabxLedger["captured"].toInt(),
                                     deviceLedger["uploaded"].toInt() + pabxLedger["uploaded"].toInt(),
                                     deviceLedger["confirmed"].toInt() + pabxLedger["confirmed"].toInt());
        // Fixed ledger start, expected back in the "Ledger since" line of the restart row.
        ledger.insert("since", "2026-12-08");
        ledger.insert(
            "sources",
            QJsonObject{{"device", deviceLedger}, {"pabx", pabxLedger}, {"unknown", figures(0, 0, 0)}});
        // The collector is always published as running at kNow; oldestAgeSeconds comes from
        // oldest.secsTo(kNow), e.g. 600 for a row ten minutes old, and postsRejected is always 0.
        return {{"collector", QJsonObject{{"running", true}, {"published", iso(kNow)}}},
                {"device", device},
                {"pabx", pabx},
                {"pending", QJsonObject{{"rows", pendingRows},
                                        {"oldest", isoOrNull(oldest)},
                                        {"oldestAgeSeconds",
                                         oldest.isValid() ? QJsonValue(oldest.secsTo(kNow)) : QJsonValue()}}},
                {"upload", QJsonObject{{"enabled", uploads},
                                       {"lastAccepted", isoOrNull(lastAccepted)},
                                       {"failingSince", isoOrNull(failingSince)},
                                       {"lastError", lastError},
                                       {"postsFailed", postsFailed},
                                       {"postsRejected", 0}}},
                {"ledger", ledger},
                {"warnings", warnings}};
    }
};

using Figures = QMap<QString, QString>;

} // namespace

// Lets a QTest data column and QFETCH carry HealthLevel values.
Q_DECLARE_METATYPE(HealthLevel)

class TestHealthView : public QObject {
    Q_OBJECT
private slots:
    void everyFigureShowsThePublishedState_data();
    void everyFigureShowsThePublishedState();
    void eachLevelHasItsOwnColourAndWords();
    void theWindowShowsWhatItsMonitorPublishesAfterARestart();
    void theTrayIconAndTipFollowTheSummary();
    void healthViewFitsTheWindowBesideTheExistingControls();
    void theLedgerRowsShownAddUpToAllSources();
};

// Each row pairs one published status with the level and summary it must give and a map from label
// object names to expected texts; a row checks only the names it lists.
void TestHealthView::everyFigureShowsThePublishedState_data() {
    QTest::addColumn<QJsonObject>("status");
    QTest::addColumn<HealthLevel>("level");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<Figures>("expected");

    {
        Status s;
        // Nothing enabled is a warning rather than a fault: no link is expected to be up, yet no
        // records can arrive.
        QTest::newRow("no source")
            << s.json() << HealthLevel::Warning << "Warning: no call-record source is in use"
            << Figures{{"healthDevice_Link", "not in use"}, {"healthDevice_LastRecord", "never"},
                       {"healthDevice_Today", "0"},         {"healthPabx_Link", "not in use"},
                       {"healthPending", "0 rows"},         {"healthLastAccepted", "never"},
                       {"healthLastFailure", "none"},       {"healthWarnings", "none"},
                       {"healthLedgerAll_Outstanding", "0"}};
    }
    {
        Status s;
        // Connected 3600 s back reads "connected since 09:00:00"; a last record 180 s back reads
        // as minutes, "3 min ago".
        s.device = source(true, true, kNow.addSecs(-3600), kNow.addSecs(-180), 12);
        s.deviceLedger = figures(12, 10, 10);
        // An age under a minute is shown in seconds: 45 s back gives "09:59:15 (45 s ago)".
        s.lastAccepted = kNow.addSecs(-45);
        QTest::newRow("device only") << s.json() << HealthLevel::Well
                                     << "All well: records flow and nothing needs attention"
                                     << Figures{{"healthDevice_Link", "connected since 09:00:00"},
                                                {"healthDevice_LastRecord", "09:57:00 (3 min ago)"},
                                                {"healthDevice_Today", "12"},
                                                {"healthPabx_Link", "not in use"},
                                                {"healthPabx_LastRecord", "never"},
                                                {"healthLastAccepted", "09:59:15 (45 s ago)"},
                                                {"healthLedgerDevice_Captured", "12"},
                                                {"healthLedgerDevice_Uploaded", "10"},
                                                {"healthLedgerDevice_Confirmed", "10"},
                                                {"healthLedgerDevice_Outstanding", "2"},
                                                {"healthLedgerAll_Outstanding", "2"}};
    }
    {
        Status s;
        s.device = source(true, true, kNow.addSecs(-7200), kNow.addSecs(-60), 30);
        // PABX enabled but not connected: its link reads "not connected" and the level is Fault
        // even though the device is fine; its last record 1800 s back reads "30 min ago".
        s.pabx = source(true, false, {}, kNow.addSecs(-1800), 7);
        s.deviceLedger = figures(30, 30, 30);
        // PABX outstanding is 7 - 4 = 3; all sources capture 30 + 7 = 37 and have 37 - 34 = 3
        // outstanding.
        s.pabxLedger = figures(7, 5, 4);
        QTest::newRow("both, PABX down")
            << s.json() << HealthLevel::Fault << "Fault: the PABX link is not connected"
            << Figures{{"healthDevice_Today", "30"},
                       {"healthPabx_Link", "not connected"},
                       {"healthPabx_LastRecord", "09:30:00 (30 min ago)"},
                       {"healthPabx_Today", "7"},
                       {"healthLedgerPabx_Captured", "7"},
                       {"healthLedgerPabx_Uploaded", "5"},
                       {"healthLedgerPabx_Confirmed", "4"},
                       {"healthLedgerPabx_Outstanding", "3"},
                       {"healthLedgerAll_Captured", "37"},
                       {"healthLedgerAll_Outstanding", "3"}};
    }
    {
        Status s;
        s.pabx = source(true, true, kNow.addSecs(-7200), kNow.addSecs(-60), 9);
        s.pabxLedger = figures(9, 9, 9);
        // The numbering counters sit only in the PABX ledger; the device part of the completeness
        // line is expected as zeros, and these counts do not lower the level from Well.
        s.pabxLedger.insert("missing", 2);
        s.pabxLedger.insert("repeated", 1);
        s.pabxLedger.insert("unnumbered", 3);
        s.pabxLedger.insert("skipped", 4);
        QTest::newRow("PABX numbering with a gap")
            << s.json() << HealthLevel::Well << "All well: records flow and nothing needs attention"
            << Figures{{"healthCompleteness",
                        "buffer device: 0 missing, 0 repeated, 0 unnumbered, 0 skipped; "
                        "PABX: 2 missing, 1 repeated, 3 unnumbered, 4 skipped"}};
    }
    {
        Status s;
        // A backlog of 25 rows whose oldest is 600 s old is expected as "10 min old (since
        // 09:50:00)".
        s.device = source(true, true, kNow.addSecs(-7200), kNow.addSecs(-10), 40);
        s.pendingRows = 25;
        s.oldest = kNow.addSecs(-600);
        // Failing since 300 s back puts 09:55:00 and the last error into the fault summary; the
        // failure figure adds the failed post count of 3.
        s.failingSince = kNow.addSecs(-300);
        s.lastError = "Connection refused";
        s.postsFailed = 3;
        QTest::newRow("backlog, uploads failing")
            << s.json() << HealthLevel::Fault << "Fault: uploads failing since 09:55:00 (Connection refused)"
            << Figures{{"healthPending", "25 rows, the oldest 10 min old (since 09:50:00)"},
                       {"healthLastAccepted", "never"},
                       {"healthLastFailure", "failing since 09:55:00, 3 failed: Connection refused"}};
    }
    {
        Status s;
        // Connected since 90000 s back, more than a day; the last record is 5 h old, with none
        // today.
        s.device = source(true, true, kNow.addSecs(-90000), kNow.addSecs(-5 * 3600), 0);
        // The summary joins the warning texts with "; ", while the warnings figure gives each on
        // its own line, prefixed with its since time.
        s.warnings = QJsonArray{
            QJsonObject{{"id", "device-quiet"},
                        {"text", "No call record from the buffer device for 5 hours"},
                        {"since", iso(kNow.addSecs(-3600))}},
            QJsonObject{{"id", "disk-low"}, {"text", "Only 150 MB free on the disk"}, {"since", iso(kNow)}}};
        // 18000 s back reads in hours and minutes, "5 h 0 min ago".
        s.lastAccepted = kNow.addSecs(-5 * 3600);
        // An error with no failingSince is shown as past: "Connection refused (uploads succeed
        // again)".
        s.lastError = "Connection refused";
        QTest::newRow("standing warnings")
            << s.json() << HealthLevel::Warning
            << "Warning: No call record from the buffer device for 5 hours; Only 150 MB free on the disk"
            << Figures{{"healthWarnings", "since 09:00:00: No call record from the buffer device for 5 "
                                          "hours\nsince 10:00:00: Only 150 MB free on the disk"},
                       {"healthLastFailure", "Connection refused (uploads succeed again)"},
                       {"healthLastAccepted", "05:00:00 (5 h 0 min ago)"}};
    }
    {
        // Just after a restart: no link yet, no post this run; the last
        // accepted upload and the ledger come from the database.
        Status s;
        // A last record exactly 86400 s back falls on the previous day, so the figure gains the
        // date and reads "24 h 0 min ago"; the last accepted post 86460 s back reads "24 h 1 min
        // ago".
        s.device = source(true, false, {}, kNow.addSecs(-86400), 0);
        s.lastAccepted = kNow.addSecs(-86400 - 60);
        s.deviceLedger = figures(100, 100, 98);
        // With uploads off, the last accepted figure gains "; uploads are switched off"; the
        // device link alone still makes it a fault.
        s.uploads = false;
        QTest::newRow("after a restart")
            << s.json() << HealthLevel::Fault << "Fault: the buffer device is not connected"
            << Figures{
                   {"healthDevice_Link", "not connected"},
                   {"healthDevice_LastRecord", "13/12/2026 10:00:00 (24 h 0 min ago)"},
                   {"healthLastAccepted", "13/12/2026 09:59:00 (24 h 1 min ago); uploads are switched off"},
                   {"healthLedgerDevice_Outstanding", "2"},
                   {"healthLedger_Since", "Ledger since 2026-12-08"}};
    }
}

void TestHealthView::everyFigureShowsThePublishedState() {
    QFETCH(QJsonObject, status);
    QFETCH(HealthLevel, level);
    QFETCH(QString, summary);
    QFETCH(Figures, expected);
    HealthView view;
    view.resize(713, 320);
    // The spy is attached before the first showStatus, so the first change of summary is counted.
    QSignalSpy changed(&view, &HealthView::summaryChanged);
    view.showStatus(status);
    QCOMPARE(view.summary().level, level);
    QCOMPARE(view.summary().text, summary);
    // The summary text must also be on the label named healthSummary, not only in summary().
    QCOMPARE(view.findChild<QLabel*>(QStringLiteral("healthSummary"))->text(), summary);
    // Only the names listed in the row are compared; figures it leaves out may hold anything.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QCOMPARE(view.figure(it.key()), it.value());
    // One new state gives exactly one summaryChanged; showing the same status again must give
    // none.
    QCOMPARE(changed.size(), 1);
    // The same state again changes nothing.
    view.showStatus(status);
    QCOMPARE(changed.size(), 1);
}

// One view is reused for the three states, so colour and words are read after each change of
// level, not only on a fresh view.
void TestHealthView::eachLevelHasItsOwnColourAndWords() {
    HealthView view;
    Status well;
    well.device = source(true, true, kNow, kNow, 1);
    Status warning = well;
    // A single warning, with no since time, is enough to lower an otherwise well state to Warning.
    warning.warnings = QJsonArray{QJsonObject{{"id", "disk-low"}, {"text", "Only 150 MB free"}}};
    Status fault = well;
    // The device stays enabled but is not connected, which makes the state a fault.
    fault.device = source(true, false, {}, kNow, 1);
    // Colours are gathered in a set, so a size of 3 proves the three Window colours are all
    // different.
    QSet<QRgb> colours;
    QStringList words;
    for (const Status* s : {&well, &warning, &fault}) {
        view.showStatus(s->json());
        const auto* line = view.findChild<QLabel*>(QStringLiteral("healthSummary"));
        colours.insert(line->palette().color(QPalette::Window).rgb());
        // The level's words are the summary text up to its first colon, e.g. "Fault" from "Fault:
        // ...".
        words << line->text().section(QLatin1Char(':'), 0, 0);
    }
    QCOMPARE(colours.size(), 3);
    QCOMPARE(words, (QStringList{"All well", "Warning", "Fault"}));
}

void TestHealthView::theWindowShowsWhatItsMonitorPublishesAfterARestart() {
    QTemporaryDir dir;
    // The rig builds the collector and the window over a database in the temporary directory; the
    // clock is set before any window is shown, so ages are measured from kNow.
    WindowRig rig(dir);
    rig.clock.set(kNow);
    Database& db = rig.collector->db();
    // What an earlier run left: an accepted post yesterday, rows waiting and
    // the ledger of the week.
    QSqlQuery q(db.handle());
    // One successful post stored a day back; after the restart this must show as the last accepted
    // upload.
    q.prepare(QStringLiteral("INSERT INTO PostResults_Table (FileSuccess, PostDateTime) VALUES ('True', ?)"));
    q.addBindValue(Database::toStored(kNow.addSecs(-86400)));
    QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
    // Three waiting rows 1200, 1199 and 1198 s old; the oldest gives "20 min old (since
    // 09:40:00)".
    q.prepare(QStringLiteral("INSERT INTO CloudData_Table (Record_Progress, Record_RawData, Record_DateTime, "
                             "Upload_Phase1) VALUES (0, ?, ?, 0)"));
    // The same prepared query is executed once per row, with new values bound each time.
    for (int i = 0; i < 3; ++i) {
        q.addBindValue(QStringLiteral("record %1").arg(i));
        q.addBindValue(Database::toStored(kNow.addSecs(-1200 + i)));
        QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
    }
    LedgerStore::Counts counts;
    counts.captured = 9;
    counts.uploaded = 6;
    counts.confirmed = 6;
    // A device ledger for the previous day: 9 captured and 6 confirmed, so 3 are outstanding.
    QVERIFY(LedgerStore::Add(db, kNow.date().addDays(-1), QLatin1String(LedgerStore::SourceDevice), counts,
                             kNow.addSecs(-86400), nullptr));

    MainWindow& w = *rig.window;
    // Before the window is shown, the last upload label still reads "0".
    QCOMPARE(w.findChild<QLabel*>(QStringLiteral("lblLabel_LastUpload"))->text(), QStringLiteral("0"));
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Waits until the monitor has published a non-empty status; the window is expected to show
    // that object.
    QTRY_VERIFY(!rig.collector->monitor().current().isEmpty());
    const QJsonObject published = rig.collector->monitor().current();
    // The window shows the published object itself.
    HealthView reference;
    reference.showStatus(published);
    for (const char* name :
         {"healthDevice_Link", "healthPabx_Link", "healthPending", "healthLastAccepted", "healthLastFailure",
          "healthWarnings", "healthLedgerDevice_Captured", "healthLedgerAll_Outstanding"})
        QCOMPARE(w.healthView->figure(name), reference.figure(name));
    QCOMPARE(w.healthView->summary().text, reference.summary().text);
    QCOMPARE(w.healthView->figure("healthPending"),
             QStringLiteral("3 rows, the oldest 20 min old (since 09:40:00)"));
    // Only the start is compared, so any text the view adds after the age does not matter here.
    QVERIFY(w.healthView->figure("healthLastAccepted")
                .startsWith(QStringLiteral("13/12/2026 10:00:00 (24 h 0 min ago)")));
    QCOMPARE(w.healthView->figure("healthLedgerDevice_Captured"), QStringLiteral("9"));
    QCOMPARE(w.healthView->figure("healthLedgerDevice_Outstanding"), QStringLiteral("3"));
    // The label of the last upload shows it too, instead of "0".
    auto* lastUpload =
        dynamic_cast<ElidedLabel*>(w.findChild<QLabel*>(QStringLiteral("lblLabel_LastUpload")));
    QVERIFY(lastUpload);
    QVERIFY2(lastUpload->fullText().contains(QStringLiteral("2026")), qPrintable(lastUpload->fullText()));
    rig.collector->closeDown();
}

void TestHealthView::theTrayIconAndTipFollowTheSummary() {
    // A window without a collector, fed directly through showHealth.
    MainWindow w;
    Status well;
    well.device = source(true, true, kNow, kNow, 1);
    Status fault = well;
    fault.device = source(true, false, {}, kNow, 1);
    Status warning = well;
    warning.warnings = QJsonArray{QJsonObject{{"id", "disk-low"}, {"text", "Only 150 MB free"}}};
    for (const Status* s : {&well, &warning, &fault}) {
        w.showHealth(s->json());
        // Every time the state changes, the tray tip must follow the summary.
        QCOMPARE(w.trayIcon->toolTip(), w.healthView->summary().text);
    }
    // Three distinct pictures: compare them pixel by pixel.
    w.showHealth(well.json());
    const QImage wellIcon = w.trayIcon->icon().pixmap(32).toImage();
    w.showHealth(warning.json());
    const QImage warningIcon = w.trayIcon->icon().pixmap(32).toImage();
    w.showHealth(fault.json());
    const QImage faultIcon = w.trayIcon->icon().pixmap(32).toImage();
    QVERIFY(wellIcon != warningIcon);
    QVERIFY(warningIcon != faultIcon);
    QVERIFY(wellIcon != faultIcon);
    // Fault was shown last, so the tip must hold the fault summary.
    QCOMPARE(w.trayIcon->toolTip(), QStringLiteral("Fault: the buffer device is not connected"));
}

void TestHealthView::healthViewFitsTheWindowBesideTheExistingControls() {
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Six standing warnings make the view as tall as the test grows it, which is the hardest case
    // for fitting the window.
    Status busy;
    busy.device = source(true, true, kNow, kNow, 1);
    for (int i = 0; i < 6; ++i)
        busy.warnings.append(
            QJsonObject{{"id", "w"}, {"text", QStringLiteral("standing warning number %1").arg(i)}});
    w.showHealth(busy.json());
    QApplication::processEvents();
    // Within a 1024 x 768 screen, with its frame.
    QVERIFY(w.frameGeometry().width() <= 1024);
    // The height must leave 40 pixels of a 768 pixel screen free.
    QVERIFY(w.frameGeometry().height() <= 768 - 40);
    const QRect health = w.healthView->geometry();
    // Below the upload and link figures and the server choice, inside the panel.
    for (const char* above : {"infoBox", "Image_Tevrin", "rdoServer_test"})
        QVERIFY2(w.findChild<QWidget*>(QLatin1String(above))->geometry().bottom() < health.top(), above);
    // The health view's geometry must lie inside the main panel's own rectangle.
    QVERIFY(w.mainPanel->rect().contains(health));
    // Every warning line shows whole.
    const QWidget* warnings = w.healthView->findChild<QLabel*>(QStringLiteral("healthWarnings"));
    // The warnings label must end inside the view's contents, and be at least six font lines tall
    // so each of the six warnings gets a line.
    QVERIFY(warnings->geometry().bottom() <= w.healthView->contentsRect().bottom());
    QVERIFY(warnings->height() >= 6 * warnings->fontMetrics().height());
    // No two lines of the view are drawn over each other, whichever ledger
    // rows show.
    QList<const QLabel*> shown;
    // Only labels that are visible and hold text are checked, so hidden ledger rows cannot count
    // as overlaps.
    for (const QLabel* label : w.healthView->findChildren<QLabel*>())
        if (label->isVisible() && !label->text().isEmpty())
            shown << label;
    // Every pair is checked once; the failure message names the two overlapping texts.
    for (qsizetype i = 0; i < shown.size(); ++i)
        for (qsizetype j = i + 1; j < shown.size(); ++j)
            QVERIFY2(
                !shown[i]->geometry().intersects(shown[j]->geometry()),
                qPrintable(QStringLiteral("\"%1\" over \"%2\"").arg(shown[i]->text(), shown[j]->text())));
}

void TestHealthView::theLedgerRowsShownAddUpToAllSources() {
    // Rows of no known source (uploads counted by an earlier release) show
    // as a row of their own, and only then; every figure of "all sources" is
    // the sum of the rows shown, outstanding too.
    HealthView view;
    view.resize(713, 320);
    // The same view takes two passes, without and then with unknown rows, so the unknown row must
    // appear once such rows exist.
    for (const bool unknownRows : {false, true}) {
        LedgerStore::Totals t;
        t.device = {12, 10, 10};
        t.pabx = {13, 3, 3};
        if (unknownRows)
            t.unknown = {0, 10, 10};
        QJsonObject status = Status().json();
        // The ledger is replaced by StatusFormat::ledgerJson output, so what is tested is the real
        // formatter, not Status::json's sums.
        status.insert(QStringLiteral("ledger"), StatusFormat::ledgerJson(t, QDate(2026, 12, 8)));
        view.showStatus(status);
        // The unknown row's label exists in both passes; only whether it is visible within the
        // view changes.
        const auto* unknownFigure = view.findChild<QLabel*>(QStringLiteral("healthLedgerUnknown_Uploaded"));
        QVERIFY(unknownFigure);
        QCOMPARE(unknownFigure->isVisibleTo(&view), unknownRows);
        QStringList shown{QStringLiteral("Device"), QStringLiteral("Pabx")};
        if (unknownRows)
            shown << QStringLiteral("Unknown");
        for (const char* column : {"Captured", "Uploaded", "Confirmed", "Outstanding"}) {
            // Each column is summed over the rows shown by parsing their texts; the all-sources
            // figure must equal that sum.
            qint64 sum = 0;
            for (const QString& row : shown)
                sum += view.figure(QStringLiteral("healthLedger%1_%2").arg(row, QLatin1String(column)))
                           .toLongLong();
            QCOMPARE(view.figure(QStringLiteral("healthLedgerAll_") + QLatin1String(column)),
                     QString::number(sum));
        }
        // All-sources outstanding is 12 in both passes, so the unknown rows never add to it.
        QCOMPARE(view.figure(QStringLiteral("healthLedgerAll_Outstanding")), QStringLiteral("12"));
    }
}

QTEST_MAIN(TestHealthView)
#include "tst_healthview.moc"
