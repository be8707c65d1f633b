// The upload stage machine, driven tick by tick against the platform test server.

#include "cloudfixture.h"

#include <QRegularExpression>

class tst_UploadStages : public QObject {
    Q_OBJECT

    // One tick; a tick that starts a post waits for the exchange to end.
    static void tick(CloudFixture& f) {
        f.cloud().Timer_TevrinCoudTimer();
        QTRY_VERIFY_WITH_TIMEOUT(!f.cloud().CloudBusy, 15000);
    }
    static void ticks(CloudFixture& f, int n) {
        for (int i = 0; i < n && !QTest::currentTestFailed(); ++i)
            tick(f);
    }
    static QStringList shown(const CloudFixture& f, const QString& label) {
        QStringList out;
        for (const auto& [name, text] : f.view.labelHistory)
            if (name == label)
                out << text;
        return out;
    }
    static QList<QByteArray> postedLines(const QJsonObject& request) {
        const QJsonArray parts = request.value(QStringLiteral("parts")).toArray();
        return parts.isEmpty() ? QList<QByteArray>()
                               : csvLines(PlatformServer::savedBytes(parts.at(0).toObject()));
    }
    static QList<QByteArray> expectedLines(int from, int to) {
        QList<QByteArray> out;
        for (int i = from; i < to; ++i)
            out << CloudFixture::recordText(i);
        return out;
    }

private slots:
    void emptyDeviceIdHoldsStageZeroAndNeverCounts() {
        CloudFixture f;
        f.collector->Cloud.Cloud_DeviceID.clear();
        QVERIFY(f.addRows(30));
        ticks(f, 5);
        QCOMPARE(f.cloud().CloudStage, 0);
        QCOMPARE(f.view.labels.value(QStringLiteral("lblLabel_StageText")),
                 QStringLiteral("Checking Device ID"));
        QCOMPARE(f.view.labels.value(QStringLiteral("lblLabel_CloudStage")), QStringLiteral("0"));
        QVERIFY(!f.view.labels.contains(QStringLiteral("lblLabel_CloudUp")));
    }

    void fewerRowsThanTheIntervalHoldStageOne() {
        CloudFixture f;
        QVERIFY(f.addRows(24));
        ticks(f, 4);
        QCOMPARE(f.cloud().CloudStage, 1);
        QCOMPARE(f.view.labels.value(QStringLiteral("lblLabel_StageText")),
                 QStringLiteral("Checking Deployment Count"));
        QCOMPARE(f.view.labels.value(QStringLiteral("lblLabel_CloudUp")), QStringLiteral("24"));
        QCOMPARE(f.view.labels.value(QStringLiteral("lblLabel_Interval")), QStringLiteral("25"));
        QVERIFY(f.addRows(1, 24));
        tick(f);
        QCOMPARE(f.cloud().CloudStage, 2);
        QCOMPARE(f.view.labels.value(QStringLiteral("lblLabel_CloudUp")), QStringLiteral("25"));
    }

