// The built program ended at random moments while call records arrive, by
// SIGKILL (as a power cut would) and by SIGTERM (an orderly stop), and
// started again on the same folder each time. By content:
// - killed: every PABX line the collector's system acknowledged, and every
//   record the buffer device handed over, more than 30 ms before the kill
//   is stored;
// - stopped: every such line and record from before the stop is stored;
// and nothing is stored twice. One function per source and way of ending,
// so that each can be run on its own.

#include "nothinglostfixture.h"
#include "support/testenv.h"
#include "support/testexchange.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>

using namespace NothingLost;

namespace {

constexpr qint64 kKillMarginMs = 30;

enum class Source { Pabx, Device };
enum class Ending { Kill, Stop };

struct Outcome {
    int required = 0;
    int lost = 0;
    int duplicated = 0;
    QStringList lostExamples;
};

} // namespace

class TestNothingLostKills : public QObject {
    Q_OBJECT
private slots:
    void pabxKilledAtRandomMoments() { run(Source::Pabx, Ending::Kill, 5); }
    void deviceKilledAtRandomMoments() { run(Source::Device, Ending::Kill, 5); }
    void pabxStoppedAtRandomMoments() { run(Source::Pabx, Ending::Stop, 4); }
    void deviceStoppedAtRandomMoments() { run(Source::Device, Ending::Stop, 4); }

private:
    void run(Source source, Ending ending, int rounds);
    static QString sentBefore(const QByteArray& record, Source source, TestExchange& exchange,
                              WatchedDevice* device, const QList<qint64>& endings);
};

void TestNothingLostKills::run(Source source, Ending ending, int rounds) {
    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    TestExchange exchange;
    QVERIFY(exchange.listen());
    std::unique_ptr<WatchedDevice> device;
    quint16 devicePort = 0;
    if (source == Source::Device) {
        // Paced, so that every round finds records still waiting.
        device = std::make_unique<WatchedDevice>(
            400, [&exchange] { return exchange.now(); }, 25);
        devicePort = device->waitForPort();
        QVERIFY(devicePort);
    }
    QTemporaryDir dir;
    QVERIFY(prepare(dir.path(), QStringLiteral("http://127.0.0.1:9/none"), 32000,
                    source == Source::Pabx ? exchange.port() : 0, devicePort));
    if (source == Source::Pabx)
        exchange.setRate(150);

    QSet<QByteArray> required;
    QList<qint64> endings;
    qint64 previousEnding = 0;
    for (int round = 0; round < rounds; ++round) {
        ProgramRun program(dir.path());
        QVERIFY(program.start(true));
        // Records flow: a connection of this run, or a record handed over.
        const qsizetype releasedBefore = device ? device->released().size() : 0;
        QVERIFY2(waitUntil(
                     [&] {
                         return source == Source::Pabx
                                    ? exchange.connections() > round && exchange.connected()
                                    : device->released().size() > releasedBefore;
                     },
                     20000),
                 qPrintable(dumpLog(program)));
        QTest::qWait(int(random.bounded(100, 1200)));
        const qint64 endedAt = exchange.now();
        endings << endedAt;
        // What reached the collector in this run: up to the margin before a
        // kill, or everything up to the end of a stop. What came within the
        // margin before an earlier kill stays excused: it went with that run.
        const auto reachedBefore = [&](qint64 ms) {
            return source == Source::Pabx ? exchange.ackedBefore(ms) : device->releasedBefore(ms);
        };
        qint64 heldUntil = endedAt - kKillMarginMs;
        if (ending == Ending::Kill) {
            program.kill();
        } else {
            QCOMPARE(program.terminate(), 0);
            QVERIFY2(!program.log().contains(QLatin1String("unsaved call record:")),
                     qPrintable(program.log()));
            heldUntil = exchange.now();
        }
        // The source's news of what left while this test waited comes in now
        // (each record carries the moment it left).
        QTest::qWait(100);
        required += reachedBefore(heldUntil) - reachedBefore(previousEnding);
        previousEnding = exchange.now();
    }
    exchange.setRate(0);

    ProgramRun reader(dir.path());
    const QList<QByteArray> stored = storedRecords(reader);
    QHash<QByteArray, int> copies;
    for (const QByteArray& r : stored)
        ++copies[r];
    Outcome o;
    o.required = int(required.size());
    for (const QByteArray& r : required) {
        if (!copies.contains(r)) {
            ++o.lost;
            if (o.lostExamples.size() < 5)
                o.lostExamples << QString::fromLatin1(r) +
                                      sentBefore(r, source, exchange, device.get(), endings);
        }
    }
    for (auto it = copies.cbegin(); it != copies.cend(); ++it)
        o.duplicated += it.value() - 1;
    qInfo("seed %u: %d rounds, %d records required, %lld stored, %d lost, %d stored twice", seed, rounds,
          o.required, static_cast<long long>(stored.size()), o.lost, o.duplicated);
    QVERIFY(o.required > 0);
    QVERIFY2(o.lost == 0, qPrintable(o.lostExamples.join(QLatin1String(" | "))));
    QCOMPARE(o.duplicated, 0);
}

// How long before the next ending a lost record left its source.
QString TestNothingLostKills::sentBefore(const QByteArray& record, Source source, TestExchange& exchange,
                                         WatchedDevice* device, const QList<qint64>& endings) {
    qint64 at = -1;
    if (source == Source::Device) {
        for (const WatchedDevice::Released& r : device->released())
            if (r.record == record)
                at = r.atMs;
    } else {
        for (const TestExchange::Line& l : exchange.lines())
            if (l.text == record)
                at = l.ackedAtMs;
    }
    QStringList ends;
    for (qint64 e : endings)
        ends << QString::number(e);
    return QStringLiteral(" (left at %1; endings at %2)").arg(at).arg(ends.join(QLatin1Char(' ')));
}

QTEST_GUILESS_MAIN(TestNothingLostKills)
#include "tst_nothinglost_kills.moc"
