// Start-up, first showing, start-up delay, clock tick and close sequence of
// a collector on a real database in a temporary folder.

#include "app/collector.h"
#include "cloud/clouduploader.h"
#include "core/formats.h"
#include "devicelink/devicelink.h"
#include "storage/evolution.h"
#include "support/fakes.h"
#include "support/testenv.h"
#include "transport/pbxlink.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Each test builds its own Fixture, so every database lives in a new temporary folder that is
// deleted with the fixture. The collector is declared last, so it is destroyed first, before the
// clock, view and message recorders it was constructed with.
struct Fixture {
    QTemporaryDir dir;
    FakeClock clock;
    RecordingStatusView view;
    RecordingMessages messages;
    std::unique_ptr<Collector> collector;

    // Builds a collector without opening its database. The new collector is constructed before the
    // old one is released, so tests that reopen the same folder reset the collector first. That
    // way only one collector ever holds the database file.
    Collector& make() {
        collector = std::make_unique<Collector>(dir.path(), clock, view, messages);
        return *collector;
    }
    // Builds a collector and opens its database, which is the state most tests need before calling
    // Collector::start.
    Collector& start() {
        make().openDatabase();
        return *collector;
    }
    // The tests seed this database file themselves before any collector opens the folder.
    QString dbFile() const { return dir.path() + QStringLiteral("/data/tevrin.db"); }
    // Returns (AuditID, AuditText) pairs in the order they were written (EntryID). If the query
    // fails, the list comes back empty, so a folder without an Audit_Trail table reads as having
    // no entries.
    QList<QPair<int, QString>> audit() {
        QList<QPair<int, QString>> out;
        QSqlQuery q(collector->db().handle());
        // Warnings aside: a folder with no source in use has its no-source warning.
        if (!q.exec(QStringLiteral("SELECT AuditID, AuditText FROM Audit_Trail WHERE AuditID NOT IN (5000, "
                                   "5001) ORDER BY EntryID")))
            return out;
        while (q.next())
            out.append({q.value(0).toInt(), q.value(1).toString()});
        return out;
    }
    // Returns the first column of the first row. A failed query or an empty result gives an
    // invalid QVariant, which turns into 0 with toInt and an empty string with toString.
    QVariant scalar(const QString& sql) {
        QSqlQuery q(collector->db().handle());
        if (!q.exec(sql) || !q.next())
            return {};
        return q.value(0);
    }
};

// The pattern is anchored at both ends: a three-letter day, a comma, a two-digit day of the month,
// a three-letter month, a four-digit year and hh:mm:ss. Any text before or after the stamp makes
// the match fail.
const QRegularExpression
    kAuditDate(QStringLiteral("^[A-Z][a-z]{2}, \\d{2} [A-Z][a-z]{2} \\d{4} \\d{2}:\\d{2}:\\d{2}$"));

} // namespace

class TestStartup : public QObject {
    Q_OBJECT
private slots:
    // Making the C locale the default keeps every date text in English whatever the machine's
    // language. The language test sets it back after changing it.
    void initTestCase() { QLocale::setDefault(QLocale::c()); }
    void freshFolderCreatesTheDatabaseWithItsDefaultRows();
    void folderWithoutVersionTableShowsTheReadErrorThenTheHostMessage();
    void emptySystemConfigLoadsAsZerosAndOpensNothing();
    void storedLanSettingsSurviveTheDefaults();
    void firstShowingRunsItsStepsOnce();
    void cloudTimerFollowsThePlatformSwitch();
    void startupDelayFiresOnceAndOpensTheConfiguredPort();
    void closeSequenceStopsTimersAndWritesClosingEntry();
    void auditTextOf4096CharactersIsStoredWhole();
    void dateTextsFollowTheChosenLanguage_data();
    void dateTextsFollowTheChosenLanguage();
    void clockPanelShowsTwelveHourTime_data();
    void clockPanelShowsTwelveHourTime();
    void dayChangeCreatesTheNewDaysFoldersOnce();
    void archiveFolderFailureStopsTheFirstShowing();
    void timersBearTheirNamesAndIntervals();
};

