/*
 * Checks the direct PABX link's settings and saves them into the single row of PBXConfig_Table.
 * SavePbxSettings first runs the same check the operator sees, then opens a write transaction,
 * adds a default row if the table is empty and updates every row with the bound values. Any step
 * that fails rolls back and returns its reason through fail, so the table never keeps half a save.
 */
#include "storage/pbxsettingsstore.h"

#include "storage/database.h"

#include <QHostAddress>
#include <QSqlError>
#include <QSqlQuery>

namespace ConfigStore {

namespace {
constexpr int kMaxSilenceLimit = 32767; // seconds; the column is a 16-bit integer
constexpr int kLineEndingCount = 6;

// Sets *error only when the caller passed one, so a null error pointer is allowed.
bool fail(QString* error, const QString& text) {
    if (error)
        *error = text;
    return false;
}
} // namespace

QString PbxSettingsProblem(const PBXHostSettingsRecord& pbx) {
    const QString port = pbx.PBX_Port.trimmed();
    bool ok = false;
    const int number = port.toInt(&ok);
    // An empty port passes only while the link is off; once PBX_Communicate is set or any port is
    // typed, the text must parse as 1 to 65535. For example "0", "70000" and "abc" are refused,
    // and so is an empty port with PBX_Communicate set.
    if ((!port.isEmpty() || pbx.PBX_Communicate) && (!ok || number < 1 || number > 65535))
        return QStringLiteral("PABX Port: enter a port number from 1 to 65535.");
    // The allowed address is checked only when listening with the link on; text that is not a
    // numeric address gives a null QHostAddress, so a host name is refused here.
    if (pbx.listening() && pbx.PBX_Communicate && QHostAddress(pbx.PBX_IPAddress.trimmed()).isNull())
        return QStringLiteral("PABX IP Address: enter the address of the PABX that may connect.");
    if (pbx.PBX_LineEnding < 0 || pbx.PBX_LineEnding >= kLineEndingCount)
        return QStringLiteral("Line Ending: choose one of the listed endings.");
    if (pbx.PBX_SilenceLimit < 0 || pbx.PBX_SilenceLimit > kMaxSilenceLimit)
        return QStringLiteral("Silence Limit: enter 0 to %1 seconds.").arg(kMaxSilenceLimit);
    return {};
}

bool SavePbxSettings(Database& db, const PBXHostSettingsRecord& pbx, QString* error) {
    const QString problem = PbxSettingsProblem(pbx);
    if (!problem.isEmpty())
        return fail(error, problem);
    if (!db.isOpen())
        return fail(error, QStringLiteral("database not open"));
    QSqlDatabase h = db.handle();
    if (QString why; !Database::beginWrite(h, &why))
        return fail(error, why);
    auto rollback = [&](const QString& text) {
        h.rollback();
        return fail(error, text);
    };

    QSqlQuery q(h);
    if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM PBXConfig_Table")) || !q.next())
        return rollback(q.lastError().text());
    // On an empty table the UPDATE below would change nothing, so a default row is inserted first,
    // inside the same transaction, and then filled by the UPDATE.
    const bool empty = q.value(0).toInt() == 0;
    if (empty && !q.exec(QStringLiteral("INSERT INTO PBXConfig_Table DEFAULT VALUES")))
        return rollback(q.lastError().text());

    // The table holds one row: every row is the settings row.
    if (!q.prepare(
            QStringLiteral("UPDATE PBXConfig_Table SET PBX_Communicate = ?, PBX_Active = ?, PBX_Passive = ?, "
                           "PBX_IPAddress = ?, PBX_Port = ?, PBX_LineEnding = ?, PBX_SilenceLimit = ?, "
                           "PBX_Login = ?, PBX_LoginPassword = ?, PBX_Ignore = ?, PBX_LoginFailure = ?")))
        return rollback(q.lastError().text());
    q.addBindValue(pbx.PBX_Communicate ? 1 : 0);
    q.addBindValue(pbx.PBX_Active ? 1 : 0);
    q.addBindValue(pbx.PBX_Passive ? 1 : 0);
    q.addBindValue(pbx.PBX_IPAddress);
    q.addBindValue(pbx.PBX_Port);
    q.addBindValue(pbx.PBX_LineEnding);
    q.addBindValue(pbx.PBX_SilenceLimit);
    q.addBindValue(pbx.PBX_Login);
    q.addBindValue(pbx.PBX_LoginPassword);
    q.addBindValue(pbx.PBX_Ignore);
    q.addBindValue(pbx.PBX_LoginFailure);
    if (!q.exec())
        return rollback(q.lastError().text());
    // An UPDATE that matched no row is treated as a failed save and rolled back rather than
    // reported as success.
    if (q.numRowsAffected() < 1)
        return rollback(QStringLiteral("PBXConfig_Table: no row was changed"));
    if (!h.commit())
        return rollback(h.lastError().text());
    return true;
}

} // namespace ConfigStore