    void oneCyclePostsTheOldestRowsAndArchivesTheFile() {
        PlatformServer server;
        QVERIFY(server.start());
        CloudFixture f;
        f.collector->Cloud.Cloud_Path = server.url();
        // Stored newest first: the batch follows the capture time, not the row order.
        for (int i = 29; i >= 0; --i)
            QVERIFY(f.addRow(CloudFixture::recordText(i),
                             QDateTime(QDate(2026, 12, 13), QTime(9, 0, 0).addSecs(i))));

        ticks(f, 6);
        QCOMPARE(shown(f, QStringLiteral("lblLabel_CloudStage")),
                 (QStringList{"0", "1", "2", "4", "6", "8"}));
        QCOMPARE(f.cloud().CloudStage, 0);
        const QList<QJsonObject> requests = server.requests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(postedLines(requests.at(0)), expectedLines(0, 25));
        QCOMPARE(f.rowCount(), 5);
        QCOMPARE(f.remainingTexts(),
                 (QStringList{"REC00025", "REC00026", "REC00027", "REC00028", "REC00029"}));
        QCOMPARE(f.archived(), QStringList{f.cloud().UploadFileName});
        QVERIFY(!QFileInfo::exists(f.cloud().workingFilePath()));
        QVERIFY(!QFileInfo::exists(f.folder() + f.cloud().UploadFileName));
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM PostResults_Table")), 1);
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM Audit_Trail WHERE AuditID = 100")), 1);
        QCOMPARE(f.view.postInfo.size(), 1);
        QVERIFY(f.view.labels.contains(QStringLiteral("lblLabel_LastUpload")));
        QVERIFY(f.messages.shown.empty());
        // The pending-count label keeps its last non-zero value once the table is empty of a batch.
        QCOMPARE(f.view.labels.value(QStringLiteral("lblLabel_CloudUp")), QStringLiteral("30"));
    }

    void failedPostsCountAttemptsAndRepostTheSameFile() {
        PlatformServer server({QStringLiteral("--fail-first"), QStringLiteral("2")});
        QVERIFY(server.start());
        CloudFixture f;
        f.collector->Cloud.Cloud_Path = server.url();
        QVERIFY(f.addRows(25));
        ticks(f, 3); // 0, 1, 2
        QCOMPARE(f.cloud().CloudStage, 4);
        tick(f);
        QCOMPARE(f.cloud().CloudStage, 5);
        QCOMPARE(f.messages.shown.size(), size_t(1));
        QCOMPARE(f.messages.shown[0].kind, OperatorMessages::Kind::Error);
        QVERIFY2(f.messages.shown[0].text.startsWith(QStringLiteral("Error encountered during POST: ")),
                 qPrintable(f.messages.shown[0].text));
        QVERIFY(f.messages.shown[0].text.contains(QStringLiteral("500")));
        const QString name = f.cloud().UploadFileName;
        QVERIFY(QFileInfo::exists(f.folder() + name));
        QVERIFY(f.archived().isEmpty());
        QCOMPARE(f.rowCount(), 25);

        ticks(f, 2); // 5 -> 4, then the second attempt fails
        QCOMPARE(f.cloud().PostAttempts, 1);
        QCOMPARE(f.cloud().CloudStage, 5);
        ticks(f, 2); // 5 -> 4, then the third attempt succeeds
        QCOMPARE(f.cloud().PostAttempts, 2);
        QCOMPARE(f.cloud().CloudStage, 6);
        tick(f); // stage 6 shows the final count, then resets it
        QCOMPARE(f.view.labels.value(QStringLiteral("lblLabel_PostAttempt")), QStringLiteral("2"));
        QCOMPARE(f.cloud().PostAttempts, 0);
        tick(f);
        QCOMPARE(f.view.labels.value(QStringLiteral("lblLabel_PostAttempt")), QStringLiteral("0"));
        QCOMPARE(f.cloud().CloudStage, 0);

        const QList<QJsonObject> requests = server.requests();
        QCOMPARE(requests.size(), 3);
        const QString sha = requests.at(2)["parts"].toArray().at(0)["sha256"].toString();
        for (const QJsonObject& r : requests) {
            QCOMPARE(PlatformServer::header(r, QStringLiteral("Content-Type")).isEmpty(), false);
            QVERIFY(QString::fromUtf8(QJsonDocument(r).toJson()).contains(name));
        }
        QCOMPARE(requests.at(2)["parts"].toArray().at(0)["filename"].toString(), name);
        QVERIFY(!sha.isEmpty());
        QCOMPARE(postedLines(requests.at(2)), expectedLines(0, 25));
        QCOMPARE(f.messages.shown.size(), size_t(2));
        QCOMPARE(f.archived(), QStringList{name});
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM PostResults_Table")), 1);
        QCOMPARE(f.rowCount(), 0);
    }

