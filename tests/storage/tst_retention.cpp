// Pruning what the collector keeps for looking back, on a real database file
// and a real archive folder: rows and dated folders on both sides of each
// limit, a batch still queued and the rejected folder never touched.

#include "storage/database.h"
#include "storage/retention.h"
#include "support/collectorfixture.h"

#include <QDir>
#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QDate kToday(2026, 12, 14);

struct Fixture : CollectorFixture<> {
    QString root() const { return folder + QStringLiteral("TevrinParse/"); }
    bool sql(const QString& statement, const QVariantList& values = {}) {
        QSqlQuery q(c.db().handle());
        if (!q.prepare(statement))
            return false;
        for (const QVariant& v : values)
            q.addBindValue(v);
        return q.exec();
    }
    QList<int> ids(const QString& statement) {
        QSqlQuery q(c.db().handle());
        QList<int> out;
        if (q.exec(statement))
            while (q.next())
                out << q.value(0).toInt();
        return out;
    }
    bool audit(int id, const QDateTime& at) {
        return sql(
            QStringLiteral("INSERT INTO Audit_Trail (AuditID, AuditText, Entry_DateTime) VALUES (?, 'x', ?)"),
            {id, Database::toStored(at)});
    }
    bool postResult(int id, const QDateTime& at) {
        return sql(
            QStringLiteral("INSERT INTO PostResults_Table (PostID, PostResult, PostDateTime) VALUES (?, "
                           "'<FileSuccess>True</FileSuccess>', ?)"),
            {id, Database::toStored(at)});
    }
    // A file in the dated folder of day under base (the archive or Rejected/).
    bool file(const QString& base, const QDate& day, const QString& name) {
        const QString dir = base + day.toString(QStringLiteral("yyyy/MM/dd/"));
        QFile f(dir + name);
        return QDir().mkpath(dir) && f.open(QIODevice::WriteOnly) &&
               f.write("13/12/26 08:00:07 0201\r\n") > 0;
    }
    bool exists(const QString& base, const QDate& day, const QString& name = {}) const {
        return QFileInfo::exists(base + day.toString(QStringLiteral("yyyy/MM/dd/")) + name);
    }
};

QDateTime at(const QDate& day, int h, int m, int s, int ms = 0) {
    return QDateTime(day, QTime(h, m, s, ms));
}

} // namespace

