// The built program prunes by the limits of its tevrin.ini shortly after the
// start, and leaves the rejected folder alone.

#include "app/collector.h"
#include "storage/database.h"
#include "support/fakes.h"
#include "support/program.h"
#include "support/testenv.h"

#include <QDir>
#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

class TestRetentionRun : public QObject {
    Q_OBJECT
private slots:
    // Seeds audit rows 9001 and 9002 (40 and 20 days old), archive folders of the same ages and a
    // 40-day rejected folder, then sets 30-day limits. The 40-day archive and row must go; the
    // 20-day ones and the rejected file must stay.
    void theProgramPrunesByItsSettingsSoonAfterTheStart() {
        QTemporaryDir dir;
        const QString folder = TestEnv::folder(dir);
        const QDate today = QDate::currentDate();
        // The trailing slash lets a file name be appended straight onto the path.
        const QString oldDay = today.addDays(-40).toString(QStringLiteral("yyyy/MM/dd/"));
        const QString keptDay = today.addDays(-20).toString(QStringLiteral("yyyy/MM/dd/"));
        {
            FakeClock clock;
            RecordingStatusView view;
            RecordingMessages messages;
            Collector c(folder, clock, view, messages);
            c.openDatabase();
            QSqlQuery q(c.db().handle());
            for (const auto& [id, days] : {std::pair{9001, 40}, std::pair{9002, 20}}) {
                QVERIFY(
                    q.prepare(QStringLiteral("INSERT INTO Audit_Trail (AuditID, AuditText, Entry_DateTime) "
                                             "VALUES (?, 'old', ?)")));
                q.addBindValue(id);
                // Entries are stamped at noon and stored in the form Database::toStored gives.
                q.addBindValue(Database::toStored(QDateTime(today.addDays(-days), QTime(12, 0))));
                QVERIFY(q.exec());
            }
        }
        for (const QString& path : {folder + "TevrinParse/" + oldDay, folder + "TevrinParse/" + keptDay,
                                    folder + "TevrinParse/Rejected/" + oldDay}) {
            QVERIFY(QDir().mkpath(path));
            QFile f(path + (path.contains("Rejected") ? "Tevrin_PBX01_20200101_0002.csv"
                                                      : "Tevrin_PBX01_20200101_0001.csv"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("REC\r\n");
        }
        QFile ini(folder + QStringLiteral("tevrin.ini"));
        // Append adds the [Storage] section after any content the ini file already holds.
        QVERIFY(ini.open(QIODevice::Append));
        ini.write("\n[Storage]\nArchiveDays=30\nAuditDays=30\nPostResultDays=thirty\n");
        ini.close();

        ProgramRun run(folder);
        QVERIFY(run.start(true));
        // Only one archive file counts, the 40-day one: the rejected file of the same age is not
        // pruned.
        QVERIFY2(run.waitForLog(QStringLiteral("pruned: 1 archive files"), 30000), qPrintable(run.log()));
        QCOMPARE(run.terminate(), 0);
        QVERIFY2(
            run.log().contains(QStringLiteral("[Storage] PostResultDays=thirty is not a number of days")),
            qPrintable(run.log()));
        QVERIFY(!QFileInfo::exists(folder + "TevrinParse/" + oldDay));
        QVERIFY(QFileInfo::exists(folder + "TevrinParse/" + keptDay + "Tevrin_PBX01_20200101_0001.csv"));
        QVERIFY(
            QFileInfo::exists(folder + "TevrinParse/Rejected/" + oldDay + "Tevrin_PBX01_20200101_0002.csv"));
        // AuditID > 9000 leaves out the program's own entries. Of the two seeded rows, only 9002
        // is within the 30 days.
        const auto ids = run.rows(QStringLiteral("SELECT AuditID FROM Audit_Trail WHERE AuditID > 9000"));
        QCOMPARE(ids.size(), 1);
        QCOMPARE(ids.first().value(0).toInt(), 9002);
    }
};

QTEST_GUILESS_MAIN(TestRetentionRun)
#include "tst_retentionrun.moc"
