// The database's layouts and their evolution against real SQLite files.

#include "app/collector.h"
#include "core/release.h"
#include "storage/evolution.h"
#include "support/fakes.h"
#include "support/testenv.h"

#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// This is the file the collector opens under the data folder. seed writes it first, so the start
// finds an existing database.
QString dbFile(const QTemporaryDir& dir) {
    return dir.path() + QStringLiteral("/data/tevrin.db");
}

// Reads the restructure log and splits it on CRLF, dropping the empty piece that the final CRLF
// leaves. A missing file gives an empty list, which is how tests check that nothing was logged.
QStringList logLines(const QTemporaryDir& dir) {
    QFile f(dir.path() + QStringLiteral("/log_restructure.txt"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Prepares a data folder holding the given statements' tables.
void seed(const QTemporaryDir& dir, const QStringList& statements) {
    // The data folder must exist before SQLite can create the database file inside it.
    QVERIFY(QDir().mkpath(dir.path() + QStringLiteral("/data")));
    QString error;
    QVERIFY2(TestEnv::execSql(dbFile(dir), statements, &error), qPrintable(error));
}

// Gives the current layout's CREATE statement for a table, so seeded tables match this build
// unless a test replaces them.
QString create(const QString& table) {
    return LayoutFor(table).createStatement(table);
}

// Creates every table and index in today's layout, then stores the given release number. The
// result is a database that claims that release, and tests drop or replace single tables to give
// it the older shapes they need.
QStringList allTablesAtRelease(int release) {
    QStringList s;
    for (const auto& e : TableList()) {
        s << create(e.name);
        // For a unique index X on table T with fields a and b, this gives CREATE UNIQUE INDEX "X"
        // ON "T" ("a", "b").
        for (const IndexDef& idx : LayoutFor(e.name).indexes)
            s << QStringLiteral("CREATE %1INDEX \"%2\" ON \"%3\" (\"%4\")")
                     .arg(idx.unique ? QStringLiteral("UNIQUE ") : QString(), idx.name, e.name,
                          idx.fields.join(QStringLiteral("\", \"")));
    }
    // The release name is stored as 'old' with a fixed time, so a test can tell whether start-up
    // rewrote the row.
    s << QStringLiteral("INSERT INTO Version_Tables VALUES (%1, 'old', '2020-01-01 00:00:00.000')")
             .arg(release);
    return s;
}

// Opening the collector runs the evolution during start-up. The fake clock, view and messages
// record what it did and showed.
struct Started {
    QTemporaryDir& dir;
    FakeClock clock;
    RecordingStatusView view;
    RecordingMessages messages;
    std::unique_ptr<Collector> collector;

    // dir refers to the caller's QTemporaryDir, which must outlive this object.
    explicit Started(QTemporaryDir& d) : dir(d) {
        collector = std::make_unique<Collector>(d.path(), clock, view, messages);
        collector->openDatabase();
    }
    // Collects the first column of every row. A failing statement only warns and returns what was
    // read, so the test's comparison reports it.
    QVariantList column(const QString& sql) {
        QVariantList out;
        QSqlQuery q(collector->db().handle());
        if (!q.exec(sql))
            qWarning() << sql << q.lastError().text();
        while (q.next())
            out << q.value(0);
        return out;
    }
    QStringList fields(const QString& table) {
        QStringList out;
        QSqlQuery q(collector->db().handle());
        q.exec(QStringLiteral("PRAGMA table_info(\"%1\")").arg(table));
        while (q.next())
            out << q.value(1).toString();
        return out;
    }
};

} // namespace

class TestEvolution : public QObject {
    Q_OBJECT
private slots:
    // The expected texts are English; the machine may speak any language.
    void initTestCase() { QLocale::setDefault(QLocale::c()); }
    void emptyVersionTableCreatesTheOthersAndWritesTheRelease();
    void logLineHasItsExactShape();
    void storedCurrentReleaseTouchesNothingEvenWithATableMissing();
    void newerStoredReleaseWarnsAndChangesNothing();
    void extraStoredFieldIsDroppedAndOtherValuesSurvive();
    void fieldDifferingOnlyInLetterCaseKeepsItsValues();
    void pabxRowFromReleaseTwoKeepsItsValuesAndCallsThePabx();
    void equalLayoutsAreNotRestructured();
    void duplicateCaptureTimesAreAllKept();
    void releaseTwoRowsGainTheBatchNameAndKeepTheirValues();
    void layoutsHaveTheirFieldsInOrder();
    void releaseFiveLedgerKeepsItsCountsAndRowsHaveNoSource();
};

void TestEvolution::emptyVersionTableCreatesTheOthersAndWritesTheRelease() {
    QTemporaryDir dir;
    // Only an empty Version_Tables exists, so start-up treats the database as new and creates
    // every other table.
    seed(dir, {create(QStringLiteral("Version_Tables"))});
    Started s(dir);
    // On failure, the texts of any messages shown are joined so they appear in the report.
    QVERIFY2(s.messages.shown.empty(), qPrintable(s.messages.texts().join('|')));
    for (const auto& e : TableList())
        QVERIFY2(s.collector->db().tableExists(e.name), qPrintable(e.name));
    const QStringList lines = logLines(dir);
    // One log line per created table: ten lines in the order below. Version_Tables already
    // existed, so it is not among them.
    QCOMPARE(lines.size(), 10);
    const QStringList expectedOrder = {QStringLiteral("Audit_Trail"),     QStringLiteral("CloudData_Table"),
                                       QStringLiteral("PBXConfig_Table"), QStringLiteral("PostResults_Table"),
                                       QStringLiteral("System_Table"),    QStringLiteral("SystemConfig"),
                                       QStringLiteral("Ledger_Table"),    QStringLiteral("Skipped_Table"),
                                       QStringLiteral("Sequence_Table"),  QStringLiteral("Captured_Table")};
    for (int i = 0; i < expectedOrder.size(); ++i)
        QVERIFY2(
            lines[i].contains(
                QStringLiteral("\"%1\" - [Message] \"CreateTabled Successfull.\"").arg(expectedOrder[i])),
            qPrintable(lines[i]));
    // The release row now holds the current number, the release name, and the fake clock's time
    // with milliseconds.
    QCOMPARE(s.column(QStringLiteral("SELECT TevrinParse_ReleaseNo FROM Version_Tables")),
             QVariantList{Release::Number});
    QCOMPARE(s.column(QStringLiteral("SELECT TevrinParse_Release FROM Version_Tables")),
             QVariantList{QStringLiteral("Y2015.12-1")});
    QCOMPARE(s.column(QStringLiteral("SELECT TevrinParse_Updated FROM Version_Tables")),
             QVariantList{QStringLiteral("2026-12-13 10:00:00.000")});
    // The view was told busy once before the work and not busy once after it.
    QCOMPARE(s.view.busyEvents, (QList<bool>{true, false}));
    // Settings tables without their row get the row a new database starts with.
    for (const char* table : {"System_Table", "SystemConfig", "PBXConfig_Table"})
        QCOMPARE(s.column(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(table))),
                 QVariantList{1});
}

void TestEvolution::logLineHasItsExactShape() {
    QTemporaryDir dir;
    seed(dir, {create(QStringLiteral("Version_Tables"))});
    Started s(dir);
    const QStringList lines = logLines(dir);
    QVERIFY(!lines.isEmpty());
    // A line holds the clock's time spelled out, the release name, the table, and then the
    // message.
    QCOMPARE(lines.first(),
             QStringLiteral("Sun 13 December 2026 10:00:00 - Y2015.12-1 - [Table] \"Audit_Trail\" - "
                            "[Message] \"CreateTabled Successfull.\""));
    QFile f(dir.path() + QStringLiteral("/log_restructure.txt"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The file ends with the closing quote and CRLF, which is what logLines relies on when it
    // splits.
    QVERIFY(f.readAll().endsWith("\"\r\n"));
}

void TestEvolution::storedCurrentReleaseTouchesNothingEvenWithATableMissing() {
    QTemporaryDir dir;
    // The stored release equals the current one, so start-up skips the evolution. It does not
    // recreate the dropped table, logs nothing, shows nothing, and leaves the release row at
    // 'old'.
    QStringList statements = allTablesAtRelease(Release::Number);
    statements << QStringLiteral("DROP TABLE PostResults_Table");
    statements << QStringLiteral("INSERT INTO System_Table DEFAULT VALUES")
               << QStringLiteral("INSERT INTO PBXConfig_Table DEFAULT VALUES");
    seed(dir, statements);
    Started s(dir);
    QVERIFY(!s.collector->db().tableExists(QStringLiteral("PostResults_Table")));
    QVERIFY(logLines(dir).isEmpty());
    QVERIFY(s.messages.shown.empty());
    QVERIFY(s.view.busyEvents.isEmpty());
    QCOMPARE(s.column(QStringLiteral("SELECT TevrinParse_Release FROM Version_Tables")),
             QVariantList{QStringLiteral("old")});
}

void TestEvolution::newerStoredReleaseWarnsAndChangesNothing() {
    QTemporaryDir dir;
    // With a newer stored release, start-up shows exactly one warning and changes nothing.
    // Audit_Trail stays missing, the release number stays one above, and the host settings are
    // still loaded.
    QStringList statements = allTablesAtRelease(Release::Number + 1);
    statements << QStringLiteral("DROP TABLE Audit_Trail");
    seed(dir, statements);
    Started s(dir);
    QCOMPARE(s.messages.shown.size(), size_t(1));
    QCOMPARE(s.messages.shown[0].kind, OperatorMessages::Kind::Warning);
    QCOMPARE(s.messages.shown[0].text,
             QStringLiteral("This copy of Tevrin Parse needs to be upgraded.\r\rPlease contact your software "
                            "administrator or visit: www.tevrin.com for the latest copy of Tevrin."));
    QVERIFY(!s.collector->db().tableExists(QStringLiteral("Audit_Trail")));
    QVERIFY(logLines(dir).isEmpty());
    QCOMPARE(s.column(QStringLiteral("SELECT TevrinParse_ReleaseNo FROM Version_Tables")),
             QVariantList{Release::Number + 1});
    // Start-up goes on with the stored tables.
    QVERIFY(s.collector->hostConfigLoaded());
}

void TestEvolution::extraStoredFieldIsDroppedAndOtherValuesSurvive() {
    QTemporaryDir dir;
    // Release 1 with an extra field in the middle of System_Table. The table is rebuilt with the
    // current fields, values are copied by field name, and Legacy_Field is dropped.
    QStringList statements = allTablesAtRelease(1);
    statements
        << QStringLiteral("DROP TABLE System_Table")
        << QStringLiteral(
               "CREATE TABLE System_Table (Tevrin_Cloud BOOLEAN DEFAULT 0, Cloud_DeviceID VARCHAR(50), "
               "Legacy_Field VARCHAR(20), Cloud_Path VARCHAR(255), Post_Interval SMALLINT DEFAULT 0)")
        << QStringLiteral("INSERT INTO System_Table VALUES (1, 'DEV-7', 'gone', 'https://p/x', 25)");
    seed(dir, statements);
    Started s(dir);
    // After the rebuild the fields follow the layout's order, not the stored one.
    QCOMPARE(s.fields(QStringLiteral("System_Table")),
             (QStringList{QStringLiteral("Tevrin_Cloud"), QStringLiteral("Cloud_DeviceID"),
                          QStringLiteral("Cloud_Path"), QStringLiteral("Post_Interval")}));
    QCOMPARE(s.collector->cloudSettings().Cloud_DeviceID, QStringLiteral("DEV-7"));
    QCOMPARE(s.collector->cloudSettings().Cloud_Path, QStringLiteral("https://p/x"));
    QCOMPARE(s.collector->cloudSettings().Post_Interval, 25);
    QVERIFY(s.collector->cloudSettings().Tevrin_Cloud);
    // A successful restructure adds no line.
    QVERIFY(logLines(dir).isEmpty());
}

void TestEvolution::fieldDifferingOnlyInLetterCaseKeepsItsValues() {
    QTemporaryDir dir;
    // The stored names differ from the layout only in letter case. Values are still carried over,
    // and the names take the layout's spelling.
    QStringList statements = allTablesAtRelease(1);
    statements << QStringLiteral("DROP TABLE PBXConfig_Table")
               << QStringLiteral(
                      "CREATE TABLE PBXConfig_Table (pbx_communicate BOOLEAN, PBX_IPADDRESS VARCHAR(30), "
                      "pbx_port VARCHAR(30))")
               << QStringLiteral("INSERT INTO PBXConfig_Table VALUES (1, '10.1.2.3', '2300')");
    seed(dir, statements);
    Started s(dir);
    QCOMPARE(s.fields(QStringLiteral("PBXConfig_Table")).first(), QStringLiteral("PBX_Communicate"));
    QVERIFY(s.collector->pbxSettings().PBX_Communicate);
    QCOMPARE(s.collector->pbxSettings().PBX_IPAddress, QStringLiteral("10.1.2.3"));
    QCOMPARE(s.collector->pbxSettings().PBX_Port, QStringLiteral("2300"));
    // Fields added by the evolution take their defaults.
    QCOMPARE(s.column(QStringLiteral("SELECT RawData_PreCheck FROM PBXConfig_Table")), QVariantList{0});
}

void TestEvolution::pabxRowFromReleaseTwoKeepsItsValuesAndCallsThePabx() {
    // The layout of release 2: five PABX fields and twelve of other makes.
    QTemporaryDir dir;
    // The stored row has Active 0 and Passive 1, and the fields added later are missing.
    QStringList statements = allTablesAtRelease(2);
    statements << QStringLiteral("DROP TABLE PBXConfig_Table")
               << QStringLiteral(
                      "CREATE TABLE PBXConfig_Table (PBX_Communicate BOOLEAN DEFAULT 0, PBX_Active BOOLEAN "
                      "DEFAULT 0, PBX_Passive BOOLEAN DEFAULT 0, PBX_IPAddress VARCHAR(30), PBX_Port "
                      "VARCHAR(30), Alcatel_Communicate BOOLEAN DEFAULT 0, Alcatel_Filename VARCHAR(45), "
                      "Alcatel_FilePath VARCHAR(150), Asterisk_Communicate BOOLEAN DEFAULT 0, "
                      "Asterisk_IPAddess VARCHAR(18), Asterisk_Username VARCHAR(10), Asterisk_Password "
                      "VARCHAR(10), NECSL1000_Communicate BOOLEAN DEFAULT 0, NECSL1000_IPAddress "
                      "VARCHAR(16), NECSL1000_Port VARCHAR(5), RawData_PreCheck SMALLINT DEFAULT 0, "
                      "Asterisk_Path VARCHAR(5))")
               << QStringLiteral(
                      "INSERT INTO PBXConfig_Table (PBX_Communicate, PBX_Active, PBX_Passive, "
                      "PBX_IPAddress, PBX_Port, Alcatel_Filename) VALUES (1, 0, 1, '10.1.2.3', '2300', "
                      "'omni.dll')");
    seed(dir, statements);
    Started s(dir);
    const PBXHostSettingsRecord& pbx = s.collector->pbxSettings();
    QVERIFY(pbx.PBX_Communicate);
    QCOMPARE(pbx.PBX_IPAddress, QStringLiteral("10.1.2.3"));
    QCOMPARE(pbx.PBX_Port, QStringLiteral("2300"));
    // The passive flag the old dialog always stored never chose listening.
    QVERIFY(pbx.PBX_Active);
    QVERIFY(!pbx.PBX_Passive);
    QVERIFY(!pbx.listening());
    // The fields that the release-2 table lacked take their layout defaults: line ending 0,
    // silence limit 300, and an empty login.
    QCOMPARE(pbx.PBX_LineEnding, 0);
    QCOMPARE(pbx.PBX_SilenceLimit, 300);
    QVERIFY(pbx.PBX_Login.isEmpty());
    // A field of another make that is still in the layout keeps its stored value.
    QCOMPARE(s.column(QStringLiteral("SELECT Alcatel_Filename FROM PBXConfig_Table")),
             QVariantList{QStringLiteral("omni.dll")});
}

void TestEvolution::equalLayoutsAreNotRestructured() {
    QTemporaryDir dir;
    // Release one below current, with every table already in today's layout. Start-up should only
    // raise the release number, and schema_version shows whether any table was rebuilt.
    seed(dir, allTablesAtRelease(Release::Number - 1)
                  << QStringLiteral("INSERT INTO Audit_Trail (AuditID, AuditText) VALUES (5, 'kept')"));
    QVariant schemaBefore, schemaAfter;
    {
        // A separate named connection reads schema_version before the collector opens the file.
        // The query is released before close so that no query still uses the connection.
        QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("raw"));
        raw.setDatabaseName(dbFile(dir));
        QVERIFY(raw.open());
        QSqlQuery q(raw);
        QVERIFY(q.exec(QStringLiteral("PRAGMA schema_version")) && q.next());
        schemaBefore = q.value(0);
        q = QSqlQuery();
        raw.close();
    }
    {
        Started s(dir);
        QVERIFY(logLines(dir).isEmpty());
        QCOMPARE(s.column(QStringLiteral("SELECT TevrinParse_ReleaseNo FROM Version_Tables")),
                 QVariantList{Release::Number});
        // No table was copied and renamed: the schema is exactly as stored.
        schemaAfter = s.column(QStringLiteral("PRAGMA schema_version")).value(0);
    }
    // The connection is removed only after raw has gone out of scope and the collector is
    // destroyed, so nothing still uses it.
    QSqlDatabase::removeDatabase(QStringLiteral("raw"));
    QCOMPARE(schemaAfter, schemaBefore);
    // A second start at the current release still finds the audit row written before the first
    // start.
    Started again(dir);
    QCOMPARE(again.column(QStringLiteral("SELECT AuditText FROM Audit_Trail WHERE AuditID = 5")),
             QVariantList{QStringLiteral("kept")});
}

void TestEvolution::duplicateCaptureTimesAreAllKept() {
    QTemporaryDir dir;
    // A release-1 CloudData_Table with three rows at the same capture time. All three must survive
    // the rebuild, so the rebuilt index on Record_DateTime cannot be unique.
    QStringList statements = allTablesAtRelease(1);
    statements
        << QStringLiteral("DROP TABLE CloudData_Table")
        << QStringLiteral(
               "CREATE TABLE CloudData_Table (Record_Progress BOOLEAN DEFAULT 0, Record_RawData "
               "NVARCHAR(1024), Record_DateTime DATETIME, Upload_Phase1 BOOLEAN DEFAULT 0, Extra INT)");
    for (int i = 0; i < 3; ++i)
        statements << QStringLiteral(
                          "INSERT INTO CloudData_Table (Record_RawData, Record_DateTime) VALUES ('line %1', "
                          "'2026-12-13 09:00:00.000')")
                          .arg(i);
    seed(dir, statements);
    Started s(dir);
    QCOMPARE(s.column(QStringLiteral(
                 "SELECT Record_RawData FROM CloudData_Table ORDER BY Record_DateTime, rowid")),
             (QVariantList{QStringLiteral("line 0"), QStringLiteral("line 1"), QStringLiteral("line 2")}));
    // sql IS NOT NULL leaves out SQLite's automatic indexes, which have no SQL text, so only the
    // declared indexes are listed.
    QCOMPARE(s.column(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = "
                                     "'CloudData_Table' AND sql IS NOT NULL")),
             QVariantList{QStringLiteral("ByDateTime")});
    // Duplicate keys stay allowed afterwards.
    QSqlQuery q(s.collector->db().handle());
    // Another row with the same time is accepted after the evolution.
    QVERIFY(
        q.exec(QStringLiteral("INSERT INTO CloudData_Table (Record_RawData, Record_DateTime) VALUES ('x', "
                              "'2026-12-13 09:00:00.000')")));
}

void TestEvolution::releaseTwoRowsGainTheBatchNameAndKeepTheirValues() {
    QTemporaryDir dir;
    // Release-2 rows lack Upload_Batch and Record_Source. Both fields are added as NULL, and raw
    // text with leading spaces and semicolons comes through unchanged.
    QStringList statements = allTablesAtRelease(2);
    statements
        << QStringLiteral("DROP TABLE CloudData_Table")
        << QStringLiteral("CREATE TABLE CloudData_Table (Record_Progress BOOLEAN DEFAULT 0, Record_RawData "
                          "NVARCHAR(1024), Record_DateTime DATETIME, Upload_Phase1 BOOLEAN DEFAULT 0)")
        << QStringLiteral("CREATE INDEX \"ByDateTime\" ON \"CloudData_Table\" (\"Record_DateTime\")")
        << QStringLiteral("INSERT INTO CloudData_Table VALUES (0, ' a;1 ', '2026-12-13 09:00:00.000', 1)")
        << QStringLiteral("INSERT INTO CloudData_Table VALUES (0, 'b;2', '2026-12-13 09:00:01.000', 0)");
    seed(dir, statements);
    Started s(dir);
    QCOMPARE(s.fields(QStringLiteral("CloudData_Table")),
             (QStringList{"Record_Progress", "Record_RawData", "Record_DateTime", "Upload_Phase1",
                          "Upload_Batch", "Record_Source"}));
    // IFNULL turns NULL into 'none', because concatenating a NULL would make the whole string
    // NULL.
    QCOMPARE(
        s.column(QStringLiteral(
            "SELECT Record_RawData || '|' || Record_DateTime || '|' || Upload_Phase1 || '|' "
            "|| IFNULL(Upload_Batch, 'none') || '|' || IFNULL(Record_Source, 'none') FROM CloudData_Table "
            "ORDER BY rowid")),
        (QVariantList{QStringLiteral(" a;1 |2026-12-13 09:00:00.000|1|none|none"),
                      QStringLiteral("b;2|2026-12-13 09:00:01.000|0|none|none")}));
    QCOMPARE(s.column(QStringLiteral("SELECT TevrinParse_ReleaseNo FROM Version_Tables")),
             QVariantList{Release::Number});
}

void TestEvolution::layoutsHaveTheirFieldsInOrder() {
    QTemporaryDir dir;
    // An empty folder makes start-up create every table, so the fields below are the layouts as
    // created, compared exactly as the layout spells them.
    Started s(dir);
    QCOMPARE(s.fields(QStringLiteral("Audit_Trail")),
             (QStringList{"EntryID", "AuditID", "AuditText", "Entry_DateTime", "Enrty_DateTimeStr"}));
    QCOMPARE(s.fields(QStringLiteral("CloudData_Table")),
             (QStringList{"Record_Progress", "Record_RawData", "Record_DateTime", "Upload_Phase1",
                          "Upload_Batch", "Record_Source"}));
    QCOMPARE(s.fields(QStringLiteral("PostResults_Table")),
             (QStringList{"PostID", "PostResult", "ErrorMessage", "FileSuccess", "FileNamePass",
                          "RowsProcessed", "FileSizeMsg", "PostDateTime", "PostDateTimeStr", "PostAddress"}));
    QCOMPARE(s.fields(QStringLiteral("SystemConfig")).size(), 36);
    QCOMPARE(s.fields(QStringLiteral("SystemConfig")).last(), QStringLiteral("SMDRPassword"));
    QCOMPARE(s.fields(QStringLiteral("PBXConfig_Table")).size(), 23);
    // mid(16) keeps the fields from index 16 to the end: the last seven of the 23.
    QCOMPARE(s.fields(QStringLiteral("PBXConfig_Table")).mid(16),
             (QStringList{"Asterisk_Path", "PBX_LineEnding", "PBX_SilenceLimit", "PBX_Login",
                          "PBX_LoginPassword", "PBX_Ignore", "PBX_LoginFailure"}));
    QCOMPARE(s.fields(QStringLiteral("PBXConfig_Table")).at(9), QStringLiteral("Asterisk_IPAddess"));
    // Text stays text: a leading zero is never lost to number conversion.
    QSqlQuery q(s.collector->db().handle());
    // The port is stored as text and read back as '0012', not as the number 12.
    QVERIFY(q.exec(QStringLiteral("UPDATE SystemConfig SET HOST_ETHPort = '0012'")));
    QCOMPARE(s.column(QStringLiteral("SELECT HOST_ETHPort FROM SystemConfig")),
             QVariantList{QStringLiteral("0012")});
}

void TestEvolution::releaseFiveLedgerKeepsItsCountsAndRowsHaveNoSource() {
    QTemporaryDir dir;
    // A release-5 ledger has Captured counts but no Taken, Repeated or Unnumbered fields, and
    // CloudData_Table has no Record_Source.
    QStringList statements = allTablesAtRelease(5);
    statements << QStringLiteral("DROP TABLE CloudData_Table")
               << QStringLiteral("CREATE TABLE CloudData_Table (Record_Progress BOOLEAN DEFAULT 0, "
                                 "Record_RawData NVARCHAR(1024), Record_DateTime DATETIME, Upload_Phase1 "
                                 "BOOLEAN DEFAULT 0, Upload_Batch VARCHAR(255))")
               << QStringLiteral("CREATE INDEX \"ByDateTime\" ON \"CloudData_Table\" (\"Record_DateTime\")")
               << QStringLiteral(
                      "INSERT INTO CloudData_Table VALUES (0, 'old', '2026-12-13 09:00:00.000', 0, NULL)")
               << QStringLiteral("DROP TABLE Ledger_Table")
               << QStringLiteral(
                      "CREATE TABLE Ledger_Table (Ledger_Day VARCHAR(10), Ledger_Source VARCHAR(10), "
                      "Captured BIGINT DEFAULT 0, Uploaded BIGINT DEFAULT 0, Confirmed BIGINT DEFAULT "
                      "0, Ledger_LastRecord DATETIME)")
               << QStringLiteral("CREATE UNIQUE INDEX \"ByDaySource\" ON \"Ledger_Table\" (\"Ledger_Day\", "
                                 "\"Ledger_Source\")")
               << QStringLiteral("INSERT INTO Ledger_Table VALUES ('2026-12-13', 'device', 7, 0, 0, "
                                 "'2026-12-13 09:00:00.000')")
               << QStringLiteral("INSERT INTO Ledger_Table VALUES ('2026-12-13', 'uploads', 0, 4, 4, NULL)");
    seed(dir, statements);
    Started s(dir);
    // The ledger gains Taken at the front of the counts, and Repeated and Unnumbered at the end.
    QCOMPARE(s.fields(QStringLiteral("Ledger_Table")),
             (QStringList{"Ledger_Day", "Ledger_Source", "Taken", "Captured", "Uploaded", "Confirmed",
                          "Ledger_LastRecord", "Repeated", "Unnumbered"}));
    // The records taken that day stay the day's count; the old per-batch
    // upload counts stay where they were.
    QCOMPARE(
        s.column(QStringLiteral("SELECT Ledger_Source || ' ' || Taken || ' ' || Captured || ' ' || "
                                "Uploaded || ' ' || Confirmed FROM Ledger_Table ORDER BY Ledger_Source")),
        (QVariantList{QStringLiteral("device 7 7 0 0"), QStringLiteral("uploads 0 0 4 4")}));
    // The row stored before the evolution has no source, so IFNULL shows it as none.
    QCOMPARE(s.column(QStringLiteral("SELECT Record_RawData || ' ' || IFNULL(Record_Source, 'none') FROM "
                                     "CloudData_Table")),
             QVariantList{QStringLiteral("old none")});
}

QTEST_GUILESS_MAIN(TestEvolution)
#include "tst_evolution.moc"
