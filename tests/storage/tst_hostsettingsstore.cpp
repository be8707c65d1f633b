// Saving the host-port and LAN settings: each scope writes its own columns
// and nothing else, the host-port save and its audit entry are one
// transaction, an empty table gets its row, and a save that changes nothing
// or is refused stores nothing and says why.

#include "app/collector.h"
#include "storage/configstore.h"
#include "storage/hostsettingsstore.h"
#include "support/collectorfixture.h"

#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>

namespace {

using ConfigStore::HostScope;

// Each helper talks to the database handle directly rather than through ConfigStore, so the tests
// see what was actually stored and not what the store reports.
struct Fixture : CollectorFixture<> {
    // Returns whether the statement ran, so that setup steps can be checked with QVERIFY; the
    // rename back near the end of the refusal test ignores it, because that statement fails in
    // every row that never renamed the table.
    bool sql(const QString& statement) {
        QSqlQuery q(c.db().handle());
        return q.exec(statement);
    }
    // The one row of SystemConfig, column by column.
    QVariantMap row() {
        // An empty map means the query failed or the table has no row, which is why the scope test
        // checks `before` is not empty before trusting any comparison.
        QSqlQuery q(c.db().handle());
        QVariantMap out;
        if (!q.exec(QStringLiteral("SELECT * FROM SystemConfig")) || !q.next())
            return out;
        const QSqlRecord r = q.record();
        for (int i = 0; i < r.count(); ++i)
            out.insert(r.fieldName(i), r.value(i));
        return out;
    }
    // Gives -1 when the query itself fails, so a missing table is never mistaken for an empty one,
    // which would give 0.
    int rows(const QString& table) {
        QSqlQuery q(c.db().handle());
        return q.exec(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)) && q.next() ? q.value(0).toInt()
                                                                                        : -1;
    }
    // Only entries with AuditID 701 are read, in the order they were written, so a test can
    // compare the full list of entries one save produced.
    QStringList audits() {
        QSqlQuery q(c.db().handle());
        QStringList out;
        if (q.exec(QStringLiteral("SELECT AuditText FROM Audit_Trail WHERE AuditID = 701 ORDER BY EntryID")))
            while (q.next())
                out << q.value(0).toString();
        return out;
    }
};

// Fields of all four scopes are filled at once, so each scope's save has values it could wrongly
// write into another scope's columns; the scope test then shows those columns kept their old
// values.
PCHostRecord sample() {
    PCHostRecord r;
    r.Comm_Device = 1;
    r.Host_Port = 4;
    r.Host_Baud = 3;
    r.Host_DataBits = 3;
    r.Host_Parity = 2;
    r.USB_Port = 7;
    r.USB_Baud = 8;
    r.HOST_ETH_Enabled = true;
    r.HOST_ETHIp = QStringLiteral("10.0.0.2");
    r.HOST_ETHPort = QStringLiteral("4001");
    r.Host_SaveRaw = true;
    r.RawData_PreCheck = 1;
    return r;
}

} // namespace

class TestHostSettingsStore : public QObject {
    Q_OBJECT

private slots:
    void eachScopeWritesItsColumnsOnly_data();
    void eachScopeWritesItsColumnsOnly();
    void emptyTableGetsItsRow();
    void refusedOrUnchangedSaveStoresAndAuditsNothing_data();
    void refusedOrUnchangedSaveStoresAndAuditsNothing();
    void ethernetSaveKeepsTextsAsTheyAre();
};