    void aTimerStoppedInStageFourResumesWithThePost() {
        PlatformServer server;
        QVERIFY(server.start());
        CloudFixture f;
        f.collector->Cloud.Cloud_Path = server.url();
        QVERIFY(f.addRows(25));
        ticks(f, 3);
        QCOMPARE(f.cloud().CloudStage, 4);
        QFile working(f.cloud().workingFilePath());
        QVERIFY(working.open(QIODevice::ReadOnly));
        const QByteArray built = working.readAll();
        working.close();

        // The platform is switched off and on again: nothing is reset.
        f.collector->Timer_TevrinCoud.start();
        f.collector->Timer_TevrinCoud.stop();
        QVERIFY(f.addRows(25, 100));
        f.collector->Timer_TevrinCoud.start();
        QTRY_VERIFY_WITH_TIMEOUT(server.requests().size() == 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(f.rowCount(), 25, 10000);
        f.collector->Timer_TevrinCoud.stop();
        QTRY_VERIFY(!f.cloud().CloudBusy);
        QCOMPARE(PlatformServer::savedBytes(server.requests().at(0)["parts"].toArray().at(0).toObject()),
                 built);
        QCOMPARE(f.remainingTexts().first(), QStringLiteral("REC00100"));
    }

    void aFileBuildFailureStaysInStageTwelve() {
        CloudFixture f;
        QVERIFY(f.addRows(25));
        // A folder where the working file belongs cannot be replaced by a file.
        QVERIFY(QDir().mkpath(f.cloud().workingFilePath() + QStringLiteral("/blocked")));
        ticks(f, 3);
        QCOMPARE(f.cloud().CloudStage, 12);
        ticks(f, 5);
        QCOMPARE(f.cloud().CloudStage, 12);
        QCOMPARE(f.view.labels.value(QStringLiteral("lblLabel_CloudStage")), QStringLiteral("12"));
        QCOMPARE(f.view.labels.value(QStringLiteral("lblLabel_StageText")),
                 QStringLiteral("Create Upload File"));
        QVERIFY(f.messages.shown.empty());
        QCOMPARE(f.rowCount(), 25);
    }

    void aCountFailureIsReportedAndLeavesTheMachineFree() {
        CloudFixture f;
        QVERIFY(f.addRows(25));
        tick(f);
        QCOMPARE(f.cloud().CloudStage, 1);
        QSqlQuery q(f.collector->db().handle());
        QVERIFY(q.exec(QStringLiteral("ALTER TABLE CloudData_Table RENAME TO CloudData_Away")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("CountPendingRecords")));
        tick(f);
        QCOMPARE(f.cloud().CloudStage, 1);
        QVERIFY(!f.cloud().CloudBusy);
        QVERIFY(q.exec(QStringLiteral("ALTER TABLE CloudData_Away RENAME TO CloudData_Table")));
        tick(f);
        QCOMPARE(f.cloud().CloudStage, 2);
    }

    void anIntervalBelowOneCountsAsOne() {
        PlatformServer server;
        QVERIFY(server.start());
        CloudFixture f;
        f.collector->Cloud.Cloud_Path = server.url();
        f.collector->Cloud.Post_Interval = 0;
        ticks(f, 4);
        QCOMPARE(f.cloud().CloudStage, 1);
        QVERIFY(!QFileInfo::exists(f.cloud().workingFilePath()));
        QVERIFY(f.addRows(3));
        ticks(f, 5); // 1, 2, 4, 6, 8
        QCOMPARE(f.cloud().CloudStage, 0);
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(postedLines(server.requests().at(0)), expectedLines(0, 1));
        QCOMPARE(f.rowCount(), 2);
        QCOMPARE(f.view.labels.value(QStringLiteral("lblLabel_Interval")), QStringLiteral("1"));
    }

    void aPostWithoutAnyFileBuildsTheBatchAgain() {
        PlatformServer server;
        QVERIFY(server.start());
        CloudFixture f;
        f.collector->Cloud.Cloud_Path = server.url();
        QVERIFY(f.addRows(25));
        ticks(f, 3);
        QCOMPARE(f.cloud().CloudStage, 4);
        QVERIFY(QFile::remove(f.cloud().workingFilePath()));
        tick(f);
        QCOMPARE(f.cloud().CloudStage, 0);
        QVERIFY(server.requests().isEmpty());
        ticks(f, 6); // 0, 1, 2, 4, 6, 8
        QCOMPARE(f.cloud().CloudStage, 0);
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(postedLines(server.requests().at(0)), expectedLines(0, 25));
        QCOMPARE(f.rowCount(), 0);
        QVERIFY(f.messages.shown.empty());
    }

    void aLeftoverWorkingFileIsReplacedNotAppendedTo() {
        PlatformServer server;
        QVERIFY(server.start());
        CloudFixture f;
        f.collector->Cloud.Cloud_Path = server.url();
        QFile stale(f.cloud().workingFilePath());
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write("REC00000\r\nREC00001\r\n");
        stale.close();
        QVERIFY(f.addRows(25));
        ticks(f, 6);
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(postedLines(server.requests().at(0)), expectedLines(0, 25));
    }

    void marksLeftByAnInterruptedBatchNeverDeleteUnpostedRows() {
        PlatformServer server;
        QVERIFY(server.start());
        CloudFixture f;
        f.collector->Cloud.Cloud_Path = server.url();
        // The program stopped after marking a batch of 25; it now runs with 10.
        for (int i = 0; i < 30; ++i)
            QVERIFY(f.addRow(CloudFixture::recordText(i),
                             QDateTime(QDate(2026, 12, 13), QTime(9, 0, 0).addSecs(i)), i < 25));
        f.collector->Cloud.Post_Interval = 10;
        ticks(f, 6);
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(postedLines(server.requests().at(0)), expectedLines(0, 10));
        QCOMPARE(f.rowCount(), 20);
        QCOMPARE(f.remainingTexts().first(), QStringLiteral("REC00010"));
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM CloudData_Table WHERE Upload_Phase1 <> 0")),
                 0);
    }

