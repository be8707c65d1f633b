// The built program stopped (SIGTERM) while a post is on its way to the
// platform: a post answered while the program stops is completed (its rows
// deleted, never posted again); one the platform does not answer in time is
// dropped, and the next start posts the same batch under the same name with
// the same bytes.

#include "programfixture.h"

#include <QThread>
#include <functional>

namespace {

// The server writes a post's headers to standard error as soon as it has
// read the whole request, before it answers.
bool waitForPostReceived(PlatformServer& server, int timeoutMs) {
    QByteArray err;
    return waitFor(
        [&]() {
            server.m_proc.waitForReadyRead(0);
            err += server.m_proc.readAllStandardError();
            return err.contains("headers of POST");
        },
        timeoutMs);
}

int pending(DbReader& db) {
    return db.scalar(QStringLiteral("SELECT COUNT(*) FROM CloudData_Table"));
}

// Stops the program and says how long the stop took (-1: it did not end by itself).
qint64 stopProgram(ProgramRun& program) {
    QElapsedTimer took;
    took.start();
    program.process().terminate();
    if (!program.process().waitForFinished(20000))
        return -1;
    program.log();
    return program.process().exitStatus() == QProcess::NormalExit ? took.elapsed() : -1;
}

} // namespace

class tst_StopDuringPost : public QObject {
    Q_OBJECT

private slots:
    void postAnsweredDuringTheStopIsCompleted() {
        PlatformServer server({QStringLiteral("--delay"), QStringLiteral("1.5")});
        QVERIFY(server.start());
        QTemporaryDir dir;
        const QString folder = TestEnv::folder(dir);
        QVERIFY(prepareAppFolder(folder, server.url(), 1, 5));
        DbReader db(folder + QStringLiteral("data/tevrin.db"));

        ProgramRun program(folder);
        QVERIFY(program.start(true));
        QVERIFY(waitForPostReceived(server, 60000));
        const qint64 took = stopProgram(program);
        qInfo("stop with a post answered after 1.5 s took %lld ms", static_cast<long long>(took));
        QVERIFY2(took >= 0, program.log().toLocal8Bit().constData());
        // The answered batch is gone from the table; the rest waits.
        const QList<QByteArray> delivered = acceptedRecords(server);
        QVERIFY(!delivered.isEmpty());
        QCOMPARE(server.requests().size(), 1);
        QSet<QByteArray> all;
        for (int i = 0; i < 5; ++i)
            all.insert(postedRecord(i));
        const QSet<QByteArray> left = db.pendingRecords();
        QCOMPARE(left + QSet<QByteArray>(delivered.cbegin(), delivered.cend()), all);
        QCOMPARE(left.size() + delivered.size(), 5);
        QCOMPARE(QDir(folder).entryList({QStringLiteral("Tevrin_*.csv")}, QDir::Files), QStringList());

        // The next start posts only what was left and what is new: every
        // record reaches the platform once.
        QVERIFY(db.addRecords(100, 1));
        ProgramRun next(folder);
        QVERIFY(next.start(true));
        QVERIFY(waitFor([&]() { return pending(db) == 0; }, 60000));
        next.terminate();
        QList<QByteArray> expected;
        for (int i = 0; i < 5; ++i)
            expected << postedRecord(i);
        expected << postedRecord(100);
        QCOMPARE(acceptedRecords(server), expected);
    }

    void postNotAnsweredInTimeIsPostedAgainUnchanged() {
        // The first reply comes one byte a second: far too slow for the stop.
        PlatformServer server({QStringLiteral("--mode"), QStringLiteral("trickle"),
                               QStringLiteral("--mode-count"), QStringLiteral("1"),
                               QStringLiteral("--trickle-interval"), QStringLiteral("1")});
        QVERIFY(server.start());
        QTemporaryDir dir;
        const QString folder = TestEnv::folder(dir);
        QVERIFY(prepareAppFolder(folder, server.url(), 1, 5));
        DbReader db(folder + QStringLiteral("data/tevrin.db"));

        ProgramRun program(folder);
        QVERIFY(program.start(true));
        QVERIFY(waitForPostReceived(server, 60000));
        const qint64 took = stopProgram(program);
        qInfo("stop with a post left unanswered took %lld ms", static_cast<long long>(took));
        QVERIFY2(took >= 0, program.log().toLocal8Bit().constData());
        QCOMPARE(pending(db), 5);
        const QStringList kept = QDir(folder).entryList({QStringLiteral("Tevrin_*.csv")}, QDir::Files);
        QCOMPARE(kept.size(), 1);

        ProgramRun next(folder);
        QVERIFY(next.start(true));
        QVERIFY(waitFor([&]() { return pending(db) == 0; }, 60000));
        next.terminate();
        // The dropped post is logged once the server notices the client gone.
        const auto filePart = [](const QJsonObject& post) {
            for (const QJsonValue& p : post.value(QStringLiteral("parts")).toArray())
                if (!p.toObject().value(QStringLiteral("filename")).toString().isEmpty())
                    return p.toObject();
            return QJsonObject();
        };
        const auto postsOfKept = [&]() {
            QList<QJsonObject> out;
            for (const QJsonObject& post : server.requests())
                if (filePart(post).value(QStringLiteral("filename")).toString() == kept.first())
                    out << post;
            std::sort(out.begin(), out.end(), [](const QJsonObject& a, const QJsonObject& b) {
                return a.value(QStringLiteral("seq")).toInt() < b.value(QStringLiteral("seq")).toInt();
            });
            return out;
        };
        QVERIFY(waitFor([&]() { return postsOfKept().size() >= 2; }, 30000));
        const QList<QJsonObject> posts = postsOfKept();
        QCOMPARE(posts.size(), 2);
        QCOMPARE(posts.at(0).value(QStringLiteral("seq")).toInt(), 1);
        const QJsonObject first = filePart(posts.at(0)), second = filePart(posts.at(1));
        QCOMPARE(second.value(QStringLiteral("sha256")).toString(),
                 first.value(QStringLiteral("sha256")).toString());
        QVERIFY(!csvLines(PlatformServer::savedBytes(second)).isEmpty());
        // Every record reached the platform, in order, none twice apart from
        // the repeated batch.
        QList<QByteArray> expected;
        for (int i = 0; i < 5; ++i)
            expected << postedRecord(i);
        QList<QByteArray> received;
        for (const QJsonObject& post : server.requests())
            if (post.value(QStringLiteral("seq")).toInt() != 1)
                for (const QJsonValue& p : post.value(QStringLiteral("parts")).toArray())
                    received += csvLines(PlatformServer::savedBytes(p.toObject()));
        QCOMPARE(received, expected);
    }
};

QTEST_GUILESS_MAIN(tst_StopDuringPost)
#include "tst_stopduringpost.moc"