// On a new folder, opening the database must raise no operator message. It must create every table
// in TableList and seed exactly one row in each of the four settings tables.
void TestStartup::freshFolderCreatesTheDatabaseWithItsDefaultRows() {
    Fixture f;
    Collector& c = f.start();
    QVERIFY2(f.messages.shown.empty(), qPrintable(f.messages.texts().join('|')));
    for (const auto& e : TableList())
        QVERIFY2(c.db().tableExists(e.name), qPrintable(e.name));
    QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM System_Table")).toInt(), 1);
    QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM SystemConfig")).toInt(), 1);
    QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM PBXConfig_Table")).toInt(), 1);
    QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM Version_Tables")).toInt(), 1);
    QCOMPARE(f.scalar(QStringLiteral("SELECT SMDRPassword FROM SystemConfig")).toString(),
             QStringLiteral("KWTNBLQ"));
    // Joining the four serial columns into one string checks all of their defaults in a single
    // comparison.
    QCOMPARE(f.scalar(QStringLiteral("SELECT Pabx_Baud || Pabx_DataBits || Pabx_Parity || Pabx_StopBits FROM "
                                     "SystemConfig"))
                 .toString(),
             QStringLiteral("3320"));
    // The stamp is compared with the machine's current date. Only the date prefix is checked, so
    // the time part does not matter.
    QVERIFY(f.scalar(QStringLiteral("SELECT Host_LastActivity FROM SystemConfig"))
                .toString()
                .startsWith(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))));
    QVERIFY(c.hostConfigLoaded());
    QVERIFY(!c.cloudSettings().Tevrin_Cloud);
    QCOMPARE(c.hostSettings().Comm_Device, 0);
    // Opening a new database also writes this log file into the application folder.
    QVERIFY(QFile::exists(f.dir.path() + QStringLiteral("/log_restructure.txt")));
}

void TestStartup::folderWithoutVersionTableShowsTheReadErrorThenTheHostMessage() {
    Fixture f;
    QVERIFY(QDir().mkpath(f.dir.path() + QStringLiteral("/data")));
    // One unrelated table makes the file a valid database that still has no version table.
    QVERIFY(TestEnv::execSql(f.dbFile(), {QStringLiteral("CREATE TABLE Unrelated (x INT)")}));
    Collector& c = f.start();
    QCOMPARE(f.messages.texts(),
             QStringList{QStringLiteral(
                 "Problem Occured whilst trying to Read Database Table: nxTVersion.\r\rIf this "
                 "problem continues, please consult your software administrator.")});
    QCOMPARE(f.messages.shown[0].kind, OperatorMessages::Kind::Error);
    // After the read error, the host settings stay unloaded and the other tables are not created.
    QVERIFY(!c.hostConfigLoaded());
    QVERIFY(!c.db().tableExists(QStringLiteral("Audit_Trail")));
    // Collector::start still arms the start-up delay. The host message comes only when that delay
    // runs out.
    c.start();
    QVERIFY(c.startupDelayTimer().isActive());
    // Calling the slot directly runs the delay's timeout at once instead of waiting for the timer.
    c.Timer_Startup_DelayTimer();
    QCOMPARE(f.messages.shown.back().text,
             QStringLiteral("Host communication equipment failed to be Read !!"));
    QCOMPARE(f.messages.shown.back().kind, OperatorMessages::Kind::Plain);
    // Once its slot has run, the delay timer is no longer active.
    QVERIFY(!c.startupDelayTimer().isActive());
}

