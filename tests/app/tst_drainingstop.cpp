// The stop of the built program while call records are arriving: from the
// PABX feed and from the buffer device simulator, SIGTERM at random moments.
// Whatever has reached the collector ends up in its database.

#include "nothinglostfixture.h"
#include "support/program.h"
#include "support/testenv.h"
#include "support/toolprocess.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

using NothingLost::toolPath;

namespace {

// An application folder whose collector stores every record (platform on,
// a batch size it never reaches) and reaches the given endpoints.
bool prepare(const QString& folder, quint16 pabxPort, quint16 devicePort) {
    return NothingLost::prepare(folder, QStringLiteral("http://127.0.0.1:9/none"), 32000, pabxPort,
                                devicePort, {}, QStringLiteral("STOP1"));
}

QStringList storedLines(ProgramRun& run) {
    QStringList out;
    for (const auto& r :
         run.rows(QStringLiteral("SELECT Record_RawData FROM CloudData_Table ORDER BY rowid")))
        out << r.value(0).toString().trimmed();
    return out;
}

// The sequence numbers of the feed's generated lines (third field).
QList<qint64> sequenceNumbers(const QStringList& lines) {
    QList<qint64> out;
    for (const QString& line : lines)
        out << line.split(QLatin1Char(' '), Qt::SkipEmptyParts).value(2).toLongLong();
    return out;
}

} // namespace

class TestDrainingStop : public QObject {
    Q_OBJECT
private slots:
    void pabxLinesJustReceivedAreStored_data();
    void pabxLinesJustReceivedAreStored();
    void pabxFeedStoppedAtRandomMomentsLosesNothing();
    void partialPabxLineIsNotDroppedSilently();
    void deviceFetchStoppedAtRandomMomentsLosesNothing_data();
    void deviceFetchStoppedAtRandomMomentsLosesNothing();
};

void TestDrainingStop::pabxLinesJustReceivedAreStored_data() {
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("delayMs");
    QTest::newRow("5 lines, stop at once") << 5 << 0;
    QTest::newRow("20 lines, stop 40 ms later") << 20 << 40;
    QTest::newRow("2000 lines, stop at once") << 2000 << 0;
}

void TestDrainingStop::pabxLinesJustReceivedAreStored() {
    QFETCH(int, lines);
    QFETCH(int, delayMs);
    ToolProcess feed(toolPath("pabx-feed"),
                     {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--count"),
                      QString::number(lines), QStringLiteral("--rate"), QStringLiteral("0")});
    const quint16 port = feed.waitForReadyPort();
    QVERIFY(port);
    QTemporaryDir dir;
    QVERIFY(prepare(dir.path(), port, 0));
    ProgramRun run(dir.path());
    QVERIFY(run.start(true));
    // Only lines handed to the system before the stop have reached the
    // collector: the feed's own socket may still hold a burst it has queued.
    QVERIFY2(!feed.waitFor(QStringLiteral("FLUSHED 1 "), 20000).isEmpty(), qPrintable(run.log()));
    QTest::qWait(delayMs);
    QElapsedTimer took;
    took.start();
    QCOMPARE(run.terminate(), 0);
    qInfo("stop took %lld ms", took.elapsed());
    const QStringList stored = storedLines(run);
    QCOMPARE(stored.size(), lines);
    QList<qint64> expected;
    for (int i = 1; i <= lines; ++i)
        expected << i;
    QCOMPARE(sequenceNumbers(stored), expected);
    // The session's entries come before the closing one.
    const QList<int> ids = run.auditIds();
    const qsizetype closedAt = ids.indexOf(3001);
    QVERIFY2(closedAt > 0 && ids.indexOf(723) >= 0 && ids.indexOf(723) < closedAt &&
                 ids.indexOf(726) < closedAt && ids.indexOf(726) > ids.indexOf(723),
             qPrintable(run.log()));
}