    void anUnsafeDeviceIdNeverNamesAFileAndLosesNothing() {
        PlatformServer server;
        QVERIFY(server.start());
        CloudFixture f;
        f.collector->Cloud.Cloud_Path = server.url();
        f.collector->Cloud.Cloud_DeviceID = QStringLiteral("../../evil");
        QVERIFY(f.addRows(25));
        ticks(f, 4);
        QCOMPARE(f.cloud().CloudStage, 5);
        QCOMPARE(f.messages.shown.size(), size_t(1));
        QVERIFY(f.messages.shown[0].text.startsWith(QStringLiteral("Error encountered during POST: ")));
        QVERIFY(f.messages.shown[0].text.contains(QStringLiteral("Device ID")));
        QVERIFY(QFileInfo::exists(f.cloud().workingFilePath()));
        QVERIFY(server.requests().isEmpty());
        QDir parent(f.folder() + QStringLiteral(".."));
        QVERIFY(parent.entryList({QStringLiteral("Tevrin_*")}).isEmpty());

        f.collector->Cloud.Cloud_DeviceID = QStringLiteral("DEV01");
        ticks(f, 4); // 5, 4, 6, 8
        QCOMPARE(f.cloud().CloudStage, 0);
        QCOMPARE(server.requests().size(), 1);
        QVERIFY(f.cloud().UploadFileName.startsWith(QStringLiteral("Tevrin_DEV01_")));
        QCOMPARE(postedLines(server.requests().at(0)), expectedLines(0, 25));
        QCOMPARE(f.rowCount(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_UploadStages)
#include "tst_uploadstages.moc"