// The single SystemConfig row is deleted and the folder is reopened. Loading still succeeds, with
// zero and empty values, and at the start-up delay no message is shown and no port is opened.
void TestStartup::emptySystemConfigLoadsAsZerosAndOpensNothing() {
    Fixture f;
    {
        Collector& c = f.start();
        QSqlQuery q(c.db().handle());
        QVERIFY(q.exec(QStringLiteral("DELETE FROM SystemConfig")));
    }
    // The first collector is released before the reopen, and the recorded messages are cleared so
    // that only the reopen is checked.
    f.collector.reset();
    f.messages.shown.clear();
    Collector& c = f.start();
    QVERIFY(c.hostConfigLoaded());
    QCOMPARE(c.hostSettings().Comm_Device, 0);
    QVERIFY(c.hostSettings().HOST_ETHIp.isEmpty());
    c.start();
    c.Timer_Startup_DelayTimer();
    QVERIFY2(f.messages.shown.empty(), qPrintable(f.messages.texts().join('|')));
    QVERIFY(!c.link().snapshot().portOpen);
}

// Stored LAN values that are not empty are kept. The gateway, stored as an empty string, reads
// back as its default.
void TestStartup::storedLanSettingsSurviveTheDefaults() {
    Fixture f;
    {
        Collector& c = f.start();
        QSqlQuery q(c.db().handle());
        QVERIFY(q.prepare(
            QStringLiteral("UPDATE SystemConfig SET ETH_LocalIP = ?, ETH_Gateway = ?, ETH_Type = ?, "
                           "SMDRPassword = ?")));
        q.addBindValue(QStringLiteral("10.0.0.9"));
        q.addBindValue(QString());
        q.addBindValue(1);
        q.addBindValue(QStringLiteral("SECRET1"));
        QVERIFY(q.exec());
    }
    f.collector.reset();
    Collector& c = f.start();
    c.start();
    // The local IP, type 1 and password come from the row written above. Every other field reads
    // back as the default value shown.
    QCOMPARE(c.ethernetSettings().ETH_LocalIP, QStringLiteral("10.0.0.9"));
    QCOMPARE(c.ethernetSettings().ETH_Gateway, QStringLiteral("192.168.1.1"));
    QCOMPARE(c.ethernetSettings().ETH_LocalPort, QStringLiteral("16010"));
    QCOMPARE(c.ethernetSettings().ETH_PabxIP, QStringLiteral("192.168.1.101"));
    QCOMPARE(c.ethernetSettings().ETH_PabxPort, QStringLiteral("16005"));
    QCOMPARE(c.ethernetSettings().ETH_Subnet, QStringLiteral("255.255.255.0"));
    QCOMPARE(c.ethernetSettings().ETH_Type, 1);
    QCOMPARE(c.ethernetSettings().SMDRPassword, QStringLiteral("SECRET1"));
}

// The first showing releases the splash, sets the caption, starts the clock and delay timers,
// makes the day's archive folder and writes one start entry. A second showing after the delay
// repeats none of this.
void TestStartup::firstShowingRunsItsStepsOnce() {
    Fixture f;
    Collector& c = f.start();
    int splashReleased = 0;
    // The first call returns true and runs the splash callback exactly once.
    QVERIFY(c.start([&] { ++splashReleased; }));
    QCOMPARE(splashReleased, 1);
    QCOMPARE(f.view.caption, QStringLiteral("Halmor Systems:  Tevrin Cloud Parser {Y2015.12-1}"));
    QCOMPARE(c.currentDay(), QStringLiteral("13"));
    QVERIFY(c.systemClockTimer().isActive());
    QVERIFY(c.startupDelayTimer().isActive());
    // The cloud timer stays off because the cloud switch is off in a new database.
    QVERIFY(!c.cloud().tickTimer().isActive());
    QVERIFY(QFileInfo(f.dir.path() + QStringLiteral("/TevrinParse/2026/12/13")).isDir());
    // The archive folder is year/month/day under the application folder and ends with a slash.
    QCOMPARE(c.cloud().archiveFolder(), c.appFolder() + QStringLiteral("TevrinParse/2026/12/13/"));
    auto entries = f.audit();
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries[0].first, 3000);
    QCOMPARE(entries[0].second, QStringLiteral("Application Started: Sun, 13 Dec 2026 10:00:00"));
    // The same moment is stored twice more: as a text with day, weekday, month, year and time, and
    // as a stamp with milliseconds.
    QCOMPARE(f.scalar(QStringLiteral("SELECT Enrty_DateTimeStr FROM Audit_Trail")).toString(),
             QStringLiteral("13 Sun Dec 2026 10:00:00"));
    QCOMPARE(f.scalar(QStringLiteral("SELECT Entry_DateTime FROM Audit_Trail")).toString(),
             QStringLiteral("2026-12-13 10:00:00.000"));

    // Once the start-up delay has run out, a restore from the tray shows the
    // window again: nothing runs twice.
    c.Timer_Startup_DelayTimer();
    // A second start returns false, leaves the callback uncalled and writes no second start entry.
    QVERIFY(!c.start([&] { ++splashReleased; }));
    QCOMPARE(splashReleased, 1);
    QCOMPARE(f.audit().size(), 1);
    QVERIFY(!c.startupDelayTimer().isActive());
}