// Each row gives a scope, the columns it may change, and a subset of those with the value it must
// store; `true` is expected back as 1 and the Ethernet texts as the same strings.
void TestHostSettingsStore::eachScopeWritesItsColumnsOnly_data() {
    QTest::addColumn<int>("scope");
    QTest::addColumn<QStringList>("columns");
    QTest::addColumn<QVariantMap>("values");
    QTest::newRow("serial") << int(HostScope::Serial)
                            << QStringList{"Comm_Device",   "Host_Port",   "Host_PortName", "Host_Baud",
                                           "Host_DataBits", "Host_Parity", "Host_StopBits", "Host_Flow"}
                            << QVariantMap{{"Comm_Device", 1}, {"Host_Port", 4}, {"Host_Baud", 3}};
    QTest::newRow("USB") << int(HostScope::Usb)
                         << QStringList{"Comm_Device",  "USB_Port",   "USB_PortName", "USB_Baud",
                                        "USB_DataBits", "USB_Parity", "USB_StopBits", "USB_Flow"}
                         << QVariantMap{{"USB_Port", 7}, {"USB_Baud", 8}};
    QTest::newRow("TCP/IP") << int(HostScope::Tcpip)
                            << QStringList{"Comm_Device", "HOST_ETH_Enabled", "HOST_ETHIp", "HOST_ETHPort"}
                            << QVariantMap{{"HOST_ETH_Enabled", 1},
                                           {"HOST_ETHIp", "10.0.0.2"},
                                           {"HOST_ETHPort", "4001"}};
    QTest::newRow("general") << int(HostScope::General) << QStringList{"Host_SaveRaw", "RawData_PreCheck"}
                             << QVariantMap{{"Host_SaveRaw", 1}, {"RawData_PreCheck", 1}};
}

// Columns outside the allowed list must keep their old values exactly; columns inside it may
// change but are only checked where `values` names them.
void TestHostSettingsStore::eachScopeWritesItsColumnsOnly() {
    QFETCH(int, scope);
    QFETCH(QStringList, columns);
    QFETCH(QVariantMap, values);
    Fixture f;
    const QVariantMap before = f.row();
    QVERIFY(!before.isEmpty());
    QString error;
    QVERIFY2(ConfigStore::SaveHostPortSettings(f.c.db(), f.clock, HostScope(scope), sample(), &error),
             qPrintable(error));

    const QVariantMap after = f.row();
    // Every scope stamps Host_LastActivity from the fixture clock, so it is allowed in every row
    // and checked against that fixed time below.
    columns << QStringLiteral("Host_LastActivity");
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (!columns.contains(it.key()))
            QVERIFY2(it.value() == before.value(it.key()), qPrintable(it.key()));
    }
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        QVERIFY2(after.value(it.key()).toString() == it.value().toString(), qPrintable(it.key()));
    QCOMPARE(after.value(QStringLiteral("Host_LastActivity")).toString(),
             QStringLiteral("2026-12-13 10:00:00.000"));
    // The same audit text is expected for every scope, including USB and general; its first four
    // numbers match sample's Host_Port, Host_Baud, Host_DataBits and Host_Parity.
    QCOMPARE(f.audits(), QStringList{QStringLiteral("UPDATE SystemConfig SET: 4, 3, 3, 2, 0, 0, 0")});
    // With the row already there, the save must update it rather than add a second row.
    QCOMPARE(f.rows(QStringLiteral("SystemConfig")), 1);
}

// Both save paths must insert the row when SystemConfig is empty; only the host-port path is
// checked for its audit entry.
void TestHostSettingsStore::emptyTableGetsItsRow() {
    Fixture f;
    QVERIFY(f.sql(QStringLiteral("DELETE FROM SystemConfig")));
    QString error;
    QVERIFY2(ConfigStore::SaveHostPortSettings(f.c.db(), f.clock, HostScope::Serial, sample(), &error),
             qPrintable(error));
    QCOMPARE(f.rows(QStringLiteral("SystemConfig")), 1);
    QCOMPARE(f.row().value(QStringLiteral("Host_Port")).toInt(), 4);
    QCOMPARE(f.audits().size(), 1);

    QVERIFY(f.sql(QStringLiteral("DELETE FROM SystemConfig")));
    EthernetRecord eth;
    eth.ETH_LocalIP = QStringLiteral("10.1.1.1");
    QVERIFY2(ConfigStore::SaveEthernetSettings(f.c.db(), eth, &error), qPrintable(error));
    QCOMPARE(f.rows(QStringLiteral("SystemConfig")), 1);
    QCOMPARE(f.row().value(QStringLiteral("ETH_LocalIP")).toString(), QStringLiteral("10.1.1.1"));
}