void TestDrainingStop::pabxFeedStoppedAtRandomMomentsLosesNothing() {
    for (int round = 0; round < 3; ++round) {
        ToolProcess feed(toolPath("pabx-feed"),
                         {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--count"),
                          QStringLiteral("100000"), QStringLiteral("--rate"), QStringLiteral("500")});
        const quint16 port = feed.waitForReadyPort();
        QVERIFY(port);
        QTemporaryDir dir;
        QVERIFY(prepare(dir.path(), port, 0));
        ProgramRun run(dir.path());
        QVERIFY(run.start(true));
        QVERIFY2(!feed.waitFor(QStringLiteral("CONNECTED 1"), 20000).isNull(), qPrintable(run.log()));
        QTest::qWait(50 + QRandomGenerator::global()->bounded(700));
        QCOMPARE(run.terminate(), 0);
        // Every line that reached the collector is stored once, in order,
        // with none missing in between.
        const QList<qint64> seq = sequenceNumbers(storedLines(run));
        QVERIFY2(!seq.isEmpty(), qPrintable(run.log()));
        for (int i = 0; i < seq.size(); ++i)
            QCOMPARE(seq[i], qint64(i + 1));
    }
}

void TestDrainingStop::partialPabxLineIsNotDroppedSilently() {
    QTcpServer pabx;
    QVERIFY(pabx.listen(QHostAddress::LocalHost));
    QTemporaryDir dir;
    QVERIFY(prepare(dir.path(), pabx.serverPort(), 0));
    ProgramRun run(dir.path());
    QVERIFY(run.start(true));
    QVERIFY(pabx.waitForNewConnection(20000));
    QTcpSocket* client = pabx.nextPendingConnection();
    QVERIFY2(run.waitForAudit(722), qPrintable(run.log()));
    client->write("LINE-ONE 0001\r\nLINE-TWO 0002\r\nPARTIAL-LINE-WITHOUT-END 0003");
    QVERIFY(client->waitForBytesWritten(5000));
    QCOMPARE(run.terminate(), 0);
    const QStringList stored = storedLines(run);
    QVERIFY2(stored.size() >= 2 && stored[0] == QLatin1String("LINE-ONE 0001") &&
                 stored[1] == QLatin1String("LINE-TWO 0002"),
             qPrintable(stored.join('|')));
    QVERIFY2(stored.join('|').contains(QLatin1String("PARTIAL-LINE-WITHOUT-END 0003")) ||
                 run.log().contains(QLatin1String("PARTIAL-LINE-WITHOUT-END 0003")),
             qPrintable(run.log()));
}

void TestDrainingStop::deviceFetchStoppedAtRandomMomentsLosesNothing_data() {
    QTest::addColumn<int>("replyDelayMs");
    QTest::newRow("prompt device") << 0;
    QTest::newRow("slow device") << 60;
}

void TestDrainingStop::deviceFetchStoppedAtRandomMomentsLosesNothing() {
    QFETCH(int, replyDelayMs);
    for (int round = 0; round < 3; ++round) {
        ToolProcess device(toolPath("qxd-simulator"),
                           {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--generate"),
                            QStringLiteral("400"), QStringLiteral("--reply-delay"),
                            QString::number(replyDelayMs)});
        const quint16 port = device.waitForReadyPort();
        QVERIFY(port);
        QTemporaryDir dir;
        QVERIFY(prepare(dir.path(), 0, port));
        ProgramRun run(dir.path());
        QVERIFY(run.start(true));
        QVERIFY2(!device.waitFor(QStringLiteral("RECORD 1 "), 20000).isNull(), qPrintable(run.log()));
        QTest::qWait(QRandomGenerator::global()->bounded(1500));
        QCOMPARE(run.terminate(), 0);
        // What the device handed out is all there is to count: end it and
        // read everything it said.
        device.process().terminate();
        QVERIFY(device.process().waitForFinished(5000));
        const int handedOut = device.count(QStringLiteral("RECORD "));
        const QStringList stored = storedLines(run);
        QVERIFY2(handedOut > 0, qPrintable(device.output()));
        QCOMPARE(stored.size(), handedOut);
        QCOMPARE(QSet<QString>(stored.begin(), stored.end()).size(), stored.size());
    }
}

QTEST_GUILESS_MAIN(TestDrainingStop)
#include "tst_drainingstop.moc"