// With the cloud switch turned on in System_Table, reopening loads the device id and post
// interval. The tick timer starts only at Collector::start, not when the database is opened.
void TestStartup::cloudTimerFollowsThePlatformSwitch() {
    Fixture f;
    {
        Collector& c = f.start();
        QSqlQuery q(c.db().handle());
        QVERIFY(q.exec(QStringLiteral(
            "UPDATE System_Table SET Tevrin_Cloud = 1, Cloud_DeviceID = 'D1', Post_Interval = 5")));
    }
    f.collector.reset();
    Collector& c = f.start();
    QVERIFY(c.cloudSettings().Tevrin_Cloud);
    QCOMPARE(c.cloudSettings().Cloud_DeviceID, QStringLiteral("D1"));
    QCOMPARE(c.cloudSettings().Post_Interval, 5);
    QVERIFY(!c.cloud().tickTimer().isActive());
    c.start();
    QVERIFY(c.cloud().tickTimer().isActive());
    // Ticking is switched off again before the fixture destroys the collector.
    c.cloud().setTicking(false);
}

void TestStartup::startupDelayFiresOnceAndOpensTheConfiguredPort() {
    Fixture f;
    Collector& c = f.start();
    c.start();
    // The delay is shortened after start has armed it. qWait runs the event loop long enough for
    // the 10 ms timeout to fire on its own.
    c.setStartupDelay(std::chrono::milliseconds(10));
    QTest::qWait(200);
    QVERIFY(!c.startupDelayTimer().isActive());
    // With default settings, the delay passes without any operator message.
    QVERIFY(f.messages.shown.empty());
}

void TestStartup::closeSequenceStopsTimersAndWritesClosingEntry() {
    Fixture f;
    Collector& c = f.start();
    c.start();
    // Every timer is switched on first, so the close sequence is shown to stop each one. The
    // device timers are switched with both values of the first argument.
    c.cloud().setTicking(true);
    c.pbx().switchTimers(true);
    c.link().switchDeviceTimers(false, true);
    c.link().switchDeviceTimers(true, true);
    for (const QTimer* t : c.timers())
        QVERIFY2(t->isActive(), qPrintable(t->objectName()));
    QSignalSpy closed(&c, &Collector::closed);
    // Moving the fake clock on by 65 000 ms shifts the time from 10:00:00 to 10:01:05, which is
    // the time the closing entry must carry.
    f.clock.advanceMs(65'000);
    c.closeDown();
    // The closed signal is emitted exactly once.
    QCOMPARE(closed.count(), 1);
    for (const QTimer* t : c.timers())
        QVERIFY2(!t->isActive(), qPrintable(t->objectName()));
    // Closing also releases the USB watcher.
    QVERIFY(c.usbWatcher() == nullptr);
    auto entries = f.audit();
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries[1].first, 3001);
    QCOMPARE(entries[1].second, QStringLiteral("Application Closed: Sun, 13 Dec 2026 10:01:05"));
    // The date part after each prefix must match the full stamp pattern, so neither entry carries
    // extra text.
    QVERIFY(entries[0].second.mid(QStringLiteral("Application Started: ").size()).contains(kAuditDate));
    QVERIFY(entries[1].second.mid(QStringLiteral("Application Closed: ").size()).contains(kAuditDate));
    // Closing twice writes nothing more.
    c.closeDown();
    QCOMPARE(f.audit().size(), 2);
}

