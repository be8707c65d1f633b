// What the platform answers, against the platform test server's probe modes:
// a refused batch, a page without the platform's tags, an incomplete batch,
// a reply that trickles, a reply far too large, a platform that is down.

#include "cloudfixture.h"
#include "support/settingsedits.h"

#include <QRegularExpression>
#include <QSignalSpy>

using namespace std::chrono_literals;

namespace {

QJsonObject onlyPart(const QJsonObject& request) {
    const QJsonArray parts = request.value(QStringLiteral("parts")).toArray();
    return parts.size() == 1 ? parts.at(0).toObject() : QJsonObject();
}

// Peak resident memory of this process so far, in MiB (VmHWM).
double peakMiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

} // namespace

class tst_PlatformReplies : public QObject {
    Q_OBJECT

private slots:
    void aRefusedBatchIsSetAsideWithAWarningAndTheNextGoesOut() {
        PlatformServer server({QStringLiteral("--mode"), QStringLiteral("reject"),
                               QStringLiteral("--mode-count"), QStringLiteral("1"),
                               QStringLiteral("--reject-message"), QStringLiteral("Unknown device E2E")});
        QVERIFY(server.start());
        CloudFixture f;
        editCloudSettings(*f.collector, [&](CloudSettings& s) { s.Cloud_Path = server.url(); });
        QVERIFY(f.addRows(50));
        f.ticks(5); // 0, 1, 2, 4, 6: the platform refuses the first batch
        const QString refused = f.cloud().uploadFileName();
        QCOMPARE(f.messages.shown.size(), size_t(1));
        QCOMPARE(f.messages.shown[0].kind, OperatorMessages::Kind::Warning);
        const QString warning = f.messages.shown[0].text;
        QVERIFY2(warning.contains(refused) && warning.contains(QStringLiteral("Unknown device E2E")),
                 qPrintable(warning));
        const QString rejected = f.cloud().rejectedFolder(f.clock.today());
        QVERIFY(rejected.endsWith(QStringLiteral("TevrinParse/Rejected/2026/12/13/")));
        QVERIFY(QFileInfo::exists(rejected + refused));
        QVERIFY(f.archived().isEmpty());
        // Stored as every reply, and the batch is done with.
        QCOMPARE(
            f.scalar(QStringLiteral("SELECT COUNT(*) FROM PostResults_Table WHERE FileSuccess = 'False'")),
            1);
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM Audit_Trail WHERE AuditID = 100")), 1);
        QCOMPARE(f.view.postInfo.size(), 1);
        QCOMPARE(f.rowCount(), 25);
        QVERIFY(f.cloud().lastError().contains(QStringLiteral("Unknown device E2E")));
        // The next batch waits like a repeated post.
        f.ticks(30);
        QCOMPARE(server.requests().size(), 1);
        QVERIFY(f.cloud().stages().holdUntil() - f.monotonic > 1s);

        QVERIFY(f.runUntilEmpty());
        QCOMPARE(server.requests().size(), 2);
        QCOMPARE(f.archived().size(), 1);
        QVERIFY(f.archived().at(0) != refused);
        QCOMPARE(f.messages.shown.size(), size_t(1));
        QVERIFY(f.cloud().lastError().isEmpty());
        QCOMPARE(f.cloud().lastAcceptedFile(), f.archived().at(0));
    }

    // One wrong setting makes the platform refuse every batch: each is set
    // aside (the pace of the refusals is the stage machine's, in
    // tst_uploadmachine); once the cause is fixed, putting them back
    // delivers every row exactly once, under the names the batches had.
    void refusedBatchesAreResentOnceTheCauseIsFixed() {
        PlatformServer server({QStringLiteral("--mode"), QStringLiteral("reject"),
                               QStringLiteral("--mode-count"), QStringLiteral("3"),
                               QStringLiteral("--reject-message"), QStringLiteral("Unknown device DEV01")});
        QVERIFY(server.start());
        CloudFixture f;
        editCloudSettings(*f.collector, [&](CloudSettings& s) { s.Cloud_Path = server.url(); });
        QVERIFY(f.addRows(75));
        QStringList refused;
        for (int i = 0; i < 400 && f.rowCount() > 0 && !QTest::currentTestFailed(); ++i) {
            const qsizetype before = server.requests().size();
            f.tickPastPause();
            if (server.requests().size() > before)
                refused << f.cloud().uploadFileName();
        }
        QCOMPARE(f.rowCount(), 0);
        QCOMPARE(refused.size(), 3);
        const QString rejected = f.cloud().rejectedFolder(f.clock.today());
        QCOMPARE(QDir(rejected).entryList(QDir::Files).size(), 3);

        // The cause is fixed (the server answers normally from here on).
        const QString said = f.collector->resendRejected();
        QCOMPARE(said, QStringLiteral("3 set-aside batches (75 rows) put back into the upload queue"));
        QCOMPARE(QDir(rejected).entryList(QDir::Files).size(), 0);
        QCOMPARE(f.rowCount(), 75);
        QCOMPARE(f.collector->resendRejected(),
                 QStringLiteral("0 set-aside batches (0 rows) put back into the upload queue"));
        QVERIFY(f.runUntilEmpty());

        const QList<QJsonObject> requests = server.requests();
        QCOMPARE(requests.size(), 6);
        QStringList resentNames;
        QList<QByteArray> delivered;
        for (const QJsonObject& r : requests.mid(3)) {
            QCOMPARE(r["mode"].toString(), QStringLiteral("normal"));
            resentNames << onlyPart(r)["filename"].toString();
            delivered += csvLines(PlatformServer::savedBytes(onlyPart(r)));
        }
        resentNames.sort();
        refused.sort();
        QCOMPARE(resentNames, refused);
        std::sort(delivered.begin(), delivered.end());
        QList<QByteArray> expected;
        for (int i = 0; i < 75; ++i)
            expected << CloudFixture::recordText(i);
        QCOMPARE(delivered, expected);
        QCOMPARE(f.archived().size(), 3);
        QVERIFY(f.cloud().lastError().isEmpty());
    }

