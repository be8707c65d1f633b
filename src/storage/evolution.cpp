#include "storage/evolution.h"

#include "core/clock.h"
#include "core/formats.h"
#include "core/logging.h"
#include "core/release.h"
#include "storage/database.h"

#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <algorithm>
#include <stdexcept>

namespace {

// Declared SQLite types of the field kinds. Text kinds carry their size and
// keep TEXT affinity, so a value such as "0012" is never turned into a number.
FieldDef autoInc(const char* name) {
    // createStatement makes a first field of type INTEGER the auto-increment key. Only the type
    // text "INTEGER" in the first position triggers this, so BIGINT fields such as the counters
    // are never keys.
    return {QString::fromLatin1(name), QStringLiteral("INTEGER"), {}};
}
// The default text goes into the SQL as it stands, so a text default needs its own quotes, as
// SMDRPassword's has.
FieldDef int16(const char* name, const char* def = nullptr) {
    return {QString::fromLatin1(name), QStringLiteral("SMALLINT"),
            def ? QString::fromLatin1(def) : QString()};
}
FieldDef boolean(const char* name, const char* def = nullptr) {
    return {QString::fromLatin1(name), QStringLiteral("BOOLEAN"), def ? QString::fromLatin1(def) : QString()};
}
FieldDef dateTime(const char* name, const char* def = nullptr) {
    return {QString::fromLatin1(name), QStringLiteral("DATETIME"),
            def ? QString::fromLatin1(def) : QString()};
}
FieldDef shortString(const char* name, int size, const char* def = nullptr) {
    return {QString::fromLatin1(name), QStringLiteral("VARCHAR(%1)").arg(size),
            def ? QString::fromLatin1(def) : QString()};
}
// Fields made here have no default.
FieldDef wideString(const char* name, int size) {
    return {QString::fromLatin1(name), QStringLiteral("NVARCHAR(%1)").arg(size), {}};
}

// The current date and time in the stored form, as a column default.
const char* kNowDefault = "(strftime('%Y-%m-%d %H:%M:%f','now','localtime'))";

// EntryID, first and INTEGER, is the auto-increment key, so entries are numbered in the order they
// are added; auditTail reads the newest by it.
TableLayout auditTrail() {
    return {QStringLiteral("Audit_Trail"),
            {autoInc("EntryID"), int16("AuditID"), wideString("AuditText", 4096), dateTime("Entry_DateTime"),
             shortString("Enrty_DateTimeStr", 30)},
            {}};
}

// Has no key field: rows are told apart by SQLite's rowid, and the non-unique ByDateTime index
// serves ordering and lookups by Record_DateTime.
TableLayout cloudData() {
    return {QStringLiteral("CloudData_Table"),
            {boolean("Record_Progress", "0"), wideString("Record_RawData", 1024), dateTime("Record_DateTime"),
             boolean("Upload_Phase1", "0"),
             // The upload file name of the batch a row is marked for.
             shortString("Upload_Batch", 255),
             // Where the row came from (storage/recordsource.h); none on rows
             // stored before the rows knew it.
             shortString("Record_Source", 10)},
            {{QStringLiteral("ByDateTime"), {QStringLiteral("Record_DateTime")}, false}}};
}

// Field order matters beyond this file: sameLayout compares stored columns position by position,
// so moving, adding or retyping a field here rebuilds the table on the next evolution.
TableLayout pbxConfig() {
    return {QStringLiteral("PBXConfig_Table"),
            {boolean("PBX_Communicate", "0"),       boolean("PBX_Active", "0"),
             boolean("PBX_Passive", "0"),           shortString("PBX_IPAddress", 30),
             shortString("PBX_Port", 30),           boolean("Alcatel_Communicate", "0"),
             shortString("Alcatel_Filename", 45),   shortString("Alcatel_FilePath", 150),
             boolean("Asterisk_Communicate", "0"),  shortString("Asterisk_IPAddess", 18),
             shortString("Asterisk_Username", 10),  shortString("Asterisk_Password", 10),
             boolean("NECSL1000_Communicate", "0"), shortString("NECSL1000_IPAddress", 16),
             shortString("NECSL1000_Port", 5),      int16("RawData_PreCheck", "0"),
             shortString("Asterisk_Path", 5),       int16("PBX_LineEnding", "0"),
             int16("PBX_SilenceLimit", "300"),      shortString("PBX_Login", 255),
             shortString("PBX_LoginPassword", 30),  shortString("PBX_Ignore", 255),
             shortString("PBX_LoginFailure", 255)},
            {}};
}

// PostID is the auto-increment key that postResults in the diagnostic reader orders by.
TableLayout postResults() {
    return {QStringLiteral("PostResults_Table"),
            {autoInc("PostID"), wideString("PostResult", 1024), shortString("ErrorMessage", 100),
             shortString("FileSuccess", 100), shortString("FileNamePass", 100),
             shortString("RowsProcessed", 10), shortString("FileSizeMsg", 10), dateTime("PostDateTime"),
             shortString("PostDateTimeStr", 30), shortString("PostAddress", 255)},
            {}};
}

// Holds the cloud settings LoadCloudSettings reads; a row inserted with DEFAULT VALUES has the
// cloud off and an interval of 0.
TableLayout systemTable() {
    return {QStringLiteral("System_Table"),
            {boolean("Tevrin_Cloud", "0"), shortString("Cloud_DeviceID", 50), shortString("Cloud_Path", 255),
             int16("Post_Interval", "0")},
            {}};
}

// Host_LastActivity defaults to kNowDefault, an expression in parentheses as SQLite requires for
// an expression default; its %f gives seconds with milliseconds, the precision of Database's
// stored form.
TableLayout systemConfig() {
    return {QStringLiteral("SystemConfig"),
            {int16("Comm_Device", "0"),
             int16("Host_Port"),
             shortString("Host_PortName", 25),
             int16("Host_Baud"),
             int16("Host_DataBits"),
             int16("Host_Parity"),
             int16("Host_StopBits"),
             int16("Host_Flow"),
             int16("Host_Transport"),
             dateTime("Host_LastActivity", kNowDefault),
             boolean("Host_SaveRaw", "0"),
             int16("Pabx_Baud", "3"),
             int16("Pabx_DataBits", "3"),
             int16("Pabx_Parity", "2"),
             int16("Pabx_StopBits", "0"),
             int16("USB_Port"),
             shortString("USB_PortName", 25),
             int16("USB_Baud"),
             int16("USB_DataBits"),
             int16("USB_Parity"),
             int16("USB_StopBits"),
             int16("USB_Flow"),
             shortString("ETH_LocalIP", 15),
             shortString("ETH_PabxIP", 15),
             shortString("ETH_LocalPort", 5),
             shortString("ETH_PabxPort", 5),
             shortString("ETH_Subnet", 15),
             shortString("ETH_Gateway", 15),
             int16("ETH_Type"),
             int16("ETH_DHCP"),
             boolean("HOST_ETH_Enabled", "0"),
             shortString("HOST_ETHIp", 15),
             shortString("HOST_ETHPort", 5),
             int16("RawData_PreCheck", "0"),
             boolean("SMDRAuthenticate", "0"),
             shortString("SMDRPassword", 10, "'KWTNBLQ'")},
            {}};
}

TableLayout versionTables() {
    return {QStringLiteral("Version_Tables"),
            {int16("TevrinParse_ReleaseNo"), shortString("TevrinParse_Release", 15),
             dateTime("TevrinParse_Updated")},
            {}};
}

// The completeness ledger: counters per day and source (storage/ledgerstore.h).
TableLayout ledger() {
    // The counters are written as full FieldDefs because bigInt is defined further down; each
    // defaults to 0. The unique ByDaySource index allows one row per day and source.
    return {QStringLiteral("Ledger_Table"),
            {shortString("Ledger_Day", 10),
             shortString("Ledger_Source", 10),
             {QStringLiteral("Taken"), QStringLiteral("BIGINT"), QStringLiteral("0")},
             {QStringLiteral("Captured"), QStringLiteral("BIGINT"), QStringLiteral("0")},
             {QStringLiteral("Uploaded"), QStringLiteral("BIGINT"), QStringLiteral("0")},
             {QStringLiteral("Confirmed"), QStringLiteral("BIGINT"), QStringLiteral("0")},
             dateTime("Ledger_LastRecord"),
             // Numbered sources: lines whose number was taken before (a
             // reprint), and lines that did not match the record pattern.
             {QStringLiteral("Repeated"), QStringLiteral("BIGINT"), QStringLiteral("0")},
             {QStringLiteral("Unnumbered"), QStringLiteral("BIGINT"), QStringLiteral("0")}},
            {{QStringLiteral("ByDaySource"),
              {QStringLiteral("Ledger_Day"), QStringLiteral("Ledger_Source")},
              true}}};
}

// The default is "0" unless given, as Seq_Last's "-1" is.
FieldDef bigInt(const char* name, const char* def = "0") {
    return {QString::fromLatin1(name), QStringLiteral("BIGINT"), QString::fromLatin1(def)};
}

// Lines a skip rule kept out of the records, per day, source and rule
// (storage/completeness.h).
TableLayout skippedLines() {
    // One row per day, source and rule, kept unique by BySkipRule.
    return {QStringLiteral("Skipped_Table"),
            {shortString("Skip_Day", 10), shortString("Skip_Source", 10), wideString("Skip_Rule", 255),
             bigInt("Skipped")},
            {{QStringLiteral("BySkipRule"),
              {QStringLiteral("Skip_Day"), QStringLiteral("Skip_Source"), QStringLiteral("Skip_Rule")},
              true}}};
}

// Per source: how its lines are numbered (the settings) and what the
// numbering has shown so far (the last number, the numbers missing).
TableLayout sequences() {
    // BySeqSource makes each source's row unique; Seq_Last starts at -1 when a row is inserted
    // without it.
    return {QStringLiteral("Sequence_Table"),
            {shortString("Seq_Source", 10), wideString("Seq_Pattern", 1024), bigInt("Seq_Modulus"),
             wideString("Seq_StampFormat", 64), bigInt("Seq_Last", "-1"), bigInt("Seq_StateModulus"),
             boolean("Seq_CountsFromOne", "0"), int16("Seq_Width", "0"), wideString("Seq_Missing", 4096),
             wideString("Seq_Recent", 1024), dateTime("Seq_Updated")},
            {{QStringLiteral("BySeqSource"), {QStringLiteral("Seq_Source")}, true}}};
}

// What was captured, as one hash per line text, day and source with how
// many times; kept for [Storage] CapturedDays so that an imported capture
// inserts only what is not already here.
TableLayout capturedLines() {
    // ByCapturedLine keeps one row per source, hash and day; ByCapturedDay, not unique, serves
    // lookups by day alone.
    return {QStringLiteral("Captured_Table"),
            {shortString("Captured_Source", 10), bigInt("Captured_Hash"), shortString("Captured_Day", 10),
             bigInt("Captured_Count")},
            {{QStringLiteral("ByCapturedLine"),
              {QStringLiteral("Captured_Source"), QStringLiteral("Captured_Hash"),
               QStringLiteral("Captured_Day")},
              true},
             {QStringLiteral("ByCapturedDay"), {QStringLiteral("Captured_Day")}, false}}};
}

// Makes any name usable as an SQL identifier: double quotes go around it and inner quotes are
// doubled, e.g. a"b becomes "a""b".
QString quoted(const QString& identifier) {
    QString s = identifier;
    s.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + s + QLatin1Char('"');
}

// Values that rows carried over from an older layout take when a field is
// added. Earlier releases stored the PABX role flags without acting on them,
// and their setup dialog always stored "passive"; the role now chooses
// between calling the PABX and listening for it, so a row from before the
// line-ending field gets the calling role it has always run in. Ledger rows
// from before the Taken counter counted in Captured the records taken.
struct CarryOverFix {
    const char* table;
    // The fix runs only when the stored table lacked this field, that is, on the rebuild that
    // first adds it.
    const char* addedField;
    const char* update; // %1: the table
};
// Each update runs on the temporary table after the rows are copied, so it overwrites what the
// copy and the field defaults put there.
constexpr CarryOverFix kCarryOverFixes[] = {
    {"PBXConfig_Table", "PBX_LineEnding", "UPDATE %1 SET PBX_Active = 1, PBX_Passive = 0"},
    {"Ledger_Table", "Taken", "UPDATE %1 SET Taken = Captured"},
};

// Every SQL failure in this file becomes a std::runtime_error carrying the driver's error text,
// which the try blocks of the build methods catch.
[[noreturn]] void fail(const QSqlQuery& q) {
    throw std::runtime_error(q.lastError().text().toStdString());
}

void exec(QSqlQuery& q, const QString& sql) {
    if (!q.exec(sql))
        fail(q);
}

// The stored layout, read back the way it is compared.
struct StoredField {
    QString name;
    QString type;
    QString defaultValue;
    bool primaryKey = false;
};

// The table_info columns used are 1 name, 2 declared type, 4 default text and 5 key position
// (above 0 for a key field). A table that does not exist yields no rows, which is reported as an
// error here.
std::vector<StoredField> storedFields(const QSqlDatabase& db, const QString& table) {
    QSqlQuery q(db);
    exec(q, QStringLiteral("PRAGMA table_info(%1)").arg(quoted(table)));
    std::vector<StoredField> out;
    while (q.next())
        out.push_back(
            {q.value(1).toString(), q.value(2).toString(), q.value(4).toString(), q.value(5).toInt() > 0});
    if (out.empty())
        throw std::runtime_error("Table " + table.toStdString() + " has no stored layout");
    return out;
}

// From index_list, column 1 is the name, column 2 the unique flag and column 3 the origin;
// index_info column 2 gives each indexed field in order.
std::vector<IndexDef> storedIndexes(const QSqlDatabase& db, const QString& table) {
    QSqlQuery q(db);
    exec(q, QStringLiteral("PRAGMA index_list(%1)").arg(quoted(table)));
    std::vector<IndexDef> out;
    while (q.next()) {
        if (q.value(3).toString() != QLatin1String("c"))
            continue; // only indexes made by CREATE INDEX
        IndexDef idx{q.value(1).toString(), {}, q.value(2).toInt() != 0};
        QSqlQuery info(db);
        exec(info, QStringLiteral("PRAGMA index_info(%1)").arg(quoted(idx.name)));
        while (info.next())
            idx.fields << info.value(2).toString();
        out.push_back(idx);
    }
    // Sorted by name, as sameLayout sorts the wanted list, so the order in which the indexes were
    // made does not matter.
    std::sort(out.begin(), out.end(), [](const IndexDef& a, const IndexDef& b) { return a.name < b.name; });
    return out;
}

// SQLite gives an expression default back without its outer parentheses.
QString bareDefault(QString d) {
    // Example: "((0))" becomes "0" and " 0 " becomes "0", so a default reads the same whether or
    // not it came back wrapped.
    d = d.trimmed();
    while (d.startsWith(QLatin1Char('(')) && d.endsWith(QLatin1Char(')')))
        d = d.mid(1, d.size() - 2).trimmed();
    return d;
}

// Any difference in field count, in a field's name, type, default or key flag, or in the indexes,
// means a rebuild. Names must match exactly here although the rebuild maps them without regard to
// case, so a change of letter case alone also rebuilds the table. Types compare without case:
// "varchar(30)" equals "VARCHAR(30)" but not "VARCHAR(50)".
bool sameLayout(const TableLayout& layout, const std::vector<StoredField>& fields,
                const std::vector<IndexDef>& indexes) {
    if (fields.size() != layout.fields.size())
        return false;
    for (size_t i = 0; i < fields.size(); ++i) {
        const FieldDef& want = layout.fields[i];
        const StoredField& have = fields[i];
        // The same rule createStatement uses to make the key.
        const bool wantPk = i == 0 && want.type == QLatin1String("INTEGER");
        if (have.name != want.name || have.type.compare(want.type, Qt::CaseInsensitive) != 0 ||
            bareDefault(have.defaultValue) != bareDefault(want.defaultValue) || have.primaryKey != wantPk)
            return false;
    }
    std::vector<IndexDef> wanted = layout.indexes;
    std::sort(wanted.begin(), wanted.end(),
              [](const IndexDef& a, const IndexDef& b) { return a.name < b.name; });
    if (wanted.size() != indexes.size())
        return false;
    for (size_t i = 0; i < wanted.size(); ++i) {
        if (wanted[i].name != indexes[i].name || wanted[i].fields != indexes[i].fields ||
            wanted[i].unique != indexes[i].unique)
            return false;
    }
    return true;
}

// Uses plain CREATE INDEX, so it works only where no index of that name exists: on a new table, or
// after the old table was dropped together with its indexes. Index names share one namespace
// across the database, so they must differ between tables.
void createIndexes(QSqlQuery& q, const TableLayout& layout, const QString& table) {
    for (const IndexDef& idx : layout.indexes) {
        QStringList cols;
        for (const QString& f : idx.fields)
            cols << quoted(f);
        exec(q, QStringLiteral("CREATE %1INDEX %2 ON %3 (%4)")
                    .arg(idx.unique ? QStringLiteral("UNIQUE ") : QString(), quoted(idx.name), quoted(table),
                         cols.join(QStringLiteral(", "))));
    }
}

} // namespace

