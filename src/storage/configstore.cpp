/*
 * Reads the single settings row of three configuration tables into in-memory records, and gives
 * any of those tables that is empty its row of column defaults. Each loader runs a fixed SELECT
 * through firstRow, which binds a query to the Database handle and turns a closed database or a
 * failed statement into an error text. The loader then steps to the first row if there is one;
 * otherwise it assigns zeros, empty texts, false or record defaults, so an empty table still loads
 * successfully. ApplyEthernetDefaults works on a LAN record that is already loaded, and
 * FillEmptySettingsTables writes all its rows in one write transaction.
 */
#include "storage/configstore.h"

#include "core/logging.h"
#include "storage/database.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace ConfigStore {

namespace {
// Only executes the statement: the caller still calls next() to reach the first row. q is replaced
// by a query bound to this connection, so callers can pass a default-constructed one. *error is
// written only on failure, and when the database is closed the statement is not run at all.
bool firstRow(Database& db, const QString& sql, QSqlQuery& q, QString* error) {
    q = QSqlQuery(db.handle());
    if (!db.isOpen() || !q.exec(sql)) {
        if (error)
            *error = db.isOpen() ? q.lastError().text() : QStringLiteral("database not open");
        return false;
    }
    return true;
}
} // namespace

bool LoadCloudSettings(Database& db, CloudSettings& cloud, QString* error) {
    QSqlQuery q;
    if (!firstRow(
            db,
            QStringLiteral("SELECT Tevrin_Cloud, Cloud_DeviceID, Cloud_Path, Post_Interval FROM System_Table "
                           "ORDER BY rowid LIMIT 1"),
            q, error))
        return false;
    // A column read from an empty table gives 0, an empty text or false.
    const bool has = q.next();
    cloud.Tevrin_Cloud = has && q.value(0).toBool();
    cloud.Cloud_DeviceID = has ? q.value(1).toString() : QString();
    cloud.Cloud_Path = has ? q.value(2).toString() : QString();
    cloud.Post_Interval = has ? q.value(3).toInt() : 0;
    return true;
}

bool LoadPbxSettings(Database& db, PBXHostSettingsRecord& pbx, QString* error) {
    QSqlQuery q;
    if (!firstRow(
            db,
            QStringLiteral("SELECT PBX_Communicate, PBX_Active, PBX_Passive, PBX_IPAddress, PBX_Port, "
                           "PBX_LineEnding, PBX_SilenceLimit, PBX_Login, PBX_LoginPassword, PBX_Ignore, "
                           "PBX_LoginFailure "
                           "FROM PBXConfig_Table ORDER BY rowid LIMIT 1"),
            q, error))
        return false;
    // When PBXConfig_Table has no row, has is false and every field below takes its empty value or
    // the record's default.
    const bool has = q.next();
    pbx.PBX_Communicate = has && q.value(0).toBool();
    pbx.PBX_Active = has && q.value(1).toBool();
    pbx.PBX_Passive = has && q.value(2).toBool();
    pbx.PBX_IPAddress = has ? q.value(3).toString() : QString();
    pbx.PBX_Port = has ? q.value(4).toString() : QString();
    // A default-constructed record supplies the line ending and silence limit both for an empty
    // table and for a NULL in those columns, where the other fields would read a NULL as 0 or an
    // empty text.
    const PBXHostSettingsRecord defaults;
    pbx.PBX_LineEnding = has && !q.isNull(5) ? q.value(5).toInt() : defaults.PBX_LineEnding;
    pbx.PBX_SilenceLimit = has && !q.isNull(6) ? q.value(6).toInt() : defaults.PBX_SilenceLimit;
    pbx.PBX_Login = has ? q.value(7).toString() : QString();
    pbx.PBX_LoginPassword = has ? q.value(8).toString() : QString();
    pbx.PBX_Ignore = has ? q.value(9).toString() : QString();
    pbx.PBX_LoginFailure = has ? q.value(10).toString() : QString();
    return true;
}

