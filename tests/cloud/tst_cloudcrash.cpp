// The built program killed (SIGKILL) at several points of an upload cycle and
// started again: no record is lost, and a record reaches the platform twice
// only when the kill fell between a completed post and the deletion of its rows.

#include "programfixture.h"

#include <QThread>
#include <functional>

class tst_CloudCrash : public QObject {
    Q_OBJECT

    // Waits (without the event loop of the program under test) until `done` holds.
    static bool waitFor(const std::function<bool()>& done, int timeoutMs = 20000) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs) {
            if (done())
                return true;
            QThread::msleep(2);
        }
        return false;
    }

private slots:
    void killsDuringUploadsLoseNothingAndDuplicateOnlyPostedBatches() {
        constexpr int kRecords = 40;
        PlatformServer server;
        QVERIFY(server.start());
        QTemporaryDir dir;
        const QString folder = TestEnv::folder(dir);
        QVERIFY(prepareAppFolder(folder, server.url(), 10, kRecords));
        DbReader db(folder + QStringLiteral("data/tevrin.db"));

        QByteArray serverOutput;
        auto answeredSinceStart = [&]() {
            server.m_proc.waitForReadyRead(1);
            serverOutput += server.m_proc.readAllStandardOutput();
            return serverOutput.contains("POST ");
        };
        struct KillPoint {
            const char* name;
            std::function<bool()> reached;
            bool mayLeavePostedRows;
        };
        const QList<KillPoint> points{
            {"after marking a batch",
             [&]() {
                 return db.scalar(QStringLiteral(
                            "SELECT COUNT(*) FROM CloudData_Table WHERE Upload_Phase1 = 1")) > 0;
             },
             false},
            {"after naming the upload file",
             [&]() {
                 return !QDir(folder).entryList({QStringLiteral("Tevrin_*.csv")}, QDir::Files).isEmpty();
             },
             false},
            {"after the platform answered a post", answeredSinceStart, true},
            {"after the platform answered a post, again", answeredSinceStart, true},
        };

        QHash<QByteArray, int> allowedRepeats;
        for (const KillPoint& point : points) {
            // Leftover upload files of a killed run play no part in what follows.
            for (const QString& f : QDir(folder).entryList({QStringLiteral("Tevrin_*.csv")}, QDir::Files))
                QDir(folder).rename(f, QStringLiteral("old-") + f);
            server.m_proc.readAllStandardOutput();
            serverOutput.clear();
            ProgramRun program;
            QVERIFY(program.start(folder));
            QVERIFY2(waitFor(point.reached), point.name);
            program.kill();

            const QSet<QByteArray> pending = db.pendingRecords();
            QSet<QByteArray> postedButKept;
            for (const QByteArray& r : acceptedRecords(server))
                if (pending.contains(r))
                    postedButKept.insert(r);
            qInfo("killed %s: %lld records pending, %lld of them already posted", point.name,
                  static_cast<long long>(pending.size()), static_cast<long long>(postedButKept.size()));
            if (!point.mayLeavePostedRows)
                QVERIFY2(postedButKept.isEmpty(), point.name);
            for (const QByteArray& r : postedButKept)
                ++allowedRepeats[r];
        }

        ProgramRun last;
        QVERIFY(last.start(folder));
        QVERIFY(waitFor(
            [&]() { return db.scalar(QStringLiteral("SELECT COUNT(*) FROM CloudData_Table")) == 0; }, 40000));
        last.stop();

        const QList<QByteArray> accepted = acceptedRecords(server);
        QHash<QByteArray, int> seen;
        QList<QByteArray> firstSeen;
        for (const QByteArray& r : accepted)
            if (seen[r]++ == 0)
                firstSeen << r;
        QList<QByteArray> expected;
        for (int i = 0; i < kRecords; ++i)
            expected << postedRecord(i);
        QCOMPARE(firstSeen, expected); // every record, in capture order, bytes kept
        int duplicates = 0;
        for (auto it = seen.cbegin(); it != seen.cend(); ++it) {
            QVERIFY2(it.value() - 1 <= allowedRepeats.value(it.key()), it.key().constData());
            duplicates += it.value() - 1;
        }
        qInfo("%d records reached the platform twice (kills between a post and its deletion)", duplicates);
        QCOMPARE(db.scalar(QStringLiteral("SELECT COUNT(*) FROM CloudData_Table")), 0);
    }
};

QTEST_GUILESS_MAIN(tst_CloudCrash)
#include "tst_cloudcrash.moc"