// Example: auditTrail's layout gives CREATE TABLE "Audit_Trail" ("EntryID" INTEGER PRIMARY KEY
// AUTOINCREMENT, "AuditID" SMALLINT, "AuditText" NVARCHAR(4096), …). Indexes are made separately
// by createIndexes.
QString TableLayout::createStatement(const QString& tableName) const {
    QStringList cols;
    for (size_t i = 0; i < fields.size(); ++i) {
        const FieldDef& f = fields[i];
        QString col = quoted(f.name) + QLatin1Char(' ') + f.type;
        // An auto-increment field is the first field: numbered by the engine, rising.
        if (i == 0 && f.type == QLatin1String("INTEGER"))
            col += QStringLiteral(" PRIMARY KEY AUTOINCREMENT");
        if (!f.defaultValue.isEmpty())
            col += QStringLiteral(" DEFAULT ") + f.defaultValue;
        cols << col;
    }
    return QStringLiteral("CREATE TABLE %1 (%2)").arg(quoted(tableName), cols.join(QStringLiteral(", ")));
}

const std::vector<TableListEntry>& TableList() {
    // Built once, on the first call; the order here is the order in which BuildAndEvolveDatabase
    // creates or restructures the tables.
    static const std::vector<TableListEntry> list = {
        {QStringLiteral("Audit_Trail"), auditTrail},
        {QStringLiteral("CloudData_Table"), cloudData},
        {QStringLiteral("PBXConfig_Table"), pbxConfig},
        {QStringLiteral("PostResults_Table"), postResults},
        {QStringLiteral("System_Table"), systemTable},
        {QStringLiteral("SystemConfig"), systemConfig},
        {QStringLiteral("Version_Tables"), versionTables},
        {QStringLiteral("Ledger_Table"), ledger},
        // Completeness against the exchange's numbering, and the capture record.
        {QStringLiteral("Skipped_Table"), skippedLines},
        {QStringLiteral("Sequence_Table"), sequences},
        {QStringLiteral("Captured_Table"), capturedLines},
    };
    return list;
}