class TestRetention : public QObject {
    Q_OBJECT
private slots:
    void eachLimitKeepsItsDaysAndTakesWhatIsOlder() {
        Fixture f;
        const RetentionLimits limits{30, 60, 10};
        const QDate archiveKept = kToday.addDays(-30);
        const QDate auditKept = kToday.addDays(-60);
        const QDate postKept = kToday.addDays(-10);

        // Audit rows: the last moment before the first day kept, and that day's first moment.
        QVERIFY(f.audit(9001, at(auditKept.addDays(-1), 23, 59, 59, 999)));
        QVERIFY(f.audit(9002, at(auditKept, 0, 0, 0)));
        QVERIFY(f.audit(9003, at(kToday, 8, 0, 0)));
        QVERIFY(f.audit(9004, at(auditKept.addYears(-3), 12, 0, 0)));
        QVERIFY(f.postResult(1, at(postKept.addDays(-1), 23, 59, 59, 999)));
        QVERIFY(f.postResult(2, at(postKept, 0, 0, 0)));
        QVERIFY(f.postResult(3, at(kToday, 8, 0, 0)));

        // Archive: the day before the limit and the first day kept.
        const QDate old = archiveKept.addDays(-1);
        QVERIFY(f.file(f.root(), old, "Tevrin_PBX01_20261113_0001.csv"));
        // accepted but its rows are still in the queue
        QVERIFY(f.file(f.root(), old, "Tevrin_PBX01_20261113_0002.csv"));
        QVERIFY(f.sql(
            QStringLiteral("INSERT INTO CloudData_Table (Record_RawData, Record_DateTime, Upload_Phase1, "
                           "Upload_Batch) VALUES ('13/12/26 08:00:07 0201', ?, 1, ?)"),
            {Database::toStored(at(old, 8, 0, 0)), QStringLiteral("Tevrin_PBX01_20261113_0002.csv")}));
        // refused once, set aside, and delivered later: its archive copy stays
        QVERIFY(f.file(f.root(), old, "Tevrin_PBX01_20261113_0003.csv"));
        QVERIFY(f.file(f.root() + "Rejected/", old, "Tevrin_PBX01_20261113_0003.csv"));
        QVERIFY(f.file(f.root(), archiveKept, "Tevrin_PBX01_20261114_0001.csv"));
        // a day long gone: its folders go with its file
        QVERIFY(f.file(f.root(), QDate(2024, 2, 29), "Tevrin_PBX01_20240229_0001.csv"));
        // something that is no upload file stays, and so does its folder
        QVERIFY(f.file(f.root(), QDate(2024, 3, 1), "notes.txt"));
        // the rejected folder is never pruned, however old
        QVERIFY(f.file(f.root() + "Rejected/", QDate(2020, 1, 1), "Tevrin_PBX01_20200101_0001.csv"));
        // folders that are no dates are left alone
        QVERIFY(QDir().mkpath(f.root() + "2024/13/01"));

        // a dated folder that links to elsewhere: nothing there is touched
        QTemporaryDir elsewhere;
        QVERIFY(f.file(elsewhere.path() + "/", QDate(2023, 5, 5), "Tevrin_PBX01_20230505_0001.csv"));
        QVERIFY(QDir().mkpath(f.root() + "2023/05"));
        QVERIFY(QFile::link(elsewhere.path() + "/2023/05/05", f.root() + "2023/05/05"));

        const RetentionOutcome out = Retention::prune(f.c.db(), f.root(), limits, kToday);
        QVERIFY2(out.errors.isEmpty(), qPrintable(out.errors.join('\n')));
        QVERIFY(f.exists(elsewhere.path() + "/", QDate(2023, 5, 5), "Tevrin_PBX01_20230505_0001.csv"));

        QCOMPARE(
            f.ids(QStringLiteral("SELECT AuditID FROM Audit_Trail WHERE AuditID > 9000 ORDER BY AuditID")),
            (QList<int>{9002, 9003}));
        QCOMPARE(out.postResultRows, 1);
        QCOMPARE(f.ids(QStringLiteral("SELECT PostID FROM PostResults_Table ORDER BY PostID")),
                 (QList<int>{2, 3}));

        QVERIFY(!f.exists(f.root(), old, "Tevrin_PBX01_20261113_0001.csv"));
        QVERIFY(f.exists(f.root(), old, "Tevrin_PBX01_20261113_0002.csv"));
        QVERIFY(f.exists(f.root(), old, "Tevrin_PBX01_20261113_0003.csv"));
        QVERIFY(f.exists(f.root() + "Rejected/", old, "Tevrin_PBX01_20261113_0003.csv"));
        QVERIFY(f.exists(f.root(), archiveKept, "Tevrin_PBX01_20261114_0001.csv"));
        QVERIFY(!QFileInfo::exists(f.root() + "2024/02"));
        QVERIFY(f.exists(f.root(), QDate(2024, 3, 1), "notes.txt"));
        QVERIFY(f.exists(f.root() + "Rejected/", QDate(2020, 1, 1), "Tevrin_PBX01_20200101_0001.csv"));
        QVERIFY(QFileInfo::exists(f.root() + "2024/13/01"));
        QCOMPARE(out.archiveFiles, 2);
        QCOMPARE(out.keptFiles, 2);
        QCOMPARE(out.archiveFolders, 2); // 2024/02/29 and 2024/02; 2024 still holds 03

        // The next day's pruning finds nothing more to do.
        const RetentionOutcome again = Retention::prune(f.c.db(), f.root(), limits, kToday);
        QVERIFY(!again.removedAnything());
    }

    void zeroKeepsEverything() {
        Fixture f;
        QVERIFY(f.audit(9001, at(QDate(2001, 1, 1), 0, 0, 0)));
        QVERIFY(f.postResult(1, at(QDate(2001, 1, 1), 0, 0, 0)));
        QVERIFY(f.file(f.root(), QDate(2001, 1, 1), "Tevrin_PBX01_20010101_0001.csv"));
        const RetentionOutcome out = Retention::prune(f.c.db(), f.root(), RetentionLimits{0, 0, 0}, kToday);
        QVERIFY(!out.removedAnything());
        QCOMPARE(f.ids(QStringLiteral("SELECT AuditID FROM Audit_Trail WHERE AuditID > 9000")),
                 QList<int>{9001});
        QCOMPARE(f.ids(QStringLiteral("SELECT PostID FROM PostResults_Table")), QList<int>{1});
        QVERIFY(f.exists(f.root(), QDate(2001, 1, 1), "Tevrin_PBX01_20010101_0001.csv"));
    }

    // A queue that cannot be read leaves the archive as it is: a batch not
    // known to be taken is never pruned.
    void anUnreadableQueueKeepsTheArchive() {
        Fixture f;
        QVERIFY(f.file(f.root(), QDate(2001, 1, 1), "Tevrin_PBX01_20010101_0001.csv"));
        QVERIFY(f.sql(QStringLiteral("ALTER TABLE CloudData_Table RENAME TO CloudData_Gone")));
        const RetentionOutcome out = Retention::prune(f.c.db(), f.root(), RetentionLimits{}, kToday);
        QCOMPARE(out.errors.size(), 1);
        QVERIFY(f.exists(f.root(), QDate(2001, 1, 1), "Tevrin_PBX01_20010101_0001.csv"));
    }
};

QTEST_GUILESS_MAIN(TestRetention)
#include "tst_retention.moc"
