// Saving the PABX link's settings: every PBX_ column in one transaction, the
// row added to an empty table, other columns left alone, settings that cannot
// work refused with a message naming the field, and the saved values read
// back the same at the next start.

#include "app/collector.h"
#include "storage/configstore.h"
#include "storage/pbxsettingsstore.h"
#include "support/collectorfixture.h"

#include <QSqlQuery>
#include <QTest>

namespace {

// Reads go straight to the database. `value` gives a null QVariant when the query fails or returns
// no row, and its toInt() is 0.
struct Fixture : CollectorFixture<> {
    bool sql(const QString& statement) {
        QSqlQuery q(c.db().handle());
        return q.exec(statement);
    }
    QVariant value(const QString& sql) {
        QSqlQuery q(c.db().handle());
        return q.exec(sql) && q.next() ? q.value(0) : QVariant();
    }
};

// A passive setup: Communicate and Passive on, Active off. The login script holds a tab, a newline
// and a `{password}` placeholder, and the password holds an apostrophe, so a save and load must
// keep control characters and quotes. A silence limit of 0 sits at the lower end of the accepted 0
// to 32767.
PBXHostSettingsRecord sample() {
    PBXHostSettingsRecord r;
    r.PBX_Communicate = true;
    r.PBX_Active = false;
    r.PBX_Passive = true;
    r.PBX_IPAddress = QStringLiteral("10.0.0.9");
    r.PBX_Port = QStringLiteral("2300");
    r.PBX_LineEnding = 4;
    r.PBX_SilenceLimit = 0;
    r.PBX_Login = QStringLiteral("-\tSMDR\nEnter Password:\t{password}");
    r.PBX_LoginPassword = QStringLiteral("it's");
    r.PBX_Ignore = QStringLiteral("PAGE");
    return r;
}

} // namespace

class TestPbxSettingsStore : public QObject {
    Q_OBJECT
private slots:
    void savedSettingsReadBackTheSame();
    void anEmptyTableGetsItsRow();
    void otherColumnsOfTheRowAreLeftAlone();
    void settingsThatCannotWorkAreRefused_data();
    void settingsThatCannotWorkAreRefused();
    void aRefusingTableIsAnErrorAndStoresNothing();
};

void TestPbxSettingsStore::savedSettingsReadBackTheSame() {
    Fixture f;
    QString error;
    QVERIFY2(ConfigStore::SavePbxSettings(f.c.db(), sample(), &error), qPrintable(error));
    PBXHostSettingsRecord loaded;
    QVERIFY(ConfigStore::LoadPbxSettings(f.c.db(), loaded, &error));
    // The whole record is compared, so every PBX_ field must survive the save and load; the sample
    // is also expected to count as listening.
    QVERIFY(loaded == sample());
    QVERIFY(loaded.listening());
    // No audit entry: the PABX settings never had one.
    QCOMPARE(f.value(QStringLiteral("SELECT COUNT(*) FROM Audit_Trail")).toInt(), 0);
}

void TestPbxSettingsStore::anEmptyTableGetsItsRow() {
    Fixture f;
    QVERIFY(f.sql(QStringLiteral("DELETE FROM PBXConfig_Table")));
    QString error;
    QVERIFY2(ConfigStore::SavePbxSettings(f.c.db(), sample(), &error), qPrintable(error));
    QCOMPARE(f.value(QStringLiteral("SELECT COUNT(*) FROM PBXConfig_Table")).toInt(), 1);
    QCOMPARE(f.value(QStringLiteral("SELECT PBX_Port FROM PBXConfig_Table")).toString(),
             QStringLiteral("2300"));
}

// Columns without the PBX_ prefix are set first and must be unchanged afterwards.
void TestPbxSettingsStore::otherColumnsOfTheRowAreLeftAlone() {
    Fixture f;
    QVERIFY(f.sql(
        QStringLiteral("UPDATE PBXConfig_Table SET Alcatel_Filename = 'omni.dll', RawData_PreCheck = 1")));
    QString error;
    QVERIFY(ConfigStore::SavePbxSettings(f.c.db(), sample(), &error));
    QCOMPARE(f.value(QStringLiteral("SELECT Alcatel_Filename FROM PBXConfig_Table")).toString(),
             QStringLiteral("omni.dll"));
    QCOMPARE(f.value(QStringLiteral("SELECT RawData_PreCheck FROM PBXConfig_Table")).toInt(), 1);
}