TableLayout LayoutFor(const QString& table) {
    for (const TableListEntry& e : TableList())
        if (e.name == table)
            return e.build();
    // An unknown name gives an empty layout, with no fields and no indexes.
    return {};
}

Evolution::Evolution(Database& db, const Clock& clock, QString appFolder)
    : m_db(db), m_clock(clock), m_appFolder(std::move(appFolder)) {}

QString Evolution::logPath() const {
    // Plain concatenation: appFolder must end with a separator for the log to land inside it.
    return m_appFolder + QStringLiteral("log_restructure.txt");
}

// True only when it ran the evolution. A stored release newer than the program's shows a warning
// and returns false; an equal one returns false without doing anything.
bool Evolution::CheckDatadictionaryVersion(int storedReleaseNo) {
    if (storedReleaseNo > Release::Number) {
        if (m_messages)
            m_messages(QStringLiteral("warning"),
                       QStringLiteral("This copy of Tevrin Parse needs to be upgraded.\r\r"
                                      "Please contact your software administrator or visit: ") +
                           QString::fromLatin1(Release::WebAddress) +
                           QStringLiteral(" for the latest copy of Tevrin."));
        return false;
    }
    if (storedReleaseNo < Release::Number) {
        // When set, m_busy brackets the run with true and then false.
        if (m_busy)
            m_busy(true);
        BuildAndEvolveDatabase(QString());
        if (m_busy)
            m_busy(false);
        return true;
    }
    return false;
}