    void aPageWithoutThePlatformsTagsIsAFailedPostAndRepeated() {
        PlatformServer server({QStringLiteral("--mode"), QStringLiteral("untagged"),
                               QStringLiteral("--mode-count"), QStringLiteral("1")});
        QVERIFY(server.start());
        CloudFixture f;
        editCloudSettings(*f.collector, [&](CloudSettings& s) { s.Cloud_Path = server.url(); });
        QVERIFY(f.addRows(25));
        f.ticks(4);
        QCOMPARE(f.cloud().stage(), 5);
        QCOMPARE(f.messages.shown.size(), size_t(1));
        QCOMPARE(f.messages.shown[0].kind, OperatorMessages::Kind::Error);
        QVERIFY2(f.messages.shown[0].text.startsWith(QStringLiteral(
                     "Error encountered during POST: The reply holds none of the platform's tags")),
                 qPrintable(f.messages.shown[0].text));
        QVERIFY(f.messages.shown[0].text.contains(QStringLiteral("Please log in")));
        QCOMPARE(f.rowCount(), 25);
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM PostResults_Table")), 0);
        QVERIFY(f.view.postInfo.isEmpty());
        QVERIFY(!f.view.labels.contains(QStringLiteral("lblLabel_LastUpload")));

        QVERIFY(f.runUntilEmpty());
        const QList<QJsonObject> requests = server.requests();
        QCOMPARE(requests.size(), 2);
        QCOMPARE(onlyPart(requests.at(1))["filename"], onlyPart(requests.at(0))["filename"]);
        QCOMPARE(onlyPart(requests.at(1))["sha256"], onlyPart(requests.at(0))["sha256"]);
        QCOMPARE(f.archived().size(), 1);
    }

    void fewerRowsProcessedThanSentIsAcceptedWithAWarning() {
        PlatformServer server({QStringLiteral("--rows-offset"), QStringLiteral("-2")});
        QVERIFY(server.start());
        CloudFixture f;
        editCloudSettings(*f.collector, [&](CloudSettings& s) { s.Cloud_Path = server.url(); });
        QVERIFY(f.addRows(25));
        QVERIFY(f.runUntilEmpty());
        QCOMPARE(f.messages.shown.size(), size_t(1));
        QCOMPARE(f.messages.shown[0].kind, OperatorMessages::Kind::Warning);
        QVERIFY2(f.messages.shown[0].text.startsWith(
                     QStringLiteral("The platform processed 23 of the 25 lines of the upload file %1")
                         .arg(f.cloud().uploadFileName())),
                 qPrintable(f.messages.shown[0].text));
        QCOMPARE(f.archived(), QStringList{f.cloud().uploadFileName()});
        QCOMPARE(server.requests().size(), 1);
    }