// Each row names the field to spoil, the bad value and the exact message expected. The empty port
// and empty address are refused because the sample has PBX_Communicate on and listens passively.
void TestPbxSettingsStore::settingsThatCannotWorkAreRefused_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("message");
    QTest::newRow("port 70000") << "port"
                                << "70000"
                                << "PABX Port: enter a port number from 1 to 65535.";
    QTest::newRow("port 0") << "port"
                            << "0"
                            << "PABX Port: enter a port number from 1 to 65535.";
    QTest::newRow("port text") << "port"
                               << "23a"
                               << "PABX Port: enter a port number from 1 to 65535.";
    QTest::newRow("no port while on") << "port"
                                      << ""
                                      << "PABX Port: enter a port number from 1 to 65535.";
    QTest::newRow("listening for no address")
        << "address"
        << ""
        << "PABX IP Address: enter the address of the PABX that may connect.";
    QTest::newRow("ending") << "ending"
                            << "9"
                            << "Line Ending: choose one of the listed endings.";
    QTest::newRow("silence") << "silence"
                             << "-1"
                             << "Silence Limit: enter 0 to 32767 seconds.";
}

void TestPbxSettingsStore::settingsThatCannotWorkAreRefused() {
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(QString, message);
    Fixture f;
    PBXHostSettingsRecord r = sample();
    if (field == QLatin1String("port"))
        r.PBX_Port = value;
    else if (field == QLatin1String("address"))
        r.PBX_IPAddress = value;
    else if (field == QLatin1String("ending"))
        r.PBX_LineEnding = value.toInt();
    else
        r.PBX_SilenceLimit = value.toInt();
    // The check gives the same message without touching the database, and the save must return
    // that message word for word.
    QCOMPARE(ConfigStore::PbxSettingsProblem(r), message);
    QString error;
    QVERIFY(!ConfigStore::SavePbxSettings(f.c.db(), r, &error));
    QCOMPARE(error, message);
    // The sample sets PBX_Communicate to true, so still reading 0 shows the fixture's row was not
    // written.
    QCOMPARE(f.value(QStringLiteral("SELECT PBX_Communicate FROM PBXConfig_Table")).toInt(), 0);
}

void TestPbxSettingsStore::aRefusingTableIsAnErrorAndStoresNothing() {
    Fixture f;
    // A table that takes no change: every write is turned back.
    QVERIFY(f.sql(QStringLiteral("CREATE TRIGGER no_change BEFORE UPDATE ON PBXConfig_Table BEGIN SELECT "
                                 "RAISE(ABORT, 'read-only settings'); END")));
    QString error;
    QVERIFY(!ConfigStore::SavePbxSettings(f.c.db(), sample(), &error));
    QVERIFY2(error.contains(QStringLiteral("read-only settings")), qPrintable(error));
    QCOMPARE(f.value(QStringLiteral("SELECT PBX_Communicate FROM PBXConfig_Table")).toInt(), 0);
    // A save that changes no row is an error too.
    QVERIFY(f.sql(QStringLiteral("DROP TRIGGER no_change")));
    // RAISE(IGNORE) lets the update run without error while changing nothing; the store must count
    // zero changed rows and report that with a fixed message, which overwrites the earlier error
    // in `error`.
    QVERIFY(f.sql(QStringLiteral("CREATE TRIGGER no_row BEFORE UPDATE ON PBXConfig_Table BEGIN SELECT "
                                 "RAISE(IGNORE); END")));
    QVERIFY(!ConfigStore::SavePbxSettings(f.c.db(), sample(), &error));
    QCOMPARE(error, QStringLiteral("PBXConfig_Table: no row was changed"));
}

QTEST_GUILESS_MAIN(TestPbxSettingsStore)
#include "tst_pbxsettingsstore.moc"