void Evolution::BuildAndEvolveDatabase(const QString& password) {
    bool cancel = false;
    for (const TableListEntry& entry : TableList()) {
        try {
            // BuildAndEvolveTable catches and logs std::exception itself, so a table that fails is
            // logged and the loop goes on to the next one; this catch ends the run only for an
            // exception that escapes it.
            BuildAndEvolveTable(entry.name, password, cancel, entry.build);
        } catch (const std::exception& e) {
            const QString message = QString::fromStdString(e.what());
            if (m_messages)
                m_messages(QStringLiteral("error"), QStringLiteral("BuildAndEvolveDatabase: ") + entry.name +
                                                        QStringLiteral("\r\r") + message);
            LogRestructure(entry.name, message, 0);
            return;
        }
        // RestructureTable resets cancel to false; a newly created table leaves it as it was.
        if (cancel)
            return;
    }
}

void Evolution::BuildAndEvolveTable(const QString& table, const QString& password, bool& cancel,
                                    const LayoutBuilder& build) {
    try {
        const TableLayout layout = build();
        // tableExists ignores letter case, so a table stored under another casing is restructured
        // rather than created again.
        if (m_db.tableExists(table)) {
            RestructureTable(table, password, false, cancel, layout);
        } else {
            QSqlDatabase h = m_db.handle();
            // The table and its indexes are created in one transaction, so a failure leaves
            // neither behind.
            if (!h.transaction())
                throw std::runtime_error(h.lastError().text().toStdString());
            try {
                QSqlQuery q(h);
                exec(q, layout.createStatement(table));
                createIndexes(q, layout, table);
            } catch (...) {
                h.rollback();
                throw;
            }
            if (!h.commit())
                throw std::runtime_error(h.lastError().text().toStdString());
            // Kind 1 marks the log line as a message rather than an error.
            LogRestructure(table, QStringLiteral("CreateTabled Successfull."), 1);
        }
    } catch (const std::exception& e) {
        LogRestructure(table, QString::fromStdString(e.what()), 0);
    }
}