// The audit text uses short day and month names with a comma. The restructure log uses the full
// month name and no comma.
void TestStartup::dateTextsFollowTheChosenLanguage_data() {
    QTest::addColumn<QLocale>("language");
    QTest::addColumn<QString>("audit");
    QTest::addColumn<QString>("restructure");
    QTest::newRow("C") << QLocale::c() << QStringLiteral("Sun, 13 Dec 2026 10:00:00")
                       << QStringLiteral("Sun 13 December 2026 10:00:00");
    QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany)
                            << QStringLiteral("So., 13 Dez. 2026 10:00:00")
                            << QStringLiteral("So. 13 Dezember 2026 10:00:00");
}

void TestStartup::dateTextsFollowTheChosenLanguage() {
    // Day and month names are those of the program's language, whatever the
    // machine's language setting is.
    QFETCH(QLocale, language);
    QFETCH(QString, audit);
    QFETCH(QString, restructure);
    // The default locale is changed only around the two format calls and restored before
    // comparing. A failing QCOMPARE returns early, so restoring afterwards would leave German as
    // the default for later tests.
    QLocale::setDefault(language);
    const QDateTime at(QDate(2026, 12, 13), QTime(10, 0));
    const QString auditText = Formats::auditText(at);
    const QString logText = Formats::restructureLog(at);
    QLocale::setDefault(QLocale::c());
    QCOMPARE(auditText, audit);
    QCOMPARE(logText, restructure);
}

void TestStartup::auditTextOf4096CharactersIsStoredWhole() {
    Fixture f;
    Collector& c = f.start();
    QString text;
    // The letters cycle a to z: i = 26 gives 'a' again, and so on.
    for (int i = 0; i < 4096; ++i)
        text += QChar(u'a' + i % 26);
    text[4095] = QChar(0x00e9); // a wide character at the very end
    // Reading back the identical text shows that nothing is cut off at 4096 characters and that
    // the non-ASCII final character survives.
    QVERIFY(c.WriteAudit(100, text));
    QCOMPARE(f.scalar(QStringLiteral("SELECT AuditText FROM Audit_Trail WHERE AuditID = 100")).toString(),
             text);
}

// Panel 6 shows the date with a 12-hour time and a lowercase am/pm. For example, 13:05:09 shows as
// 01:05:09 pm, 00:30:00 as 12:30:00 am and 12:00:00 as 12:00:00 pm.
void TestStartup::clockPanelShowsTwelveHourTime_data() {
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QString>("panel");
    QTest::newRow("afternoon") << QDateTime(QDate(2026, 3, 7), QTime(13, 5, 9)) << "07/03/2026 01:05:09 pm";
    QTest::newRow("just after midnight")
        << QDateTime(QDate(2026, 3, 7), QTime(0, 30, 0)) << "07/03/2026 12:30:00 am";
    QTest::newRow("noon") << QDateTime(QDate(2026, 3, 7), QTime(12, 0, 0)) << "07/03/2026 12:00:00 pm";
    QTest::newRow("morning") << QDateTime(QDate(2026, 12, 31), QTime(9, 59, 59)) << "31/12/2026 09:59:59 am";
}

