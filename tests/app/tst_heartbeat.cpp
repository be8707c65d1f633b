// The heartbeat of the built program, posted to a loopback HTTP sink: its
// pace, what it says (and that no call-record text is in it), and that it
// stops while the process is stopped.

#include "alertfixture.h"

#include <csignal>

using namespace AlertFixture;

class TestHeartbeat : public QObject {
    Q_OBJECT
private slots:
    void theHeartbeatComesEveryIntervalWithoutCallTextAndStopsWhileStopped();
};

void TestHeartbeat::theHeartbeatComesEveryIntervalWithoutCallTextAndStopsWhileStopped() {
    QTemporaryDir dir;
    const QString folder = TestEnv::folder(dir);
    HttpSink sink;
    QVERIFY(sink.start());
    // The rows stay: the platform is not there.
    QVERIFY(
        prepareAppFolder(folder, QStringLiteral("http://127.0.0.1:%1/post").arg(TestEnv::freePort()), 10, 5));
    setIni(folder, QStringLiteral("Heartbeat"),
           {{QStringLiteral("Url"), QStringLiteral("http://127.0.0.1:%1/beat").arg(sink.port())},
            {QStringLiteral("IntervalSeconds"), QStringLiteral("1")}});
    ProgramRun program(folder);
    QVERIFY(program.start(true));
    QVERIFY(waitFor([&] { return sink.posts().size() >= 4; }, 20000));
    const QList<HttpSink::Post> posts = sink.posts();
    for (qsizetype i = 1; i < posts.size(); ++i) {
        const double gap = posts[i].arrived - posts[i - 1].arrived;
        QVERIFY2(gap > 0.3 && gap < 3.0, qPrintable(QString::number(gap)));
    }
    const QJsonObject beat = QJsonDocument::fromJson(posts.last().body).object();
    QCOMPARE(beat.value(QStringLiteral("device")).toString(), QStringLiteral("E2E01"));
    QVERIFY(!beat.value(QStringLiteral("version")).toString().isEmpty());
    QCOMPARE(beat.value(QStringLiteral("sources"))
                 .toObject()
                 .value(QStringLiteral("pabx"))
                 .toObject()
                 .value(QStringLiteral("state")),
             QJsonValue(QStringLiteral("not-in-use")));
    QCOMPARE(beat.value(QStringLiteral("pending")).toObject().value(QStringLiteral("rows")).toInt(), 5);
    QVERIFY(beat.value(QStringLiteral("pending"))
                .toObject()
                .value(QStringLiteral("oldestAgeSeconds"))
                .toInteger() > 0);
    QVERIFY(
        beat.value(QStringLiteral("warnings")).toArray().contains(QJsonValue(QStringLiteral("backlog-old"))));
    for (const HttpSink::Post& p : posts)
        QVERIFY2(!p.body.contains("REC0"), p.body.constData());

    // Stopped, it says nothing; going on, it beats again.
    const qint64 pid = program.process().processId();
    QCOMPARE(::kill(pid_t(pid), SIGSTOP), 0);
    const double stoppedAt = double(QDateTime::currentMSecsSinceEpoch()) / 1000;
    QTest::qWait(4000);
    const double continuedAt = double(QDateTime::currentMSecsSinceEpoch()) / 1000;
    const qsizetype countWhileStopped = sink.posts().size();
    QCOMPARE(::kill(pid_t(pid), SIGCONT), 0);
    for (const HttpSink::Post& p : sink.posts())
        QVERIFY2(p.arrived < stoppedAt + 0.5 || p.arrived > continuedAt,
                 qPrintable(QStringLiteral("a beat at %1 while stopped").arg(p.arrived - stoppedAt)));
    QVERIFY(waitFor([&] { return sink.posts().size() >= countWhileStopped + 2; }, 10000));
    QCOMPARE(program.terminate(), 0);
}

QTEST_GUILESS_MAIN(TestHeartbeat)
#include "tst_heartbeat.moc"
