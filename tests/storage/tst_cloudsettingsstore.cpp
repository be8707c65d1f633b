// Saving the cloud platform settings into System_Table.

#include "app/collector.h"
#include "cloud/clouduploader.h"
#include "storage/cloudsettingsstore.h"
#include "storage/configstore.h"
#include "support/fakes.h"

#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

// Each test builds its own Rig, so every case starts from a freshly opened database in its own
// temporary folder and shares nothing with the others.
class tst_CloudSettingsStore : public QObject {
    Q_OBJECT

    struct Rig {
        // Members are built in declaration order, so dir, clock, view and messages all exist
        // before collector is built from them. openDatabase runs here so every test starts with
        // the tables already created.
        Rig() : collector(dir.path(), clock, view, messages) { collector.openDatabase(); }
        int scalar(const QString& sql) {
            QSqlQuery q(collector.db().handle());
            // Gives -1 when the statement fails or returns no row, so a missing table reads as -1
            // rather than as a count.
            return q.exec(sql) && q.next() ? q.value(0).toInt() : -1;
        }
        // Reads back through ConfigStore rather than through the collector's copy, so it sees what
        // was stored. A failed load only warns and returns default settings, which the comparison
        // that follows then reports.
        CloudSettings load() {
            CloudSettings s;
            QString error;
            if (!ConfigStore::LoadCloudSettings(collector.db(), s, &error))
                qWarning() << error;
            return s;
        }
        QTemporaryDir dir;
        FakeClock clock;
        RecordingStatusView view;
        RecordingMessages messages;
        Collector collector;
    };
    static CloudSettings sample() {
        // The device ID holds a single quote and the path holds quotes and ampersands, so the
        // round trip checks that such characters are stored unchanged.
        return {true, QStringLiteral("DEV'42"), QStringLiteral("https://platform.example/up?a=1&b='x'"), 100};
    }
    static void verifySame(const CloudSettings& a, const CloudSettings& b) {
        QCOMPARE(a.Tevrin_Cloud, b.Tevrin_Cloud);
        QCOMPARE(a.Cloud_DeviceID, b.Cloud_DeviceID);
        QCOMPARE(a.Cloud_Path, b.Cloud_Path);
        QCOMPARE(a.Post_Interval, b.Post_Interval);
    }

private slots:
    void savesIntoTheSingleRowAndReadsBackTheSame() {
        Rig r;
        // A freshly opened database already has its one settings row, and the save must update
        // that row rather than add a second one.
        QCOMPARE(r.scalar(QStringLiteral("SELECT COUNT(*) FROM System_Table")), 1);
        QString error;
        QVERIFY2(ConfigStore::SaveCloudSettings(r.collector.db(), sample(), &error), qPrintable(error));
        QCOMPARE(r.scalar(QStringLiteral("SELECT COUNT(*) FROM System_Table")), 1);
        verifySame(r.load(), sample());
        // Saving settings writes nothing to the audit trail.
        QCOMPARE(r.scalar(QStringLiteral("SELECT COUNT(*) FROM Audit_Trail")), 0);
    }

    void anEmptyTableGetsItsRow() {
        Rig r;
        QSqlQuery q(r.collector.db().handle());
        // With the row deleted, the save has to insert a row instead of updating one.
        QVERIFY(q.exec(QStringLiteral("DELETE FROM System_Table")));
        QString error;
        QVERIFY2(ConfigStore::SaveCloudSettings(r.collector.db(), sample(), &error), qPrintable(error));
        QCOMPARE(r.scalar(QStringLiteral("SELECT COUNT(*) FROM System_Table")), 1);
        verifySame(r.load(), sample());
    }

    void onlyTheFirstOfSeveralRowsIsWritten() {
        Rig r;
        QSqlQuery q(r.collector.db().handle());
        // A second row with its own device ID is added. The save changes the row that the load
        // reads, and this row is left as it was.
        QVERIFY(q.exec(QStringLiteral("INSERT INTO System_Table (Cloud_DeviceID) VALUES ('second')")));
        QString error;
        QVERIFY(ConfigStore::SaveCloudSettings(r.collector.db(), sample(), &error));
        verifySame(r.load(), sample());
        QCOMPARE(
            r.scalar(QStringLiteral("SELECT COUNT(*) FROM System_Table WHERE Cloud_DeviceID = 'second'")), 1);
    }

    void aFailedSaveSaysWhyAndStoresNothing() {
        Rig r;
        QSqlQuery q(r.collector.db().handle());
        // Renaming the table makes the save's statements fail. The table is renamed back before
        // the load and the second save.
        QVERIFY(q.exec(QStringLiteral("ALTER TABLE System_Table RENAME TO System_Away")));
        QString error;
        QVERIFY(!ConfigStore::SaveCloudSettings(r.collector.db(), sample(), &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(q.exec(QStringLiteral("ALTER TABLE System_Away RENAME TO System_Table")));
        // The row still has its initial empty device ID, so none of the failed save's values
        // reached it.
        QCOMPARE(r.load().Cloud_DeviceID, QString());
        // The failed save left no transaction open: the next one works.
        QVERIFY(ConfigStore::SaveCloudSettings(r.collector.db(), sample(), &error));
        verifySame(r.load(), sample());
    }

    void applyingPutsTheSettingsIntoEffect() {
        Rig r;
        // Applying goes beyond storing: it replaces the collector's settings, starts the
        // uploader's tick timer when enabled, and writes the device ID and state into status
        // panels 1 and 2.
        r.collector.applyCloudSettings(sample());
        verifySame(r.collector.cloudSettings(), sample());
        QVERIFY(r.collector.cloud().tickTimer().isActive());
        QCOMPARE(r.view.panels.value(1), QStringLiteral("DeviceID: DEV'42"));
        QCOMPARE(r.view.panels.value(2), QStringLiteral("Enabled"));
        CloudSettings off = sample();
        off.Tevrin_Cloud = false;
        // With the flag off, the same call stops the timer and panel 2 shows Disabled.
        r.collector.applyCloudSettings(off);
        QVERIFY(!r.collector.cloud().tickTimer().isActive());
        QCOMPARE(r.view.panels.value(2), QStringLiteral("Disabled"));
    }
};

QTEST_GUILESS_MAIN(tst_CloudSettingsStore)
#include "tst_cloudsettingsstore.moc"