// Has no error parameter, so the reason for a failure goes to the storage log here instead.
bool LoadHostConfig(Database& db, PCHostRecord& host, EthernetRecord& eth) {
    QSqlQuery q;
    QString error;
    if (!firstRow(db,
                  QStringLiteral(
                      "SELECT Comm_Device, Host_Port, Host_PortName, Host_Baud, Host_DataBits, Host_Parity, "
                      "Host_StopBits, Host_Flow, USB_Port, USB_PortName, USB_Baud, USB_DataBits, "
                      "USB_Parity, USB_StopBits, USB_Flow, Host_Transport, Host_SaveRaw, "
                      "HOST_ETH_Enabled, HOST_ETHIp, HOST_ETHPort, ETH_LocalIP, ETH_PabxIP, "
                      "ETH_PabxPort, ETH_LocalPort, ETH_Subnet, ETH_Gateway, ETH_Type, ETH_DHCP, "
                      "SMDRAuthenticate, SMDRPassword, RawData_PreCheck FROM SystemConfig "
                      "ORDER BY rowid LIMIT 1"),
                  q, &error)) {
        qCWarning(lcStorage) << "LoadHostConfig:" << error;
        return false;
    }
    const bool has = q.next();
    // i is the column index: every lambda advances it by one whether or not a row exists, so the
    // calls below must stay in the SELECT's column order. Traced: Comm_Device reads column 0,
    // Host_PortName column 2, Host_Transport column 15, ETH_LocalIP column 20 and RawData_PreCheck
    // column 30, the last of the 31.
    int i = 0;
    // The comma expression (i++, 0) keeps the index moving on an empty table, so the fields stay
    // in step either way.
    auto integer = [&]() { return has ? q.value(i++).toInt() : (i++, 0); };
    auto text = [&]() { return has ? q.value(i++).toString() : (i++, QString()); };
    auto flag = [&]() { return has ? q.value(i++).toBool() : (i++, false); };

    host.Comm_Device = integer();
    host.Host_Port = integer();
    host.Host_PortName = text();
    host.Host_Baud = integer();
    host.Host_DataBits = integer();
    host.Host_Parity = integer();
    host.Host_StopBits = integer();
    host.Host_Flow = integer();
    host.USB_Port = integer();
    host.USB_PortName = text();
    host.USB_Baud = integer();
    host.USB_DataBits = integer();
    host.USB_Parity = integer();
    host.USB_StopBits = integer();
    host.USB_Flow = integer();
    host.Host_Transport = integer();
    host.Host_SaveRaw = flag();
    host.HOST_ETH_Enabled = flag();
    host.HOST_ETHIp = text();
    host.HOST_ETHPort = text();
    eth.ETH_LocalIP = text();
    eth.ETH_PabxIP = text();
    eth.ETH_PabxPort = text();
    eth.ETH_LocalPort = text();
    eth.ETH_Subnet = text();
    eth.ETH_Gateway = text();
    eth.ETH_Type = integer();
    eth.ETH_DHCP = integer();
    eth.SMDRAuthenticate = flag();
    eth.SMDRPassword = text();
    host.RawData_PreCheck = integer();
    return true;
}

// A field holding only blanks counts as empty and gets its default; any other stored text, valid
// or not, is kept.
void ApplyEthernetDefaults(EthernetRecord& eth) {
    auto fill = [](QString& field, const char* def) {
        if (field.trimmed().isEmpty())
            field = QString::fromLatin1(def);
    };
    fill(eth.ETH_LocalIP, "192.168.1.100");
    fill(eth.ETH_LocalPort, "16010");
    fill(eth.ETH_PabxIP, "192.168.1.101");
    fill(eth.ETH_PabxPort, "16005");
    fill(eth.ETH_Subnet, "255.255.255.0");
    fill(eth.ETH_Gateway, "192.168.1.1");
    // ETH_Type, ETH_DHCP and SMDRAuthenticate default to 0 / false: a stored
    // value is kept as it is.
    fill(eth.SMDRPassword, "KWTNBLQ");
}

bool FillEmptySettingsTables(Database& db, QStringList* filled, QString* error) {
    QSqlDatabase h = db.handle();
    // Every failure after the transaction has begun goes through fail, which rolls back, so either
    // all the inserts are committed or none are.
    auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        h.rollback();
        return false;
    };
    QString why;
    // beginWrite takes the write lock before any count is read, so no other connection can add a
    // row between a count and its insert.
    if (!db.isOpen() || !Database::beginWrite(h, &why)) {
        if (error)
            *error = db.isOpen() ? why : QStringLiteral("database not open");
        return false;
    }
    QSqlQuery q(h);
    QStringList added;
    for (const char* name : {"System_Table", "SystemConfig", "PBXConfig_Table"}) {
        const QString table = QString::fromLatin1(name);
        if (!db.tableExists(table))
            continue; // the start-up read reports a missing table
        if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)) || !q.next())
            return fail(q.lastError().text());
        // A table with any row, even one holding only NULLs, is left as it is.
        if (q.value(0).toInt() > 0)
            continue;
        // finish() ends the COUNT statement before the same query object runs the INSERT.
        q.finish();
        // DEFAULT VALUES gives each column its declared default, or NULL where none is declared.
        if (!q.exec(QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(table)))
            return fail(q.lastError().text());
        added << table;
    }
    q.finish();
    if (!h.commit())
        return fail(h.lastError().text());
    // *filled is written only on success; it is an empty list when every existing table already
    // had a row.
    if (filled)
        *filled = added;
    return true;
}

} // namespace ConfigStore