    void aTricklingReplyIsEndedByTheExchangeDeadline() {
        PlatformServer server({QStringLiteral("--mode"), QStringLiteral("trickle"),
                               QStringLiteral("--mode-count"), QStringLiteral("1"),
                               QStringLiteral("--trickle-interval"), QStringLiteral("0.2")});
        QVERIFY(server.start());
        CloudFixture f;
        editCloudSettings(*f.collector, [&](CloudSettings& s) { s.Cloud_Path = server.url(); });
        // Each byte comes well within the inactivity time-out; the exchange as a whole does not.
        f.cloud().setTransferTimeout(std::chrono::seconds(30));
        f.cloud().setExchangeDeadline(std::chrono::milliseconds(1500));
        QVERIFY(f.addRows(25));
        f.ticks(4);
        QCOMPARE(f.cloud().stage(), 5);
        QCOMPARE(f.messages.shown.size(), size_t(1));
        QVERIFY2(f.messages.shown[0].text.contains(QStringLiteral("No complete answer from")) &&
                     f.messages.shown[0].text.contains(QStringLiteral("within 1.5 s")),
                 qPrintable(f.messages.shown[0].text));
        QCOMPARE(f.rowCount(), 25);
        QVERIFY(f.runUntilEmpty());
        QCOMPARE(f.archived().size(), 1);
    }

    void aHugeReplyEndsThePostWithinTheLimit() {
        PlatformServer server({QStringLiteral("--mode"), QStringLiteral("huge"),
                               QStringLiteral("--mode-count"), QStringLiteral("1"),
                               QStringLiteral("--huge-bytes"), QString::number(300LL * 1024 * 1024)});
        QVERIFY(server.start());
        CloudFixture f;
        editCloudSettings(*f.collector, [&](CloudSettings& s) { s.Cloud_Path = server.url(); });
        QVERIFY(f.addRows(25));
        const double before = peakMiB();
        f.ticks(4);
        QCOMPARE(f.cloud().stage(), 5);
        QCOMPARE(f.messages.shown.size(), size_t(1));
        QVERIFY2(f.messages.shown[0].text.contains(QStringLiteral("larger than the 1048576 bytes accepted")),
                 qPrintable(f.messages.shown[0].text));
        QVERIFY(f.messages.shown[0].text.size() < 300);
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM PostResults_Table")), 0);
        QVERIFY(f.view.postInfo.isEmpty());
        QCOMPARE(f.rowCount(), 25);
        // How much of the reply crossed the wire before the hang-up depends on
        // how quickly this process got the processor back, so only the figure
        // is printed; what must hold is that none of it was kept.
        QTRY_VERIFY_WITH_TIMEOUT(!server.requests().isEmpty(), 60000);
        const qint64 sent = qint64(server.requests().at(0)["bytes_sent"].toDouble());
        const double after = peakMiB();
        qInfo(
            "huge reply: %lld bytes sent before the collector hung up; peak memory %.0f MiB before, %.0f MiB "
            "after",
            static_cast<long long>(sent), before, after);
#if !defined(__SANITIZE_ADDRESS__)
        // (AddressSanitizer holds freed memory back, so its figure says nothing.)
        QVERIFY2(after - before < 32.0,
                 qPrintable(QStringLiteral("peak memory grew by %1 MiB").arg(after - before)));
#endif
        QVERIFY(f.runUntilEmpty());
        QCOMPARE(f.archived().size(), 1);
    }

    void aStopAbandonsThePostAndTheNextStartPostsTheSameFile() {
        PlatformServer server({QStringLiteral("--delay"), QStringLiteral("1.5"),
                               QStringLiteral("--fail-first"), QStringLiteral("0")});
        QVERIFY(server.start());
        CloudFixture f;
        editCloudSettings(*f.collector, [&](CloudSettings& s) { s.Cloud_Path = server.url(); });
        QVERIFY(f.addRows(25));
        f.ticks(3);
        f.monotonic += std::chrono::milliseconds(100);
        f.cloud().tick(); // stage 4: the post starts
        QVERIFY(f.cloud().postInProgress());
        // The platform has the request and has not answered yet.
        QByteArray serverLog;
        QTRY_VERIFY_WITH_TIMEOUT(
            (serverLog += server.m_proc.readAllStandardError()).contains("headers of POST"), 10000);
        const QString name = f.cloud().uploadFileName();
        f.cloud().abandonPostForStop();
        QVERIFY(!f.cloud().postInProgress());
        QVERIFY(!f.cloud().busy());
        QCOMPARE(f.cloud().stage(), 4);
        QCOMPARE(f.cloud().postAttempts(), 0);
        QVERIFY(f.messages.shown.empty());
        QCOMPARE(f.rowCount(), 25);

        QSignalSpy finished(&f.cloud(), &CloudUploader::postFinished);
        f.tick(); // the same file again
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.at(0).at(0).toBool(), true);
        QCOMPARE(f.rowCount(), 0); // deleted by the time postFinished is announced
        QCOMPARE(f.archived(), QStringList{name});
        QTRY_VERIFY_WITH_TIMEOUT(server.requests().size() == 2, 10000);
        for (const QJsonObject& r : server.requests())
            QCOMPARE(onlyPart(r)["filename"].toString(), name);
    }
};

QTEST_GUILESS_MAIN(tst_PlatformReplies)
#include "tst_platformreplies.moc"
