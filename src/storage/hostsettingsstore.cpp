/*
 * Saves groups of SystemConfig columns for the host port and the LAN interface. Each save builds a
 * list of column-name and value pairs and runs writeRow through inTransaction, which starts a
 * write transaction, runs the work and then commits or rolls back. writeRow first updates the
 * table and inserts the row only when nothing changed and the table is empty. The host-port save
 * also appends a Host_LastActivity stamp and writes audit entry 701 in the same transaction, so
 * the settings and their audit are stored together or not at all.
 */
#include "storage/hostsettingsstore.h"

#include "core/clock.h"
#include "storage/audit.h"
#include "storage/database.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>
#include <utility>
#include <vector>

namespace ConfigStore {

namespace {

// Audit entry number written with every host-port save.
constexpr int kHostPortAudit = 701;

using Columns = std::vector<std::pair<QString, QVariant>>;

// Sets *error only when the caller gave a place for it, so callers may pass null to ignore the
// reason.
void fail(QString* error, const QString& text) {
    if (error)
        *error = text;
}

// Writes the columns into the one row of SystemConfig; an empty table gets
// the row. Runs inside the caller's transaction.
bool writeRow(Database& db, const Columns& columns, QString* error) {
    // Column names come from the fixed lists in this file and are pasted into the SQL text; the
    // values go in as bound parameters in the same order.
    QStringList assignments;
    QStringList names;
    for (const auto& [name, value] : columns) {
        assignments << name + QStringLiteral(" = ?");
        names << name;
    }
    // The UPDATE has no WHERE clause, so it changes every row of SystemConfig, which is the one
    // row the table is kept to.
    QSqlQuery update(db.handle());
    if (!update.prepare(QStringLiteral("UPDATE SystemConfig SET ") +
                        assignments.join(QStringLiteral(", ")))) {
        fail(error, update.lastError().text());
        return false;
    }
    for (const auto& column : columns)
        update.addBindValue(column.second);
    if (!update.exec()) {
        fail(error, update.lastError().text());
        return false;
    }
    // Any affected row means the row already existed, so no insert is needed.
    if (update.numRowsAffected() > 0)
        return true;

    QSqlQuery count(db.handle());
    if (!count.exec(QStringLiteral("SELECT COUNT(*) FROM SystemConfig")) || !count.next()) {
        fail(error, count.lastError().text());
        return false;
    }
    // Rows exist but none was reported changed; this is treated as a failure rather than adding a
    // second row.
    if (count.value(0).toLongLong() != 0) {
        fail(error, QStringLiteral("no row of SystemConfig was changed"));
        return false;
    }
    QSqlQuery insert(db.handle());
    // One "?" for each column, e.g. three columns give "?, ?, ?".
    const QString marks = QStringList(names.size(), QStringLiteral("?")).join(QStringLiteral(", "));
    if (!insert.prepare(QStringLiteral("INSERT INTO SystemConfig (%1) VALUES (%2)")
                            .arg(names.join(QStringLiteral(", ")), marks))) {
        fail(error, insert.lastError().text());
        return false;
    }
    for (const auto& column : columns)
        insert.addBindValue(column.second);
    if (!insert.exec()) {
        fail(error, insert.lastError().text());
        return false;
    }
    if (insert.numRowsAffected() <= 0) {
        fail(error, QStringLiteral("no row of SystemConfig was changed"));
        return false;
    }
    return true;
}

// Runs work in one transaction: all of it is stored or none of it.
template <class Work> bool inTransaction(Database& db, QString* error, Work&& work) {
    // Checked before the handle is used, so a closed database gives a plain message instead of a
    // driver error.
    if (!db.isOpen()) {
        fail(error, QStringLiteral("database not open"));
        return false;
    }
    QSqlDatabase handle = db.handle();
    // The reason from beginWrite is passed on when the transaction cannot start; nothing has been
    // written at that point.
    if (QString why; !Database::beginWrite(handle, &why)) {
        fail(error, why);
        return false;
    }
    // The work fills *error itself; the rollback undoes any part already written, such as the row
    // update when the audit insert then fails.
    if (!work()) {
        handle.rollback();
        return false;
    }
    // A failed commit keeps the commit's error text and still rolls back, so the connection is not
    // left inside an open transaction.
    if (!handle.commit()) {
        fail(error, handle.lastError().text());
        handle.rollback();
        return false;
    }
    return true;
}

// The time of a store, to the whole second.
QVariant wholeSecond(const Clock& clock) {
    QDateTime now = clock.now();
    // Drops the milliseconds by rebuilding the time from hour, minute and second, e.g.
    // 14:05:09.734 becomes 14:05:09, before it is converted to the stored form.
    now.setTime(QTime(now.time().hour(), now.time().minute(), now.time().second()));
    return Database::toStored(now);
}

// Serial, Usb and Tcpip each also write Comm_Device; General does not. Boolean fields are stored
// as 1 or 0.
Columns hostColumns(HostScope scope, const PCHostRecord& r) {
    switch (scope) {
    case HostScope::Serial:
        return {{QStringLiteral("Comm_Device"), r.Comm_Device},
                {QStringLiteral("Host_Port"), r.Host_Port},
                {QStringLiteral("Host_PortName"), r.Host_PortName},
                {QStringLiteral("Host_Baud"), r.Host_Baud},
                {QStringLiteral("Host_DataBits"), r.Host_DataBits},
                {QStringLiteral("Host_Parity"), r.Host_Parity},
                {QStringLiteral("Host_StopBits"), r.Host_StopBits},
                {QStringLiteral("Host_Flow"), r.Host_Flow}};
    case HostScope::Usb:
        return {
            {QStringLiteral("Comm_Device"), r.Comm_Device},   {QStringLiteral("USB_Port"), r.USB_Port},
            {QStringLiteral("USB_PortName"), r.USB_PortName}, {QStringLiteral("USB_Baud"), r.USB_Baud},
            {QStringLiteral("USB_DataBits"), r.USB_DataBits}, {QStringLiteral("USB_Parity"), r.USB_Parity},
            {QStringLiteral("USB_StopBits"), r.USB_StopBits}, {QStringLiteral("USB_Flow"), r.USB_Flow}};
    case HostScope::Tcpip:
        return {{QStringLiteral("Comm_Device"), r.Comm_Device},
                {QStringLiteral("HOST_ETH_Enabled"), r.HOST_ETH_Enabled ? 1 : 0},
                {QStringLiteral("HOST_ETHIp"), r.HOST_ETHIp},
                {QStringLiteral("HOST_ETHPort"), r.HOST_ETHPort}};
    case HostScope::General:
        return {{QStringLiteral("Host_SaveRaw"), r.Host_SaveRaw ? 1 : 0},
                {QStringLiteral("RawData_PreCheck"), r.RawData_PreCheck}};
    }
    // A scope value outside the four cases falls through the switch and gets no columns, which
    // SaveHostPortSettings reports as an unknown scope.
    return {};
}

} // namespace

// The seven values follow a fixed order: port, baud, data bits, parity, stop bits, flow and
// transport. They always come from the serial Host_ fields, whatever scope is being saved.
QString HostPortAuditText(const PCHostRecord& r) {
    return QStringLiteral("UPDATE SystemConfig SET: %1, %2, %3, %4, %5, %6, %7")
        .arg(r.Host_Port)
        .arg(r.Host_Baud)
        .arg(r.Host_DataBits)
        .arg(r.Host_Parity)
        .arg(r.Host_StopBits)
        .arg(r.Host_Flow)
        .arg(r.Host_Transport);
}

bool SaveHostPortSettings(Database& db, const Clock& clock, HostScope scope, const PCHostRecord& record,
                          QString* error) {
    Columns columns = hostColumns(scope, record);
    if (columns.empty()) {
        fail(error, QStringLiteral("unknown scope %1").arg(static_cast<int>(scope)));
        return false;
    }
    // The stamp is added only after the scope check, so an unknown scope stores nothing at all.
    columns.emplace_back(QStringLiteral("Host_LastActivity"), wholeSecond(clock));
    // The lambda shares error with writeRow and the audit insert, so whichever step fails supplies
    // the reason, and inTransaction then rolls back both.
    return inTransaction(db, error, [&]() {
        return writeRow(db, columns, error) &&
               InsertAuditEntry(db, clock, kHostPortAudit, HostPortAuditText(record), error);
    });
}

bool SaveEthernetSettings(Database& db, const EthernetRecord& r, QString* error) {
    const Columns columns = {{QStringLiteral("ETH_LocalIP"), r.ETH_LocalIP},
                             {QStringLiteral("ETH_PabxIP"), r.ETH_PabxIP},
                             {QStringLiteral("ETH_LocalPort"), r.ETH_LocalPort},
                             {QStringLiteral("ETH_PabxPort"), r.ETH_PabxPort},
                             {QStringLiteral("ETH_Subnet"), r.ETH_Subnet},
                             {QStringLiteral("ETH_Gateway"), r.ETH_Gateway},
                             {QStringLiteral("ETH_Type"), r.ETH_Type},
                             {QStringLiteral("ETH_DHCP"), r.ETH_DHCP},
                             {QStringLiteral("SMDRAuthenticate"), r.SMDRAuthenticate ? 1 : 0},
                             {QStringLiteral("SMDRPassword"), r.SMDRPassword}};
    // The LAN save writes only its ten columns, with no time stamp and no audit entry.
    return inTransaction(db, error, [&]() { return writeRow(db, columns, error); });
}

} // namespace ConfigStore
