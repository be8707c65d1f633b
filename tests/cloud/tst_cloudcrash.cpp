// The built program killed (SIGKILL) at random moments while it builds,
// posts and deletes batches, and started again each time. It prints what was
// sent, delivered, lost and duplicated: no record may be lost, and a record
// that reaches the platform twice must come under the same file name both
// times (a repeat the platform can recognise).
//
// TEVRIN_CRASH_KILLS (default 30), TEVRIN_CRASH_RECORDS (default 40) and
// TEVRIN_CRASH_SEED make a longer or a repeated run.

#include "programfixture.h"

#include <QRandomGenerator>
#include <QThread>
#include <functional>

namespace {

int envInt(const char* name, int fallback) {
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok && v > 0 ? v : fallback;
}

} // namespace

class tst_CloudCrash : public QObject {
    Q_OBJECT

private slots:
    void killsAtRandomMomentsLoseNothingAndNeverRenameABatch() {
        const int kills = envInt("TEVRIN_CRASH_KILLS", 30);
        // An even number: whole batches of two, so that the last run empties the table.
        const int records = envInt("TEVRIN_CRASH_RECORDS", 40) / 2 * 2;
        constexpr int kExtras = 4;
        const quint32 seed =
            quint32(envInt("TEVRIN_CRASH_SEED", int(QRandomGenerator::global()->bounded(1, 1 << 30))));
        QRandomGenerator random(seed);
        qInfo("crash test: %d kills, %d records, seed %u", kills, records, seed);

        PlatformServer server;
        QVERIFY(server.start());
        QTemporaryDir dir;
        const QString folder = TestEnv::folder(dir);
        constexpr int kBatch = 2;
        QVERIFY(prepareAppFolder(folder, server.url(), kBatch, records));
        DbReader db(folder + QStringLiteral("data/tevrin.db"));

        // Each kill aims at a moment of the cycle, seen from outside: a random
        // time, a batch just marked (building), its file just named
        // (posting), or the platform's answer just sent (storing, deleting).
        // Where it fell is judged just before the kill.
        QMap<QString, int> killedWhile;
        QList<int> extras;
        QByteArray serverOutput;
        auto answered = [&]() {
            server.m_proc.waitForReadyRead(0);
            serverOutput += server.m_proc.readAllStandardOutput();
            return serverOutput.contains("POST ");
        };
        auto marked = [&]() {
            return db.scalar(
                       QStringLiteral("SELECT COUNT(*) FROM CloudData_Table WHERE Upload_Phase1 <> 0")) > 0;
        };
        auto named = [&]() {
            return !QDir(folder).entryList({QStringLiteral("Tevrin_*.csv")}, QDir::Files).isEmpty();
        };
        for (int k = 0; k < kills; ++k) {
            answered();
            serverOutput.clear();
            ProgramRun program(folder);
            QVERIFY(program.start(true));
            QElapsedTimer since;
            since.start();
            const int aim = int(random.bounded(4));
            if (aim == 0)
                QThread::msleep(random.bounded(200, 2000));
            else
                waitFor([&]() { return aim == 1 ? marked() : aim == 2 ? named() : answered(); }, 3000);
            if (aim != 0 && random.bounded(2) == 1)
                QThread::msleep(random.bounded(0, 30)); // just after, rather than at once
            const QString where = answered() ? QStringLiteral("after an answer (storing, deleting)")
                                  : named()  ? QStringLiteral("with the upload file named (posting)")
                                  : marked() ? QStringLiteral("with a batch marked (building)")
                                             : QStringLiteral("before any batch");
            program.kill();
            ++killedWhile[where];
            if (db.scalar(QStringLiteral("SELECT COUNT(*) FROM CloudData_Table")) == 0) {
                // Keep the program busy, with whole batches: a part batch
                // waits in the table for more records.
                const int first = records + 1000 * (k + 1);
                QVERIFY(db.addRecords(first, kExtras));
                extras << first;
            }
        }
        for (auto it = killedWhile.cbegin(); it != killedWhile.cend(); ++it)
            qInfo("  killed %s: %d", qPrintable(it.key()), it.value());

        // A last run delivers what is left.
        ProgramRun last(folder);
        QVERIFY(last.start(true));
        if (!waitFor([&]() { return db.scalar(QStringLiteral("SELECT COUNT(*) FROM CloudData_Table")) == 0; },
                     120000)) {
            qWarning().noquote() << last.log().toLocal8Bit();
            QFAIL("the last run did not deliver every row within 120 s (its log is above)");
        }
        last.terminate();

        // Every record sent, as the platform took it, with the names it came under.
        QSet<QByteArray> sent;
        QList<QByteArray> sentInOrder;
        for (int i = 0; i < records; ++i) {
            sent.insert(postedRecord(i));
            sentInOrder << postedRecord(i);
        }
        for (int first : extras)
            for (int i = 0; i < kExtras; ++i)
                sent.insert(postedRecord(first + i));
        QHash<QByteArray, int> copies;
        QHash<QByteArray, QSet<QString>> names;
        QList<QByteArray> firstSeen;
        for (const QJsonObject& r : server.requests()) {
            if (r.value(QStringLiteral("status")).toInt() != 200)
                continue;
            for (const QJsonValue& p : r.value(QStringLiteral("parts")).toArray()) {
                const QString name = p.toObject().value(QStringLiteral("filename")).toString();
                for (const QByteArray& line : csvLines(PlatformServer::savedBytes(p.toObject()))) {
                    if (copies[line]++ == 0)
                        firstSeen << line;
                    names[line].insert(name);
                }
            }
        }
        int delivered = 0, lost = 0, duplicated = 0, renamed = 0, unknown = 0;
        for (const QByteArray& r : sent) {
            if (copies.value(r) == 0)
                ++lost;
            else
                ++delivered;
            duplicated += std::max(0, copies.value(r) - 1);
            if (names.value(r).size() > 1)
                ++renamed;
        }
        for (auto it = copies.cbegin(); it != copies.cend(); ++it)
            unknown += sent.contains(it.key()) ? 0 : 1;
        qInfo("sent %lld, delivered %d, lost %d, duplicated %d, duplicated under a different name %d",
              static_cast<long long>(sent.size()), delivered, lost, duplicated, renamed);
        QCOMPARE(lost, 0);
        QCOMPARE(renamed, 0);
        QCOMPARE(unknown, 0);
        // The first records went out in capture order, bytes kept.
        QCOMPARE(firstSeen.mid(0, records), sentInOrder);
        QCOMPARE(db.scalar(QStringLiteral("SELECT COUNT(*) FROM CloudData_Table")), 0);
        QCOMPARE(QDir(folder).entryList({QStringLiteral("Tevrin_*.csv")}, QDir::Files), QStringList());
    }
};

QTEST_GUILESS_MAIN(tst_CloudCrash)
#include "tst_cloudcrash.moc"