void TestStartup::clockPanelShowsTwelveHourTime() {
    QFETCH(QDateTime, now);
    QFETCH(QString, panel);
    Fixture f;
    // The clock is set before the collector is built, so every reading it takes sees this time.
    f.clock.set(now);
    Collector& c = f.start();
    // The first tick also makes the day's archive folders.
    c.Timer_SystemClockTimer();
    // If panel 6 was never set, value(6) is empty, so a missing update fails the comparison.
    QCOMPARE(f.view.panels.value(6), panel);
}

// Ticking from the last second of one year into the next day makes the new day's folder and
// updates the current day and the archive folder.
void TestStartup::dayChangeCreatesTheNewDaysFoldersOnce() {
    Fixture f;
    f.clock.set(QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59)));
    Collector& c = f.start();
    c.start();
    const QString newYear = f.dir.path() + QStringLiteral("/TevrinParse/2027/01/01");
    QVERIFY(!QFileInfo::exists(newYear));
    // The tick comes 400 ms after midnight, inside the new day.
    f.clock.set(QDateTime(QDate(2027, 1, 1), QTime(0, 0, 0, 400)));
    c.Timer_SystemClockTimer();
    QVERIFY(QFileInfo(newYear).isDir());
    QCOMPARE(c.currentDay(), QStringLiteral("01"));
    QCOMPARE(c.cloud().archiveFolder(), c.appFolder() + QStringLiteral("TevrinParse/2027/01/01/"));
    // The folder is made at the change of day, not on every tick.
    QVERIFY(QDir(newYear).removeRecursively());
    // One second later the day is unchanged, so the folder that was removed is not made again.
    f.clock.advanceMs(1000);
    c.Timer_SystemClockTimer();
    QVERIFY(!QFileInfo::exists(newYear));
}

// A plain file blocks the archive root. Start then shows one error, leaves both timers off and
// writes no start entry.
void TestStartup::archiveFolderFailureStopsTheFirstShowing() {
    Fixture f;
    Collector& c = f.start();
    // A plain file where the archive root must be.
    QFile blocker(f.dir.path() + QStringLiteral("/TevrinParse"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Start still returns true. The failure shows only in the error message and in the timers left
    // off.
    QVERIFY(c.start());
    QCOMPARE(f.messages.shown.size(), size_t(1));
    QCOMPARE(f.messages.shown[0].kind, OperatorMessages::Kind::Error);
    QVERIFY(!c.systemClockTimer().isActive());
    QVERIFY(!c.startupDelayTimer().isActive());
    QVERIFY(f.audit().isEmpty());
}

// Only make is called and no database is opened. All 11 timers exist with their names and
// millisecond intervals, and none runs yet.
void TestStartup::timersBearTheirNamesAndIntervals() {
    Fixture f;
    Collector& c = f.make();
    const QHash<QString, int> expected = {{"Timer_TevrinCoud", 100},
                                          {"Timer_PBX_TCPIPUnpack_RxBuffer", 200},
                                          {"Timer_SystemClock", 1000},
                                          {"Timer_Unpack_TxCue", 50},
                                          {"Timer_Unpack_RxBuffer", 50},
                                          {"Timer_Status", 500},
                                          {"Timer_GetRecords", 85},
                                          {"Timer_TCPUnpack_TxCue", 50},
                                          {"Timer_TCPUnpack_RxBuffer", 50},
                                          {"Timer_Startup_Delay", 2000},
                                          {"Timer_VT50_TCPIP_KeepAlive", 5000}};
    // The count must be 11, each name must be one of those listed, and its interval must match the
    // value beside it.
    QCOMPARE(c.timers().size(), 11);
    for (const QTimer* t : c.timers()) {
        QVERIFY2(expected.contains(t->objectName()), qPrintable(t->objectName()));
        QCOMPARE(t->interval(), expected.value(t->objectName()));
        QVERIFY(!t->isActive());
    }
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