// Each statement breaks the save in its own way. RAISE(IGNORE) skips the update without any error,
// so the store has to notice that no row changed. RAISE(ABORT) on the audit insert fails inside
// the same transaction, so the settings update must roll back with it. The rename leaves no table
// to write to.
void TestHostSettingsStore::refusedOrUnchangedSaveStoresAndAuditsNothing_data() {
    QTest::addColumn<QString>("sabotage");
    // The row is there but no update reaches it.
    QTest::newRow("no row changed")
        << "CREATE TRIGGER keep BEFORE UPDATE ON SystemConfig BEGIN SELECT RAISE(IGNORE); END";
    // The audit entry cannot be written: the settings are not stored either.
    QTest::newRow("audit refused") << "CREATE TRIGGER noaudit BEFORE INSERT ON Audit_Trail BEGIN SELECT "
                                      "RAISE(ABORT, 'audit trail refused'); END";
    QTest::newRow("table gone") << "ALTER TABLE SystemConfig RENAME TO SystemConfig_Away";
}

// After the failed save, the sabotage is undone. The triggers are dropped with IF EXISTS so every
// row passes, and then the untouched row must equal the snapshot, which proves nothing was stored
// or rolled back partway.
void TestHostSettingsStore::refusedOrUnchangedSaveStoresAndAuditsNothing() {
    QFETCH(QString, sabotage);
    Fixture f;
    const QVariantMap before = f.row();
    QVERIFY(f.sql(sabotage));
    QString error;
    QVERIFY(!ConfigStore::SaveHostPortSettings(f.c.db(), f.clock, HostScope::Serial, sample(), &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(f.audits().isEmpty());
    QVERIFY(f.sql(QStringLiteral("DROP TRIGGER IF EXISTS keep")));
    QVERIFY(f.sql(QStringLiteral("DROP TRIGGER IF EXISTS noaudit")));
    f.sql(QStringLiteral("ALTER TABLE SystemConfig_Away RENAME TO SystemConfig"));
    QCOMPARE(f.row(), before);

    EthernetRecord eth;
    eth.ETH_LocalIP = QStringLiteral("10.1.1.1");
    // The sabotage is applied again for the Ethernet save. The audit-trigger row is skipped,
    // because that save is not expected to fail when only the audit trail refuses.
    QVERIFY(f.sql(sabotage));
    if (!sabotage.contains(QLatin1String("Audit_Trail"))) {
        QVERIFY(!ConfigStore::SaveEthernetSettings(f.c.db(), eth, &error));
        QVERIFY(!error.isEmpty());
    }
}

// The password mixes quotes, a semicolon and a comment marker, so any mishandled quoting would
// change or reject it; the round trip through LoadHostConfig must return the texts unchanged.
void TestHostSettingsStore::ethernetSaveKeepsTextsAsTheyAre() {
    Fixture f;
    EthernetRecord eth;
    eth.ETH_LocalIP = QStringLiteral("192.168.1.100");
    eth.ETH_LocalPort = QStringLiteral("16010");
    eth.ETH_PabxIP = QStringLiteral("192.168.1.101");
    eth.ETH_PabxPort = QStringLiteral("16005");
    eth.ETH_Subnet = QStringLiteral("255.255.255.0");
    eth.ETH_Gateway = QStringLiteral("192.168.1.1");
    eth.ETH_Type = 1;
    eth.ETH_DHCP = 1;
    eth.SMDRAuthenticate = true;
    eth.SMDRPassword = QStringLiteral("a'b\"c;--");
    QString error;
    QVERIFY2(ConfigStore::SaveEthernetSettings(f.c.db(), eth, &error), qPrintable(error));
    const QVariantMap row = f.row();
    QCOMPARE(row.value(QStringLiteral("SMDRPassword")).toString(), eth.SMDRPassword);
    QCOMPARE(row.value(QStringLiteral("SMDRAuthenticate")).toInt(), 1);
    QCOMPARE(row.value(QStringLiteral("ETH_Type")).toInt(), 1);
    QCOMPARE(row.value(QStringLiteral("ETH_DHCP")).toInt(), 1);
    QCOMPARE(row.value(QStringLiteral("ETH_PabxIP")).toString(), eth.ETH_PabxIP);
    // Loading gives back what was saved.
    PCHostRecord host;
    EthernetRecord loaded;
    QVERIFY(ConfigStore::LoadHostConfig(f.c.db(), host, loaded));
    QCOMPARE(loaded.SMDRPassword, eth.SMDRPassword);
    QCOMPARE(loaded.ETH_Gateway, eth.ETH_Gateway);
    QCOMPARE(loaded.ETH_LocalPort, eth.ETH_LocalPort);
}

QTEST_GUILESS_MAIN(TestHostSettingsStore)
#include "tst_hostsettingsstore.moc"