void Evolution::RestructureTable(const QString& table, const QString& /*password*/, bool /*releaseLayout*/,
                                 bool& cancel, const TableLayout& layout) {
    cancel = false;
    QSqlDatabase h = m_db.handle();
    const std::vector<StoredField> fields = storedFields(h, table);
    // An identical layout leaves the table and its data untouched.
    if (sameLayout(layout, fields, storedIndexes(h, table)))
        return;

    // Fields are mapped by name without regard to letter case; a stored field
    // the layout no longer has is dropped with its values.
    QStringList targetCols, sourceCols;
    // Layout fields with no stored match get their defaults in the new table. The copy uses the
    // layout's spelling for the targets and the stored spelling for the sources.
    for (const FieldDef& want : layout.fields) {
        for (const StoredField& have : fields) {
            if (have.name.compare(want.name, Qt::CaseInsensitive) == 0) {
                targetCols << quoted(want.name);
                sourceCols << quoted(have.name);
                break;
            }
        }
    }

    // The rebuild runs in one transaction: if any step throws, the rollback leaves the original
    // table and its rows as they were.
    const QString temp = QStringLiteral("__restructure_") + table;
    if (!h.transaction())
        throw std::runtime_error(h.lastError().text().toStdString());
    try {
        QSqlQuery q(h);
        // A leftover table of the temporary name would make the CREATE below fail.
        exec(q, QStringLiteral("DROP TABLE IF EXISTS %1").arg(quoted(temp)));
        exec(q, layout.createStatement(temp));
        // With no field in common nothing is copied, and the rebuilt table starts empty; ORDER BY
        // rowid copies the rows in their stored order.
        if (!targetCols.isEmpty())
            exec(q, QStringLiteral("INSERT INTO %1 (%2) SELECT %3 FROM %4 ORDER BY rowid")
                        .arg(quoted(temp), targetCols.join(QStringLiteral(", ")),
                             sourceCols.join(QStringLiteral(", ")), quoted(table)));
        for (const CarryOverFix& fix : kCarryOverFixes) {
            if (table != QLatin1String(fix.table))
                continue;
            const bool hadField = std::any_of(fields.begin(), fields.end(), [&](const StoredField& f) {
                return f.name.compare(QLatin1String(fix.addedField), Qt::CaseInsensitive) == 0;
            });
            // Checked against the stored fields read before the rebuild, so on a later
            // restructure, where the field already exists, the fix does not run again.
            if (!hadField)
                exec(q, QString::fromLatin1(fix.update).arg(quoted(temp)));
        }
        // The original is dropped before the rename because the new table takes its name; dropping
        // it also drops its indexes, which createIndexes then makes again.
        exec(q, QStringLiteral("DROP TABLE %1").arg(quoted(table)));
        exec(q, QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(quoted(temp), quoted(table)));
        createIndexes(q, layout, table);
    } catch (...) {
        h.rollback();
        throw;
    }
    if (!h.commit()) {
        const QString err = h.lastError().text();
        h.rollback();
        throw std::runtime_error(err.toStdString());
    }
    qCInfo(lcStorage) << "restructured" << table;
}

// Appends one line per event, such as: time - release - [Table] "Audit_Trail" - [Message] "text",
// ending in CR LF. Kind 1 gives [Message] and any other kind gives [E.Message]. The time comes
// from the injected clock.
void Evolution::LogRestructure(const QString& table, const QString& text, int kind) {
    const QString line = Formats::restructureLog(m_clock.now()) + QStringLiteral(" - ") +
                         QString::fromLatin1(Release::Text) + QStringLiteral(" - [Table] \"") + table +
                         QStringLiteral("\" - ") +
                         (kind == 1 ? QStringLiteral("[Message]") : QStringLiteral("[E.Message]")) +
                         QStringLiteral(" \"") + text + QStringLiteral("\"\r\n");
    QFile f(logPath());
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
        return; // the event is lost
    f.write(line.toUtf8());
}
