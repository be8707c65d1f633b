// The upload stage machine, driven tick by tick against the platform test server.

#include "cloudfixture.h"
#include "support/settingsedits.h"

#include <QRegularExpression>

// Each slot builds its own CloudFixture and often points it at a local PlatformServer. It seeds
// rows, drives the upload machine one tick at a time, then checks the stage number, the label
// texts, the requests the server saw, the rows left in the database and the files in the working
// and archive folders.
class tst_UploadStages : public QObject {
    Q_OBJECT

    static void tick(CloudFixture& f) { f.tick(); }
    static void ticks(CloudFixture& f, int n) { f.ticks(n); }
    // Collects, in order, every text a label was given, taken from the view's label history. A
    // test can then check the whole stage sequence of a cycle, even though the labels map keeps
    // only the last value.
    static QStringList shown(const CloudFixture& f, const QString& label) {
        QStringList out;
        for (const auto& [name, text] : f.view.labelHistory)
            if (name == label)
                out << text;
        return out;
    }
    // Returns the CSV lines of the first part the server saved for a request. A request with no
    // parts gives an empty list, so a comparison against expected lines fails plainly instead of
    // indexing past the end.
    static QList<QByteArray> postedLines(const QJsonObject& request) {
        const QJsonArray parts = request.value(QStringLiteral("parts")).toArray();
        return parts.isEmpty() ? QList<QByteArray>()
                               : csvLines(PlatformServer::savedBytes(parts.at(0).toObject()));
    }
    // Reads the file name of the first part. The request must carry at least one part.
    static QString onlyName(const QJsonObject& request) {
        return request["parts"].toArray().at(0)["filename"].toString();
    }
    // Half-open range: expectedLines(0, 25) gives recordText(0) to recordText(24). That is 25
    // lines, one full batch at the interval of 25 used by default here.
    static QList<QByteArray> expectedLines(int from, int to) {
        QList<QByteArray> out;
        for (int i = from; i < to; ++i)
            out << CloudFixture::recordText(i);
        return out;
    }

private slots:
    // With the device ID cleared, five ticks never leave stage 0. The pending-count label is never
    // written, so no rows are counted while the ID is missing, even though 30 rows are queued.
    void emptyDeviceIdHoldsStageZeroAndNeverCounts() {
        CloudFixture f;
        editCloudSettings(*f.collector, [&](CloudSettings& s) { s.Cloud_DeviceID.clear(); });
        QVERIFY(f.addRows(30));
        ticks(f, 5);
        QCOMPARE(f.cloud().stage(), 0);
        QCOMPARE(f.view.labels.value(QStringLiteral("lblLabel_StageText")),
                 QStringLiteral("Checking Device ID"));
        QCOMPARE(f.view.labels.value(QStringLiteral("lblLabel_CloudStage")), QStringLiteral("0"));
        QVERIFY(!f.view.labels.contains(QStringLiteral("lblLabel_CloudUp")));
    }

    // The interval shown is 25. With 24 rows the count check holds stage 1 and shows 24 pending.
    // Adding one row brings the count to the interval, and the next tick moves on to stage 2.
    void fewerRowsThanTheIntervalHoldStageOne() {
        CloudFixture f;
        QVERIFY(f.addRows(24));
        ticks(f, 4);
        QCOMPARE(f.cloud().stage(), 1);
        QCOMPARE(f.view.labels.value(QStringLiteral("lblLabel_StageText")),
                 QStringLiteral("Checking Deployment Count"));
        QCOMPARE(f.view.labels.value(QStringLiteral("lblLabel_CloudUp")), QStringLiteral("24"));
        QCOMPARE(f.view.labels.value(QStringLiteral("lblLabel_Interval")), QStringLiteral("25"));
        // addRows(count, first) numbers the new rows from first, so this adds only REC00024.
        QVERIFY(f.addRows(1, 24));
        tick(f);
        QCOMPARE(f.cloud().stage(), 2);
        QCOMPARE(f.view.labels.value(QStringLiteral("lblLabel_CloudUp")), QStringLiteral("25"));
    }

    // 30 rows at interval 25 make one full batch, with 5 rows left over for a later cycle.
    void oneCyclePostsTheOldestRowsAndArchivesTheFile() {
        PlatformServer server;
        QVERIFY(server.start());
        CloudFixture f;
        editCloudSettings(*f.collector, [&](CloudSettings& s) { s.Cloud_Path = server.url(); });
        // The clock was stepped back while they came: the batch follows the
        // order of arrival, not the capture time.
        for (int i = 0; i < 30; ++i)
            QVERIFY(f.addRow(CloudFixture::recordText(i),
                             QDateTime(QDate(2026, 12, 13), QTime(9, 0, 0).addSecs(-i))));

        // Six ticks walk stages 0, 1, 2, 4, 6, 8 and come back to 0. Stages 3 and 7 never appear
        // in a clean cycle.
        ticks(f, 6);
        QCOMPARE(shown(f, QStringLiteral("lblLabel_CloudStage")),
                 (QStringList{"0", "1", "2", "4", "6", "8"}));
        QCOMPARE(f.cloud().stage(), 0);
        const QList<QJsonObject> requests = server.requests();
        QCOMPARE(requests.size(), 1);
        // Row i was captured i seconds earlier than row 0, yet REC00000 to REC00024 go out in that
        // order. This shows the batch follows arrival, not capture time.
        QCOMPARE(postedLines(requests.at(0)), expectedLines(0, 25));
        QCOMPARE(f.rowCount(), 5);
        QCOMPARE(f.remainingTexts(),
                 (QStringList{"REC00025", "REC00026", "REC00027", "REC00028", "REC00029"}));
        // After a successful post the upload file is moved to the archive. Neither the working
        // file nor the named upload file stays in the folder.
        QCOMPARE(f.archived(), QStringList{f.cloud().uploadFileName()});
        QVERIFY(!QFileInfo::exists(f.cloud().workingFilePath()));
        QVERIFY(!QFileInfo::exists(f.folder() + f.cloud().uploadFileName()));
        // A successful post leaves one PostResults_Table row and one Audit_Trail row with AuditID
        // 100.
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM PostResults_Table")), 1);
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM Audit_Trail WHERE AuditID = 100")), 1);
        QCOMPARE(f.view.postInfo.size(), 1);
        QVERIFY(f.view.labels.contains(QStringLiteral("lblLabel_LastUpload")));
        QVERIFY(f.messages.shown.empty());
        // The pending-count label keeps its last non-zero value once the table is empty of a batch.
        QCOMPARE(f.view.labels.value(QStringLiteral("lblLabel_CloudUp")), QStringLiteral("30"));
    }

    // The server answers the first two posts with an error, so the third attempt is the first to
    // succeed.
    void failedPostsCountAttemptsAndRepostTheSameFile() {
        PlatformServer server({QStringLiteral("--fail-first"), QStringLiteral("2")});
        QVERIFY(server.start());
        CloudFixture f;
        editCloudSettings(*f.collector, [&](CloudSettings& s) { s.Cloud_Path = server.url(); });
        QVERIFY(f.addRows(25));
        ticks(f, 3); // 0, 1, 2
        // Three ticks reach stage 4 without posting. The fourth tick sends the post, it fails, and
        // the machine moves to stage 5.
        QCOMPARE(f.cloud().stage(), 4);
        tick(f);
        QCOMPARE(f.cloud().stage(), 5);
        QCOMPARE(f.messages.shown.size(), size_t(1));
        QCOMPARE(f.messages.shown[0].kind, OperatorMessages::Kind::Error);
        QVERIFY2(f.messages.shown[0].text.startsWith(QStringLiteral("Error encountered during POST: ")),
                 qPrintable(f.messages.shown[0].text));
        QVERIFY(f.messages.shown[0].text.contains(QStringLiteral("500")));
        QVERIFY(f.cloud().lastError().contains(QStringLiteral("500")));
        // A failed post keeps the named upload file in the folder, archives nothing and deletes no
        // rows, so the retry can send the same bytes.
        const QString name = f.cloud().uploadFileName();
        QVERIFY(QFileInfo::exists(f.folder() + name));
        QVERIFY(f.archived().isEmpty());
        QCOMPARE(f.rowCount(), 25);

        // Stage 5 waits for the retry pause: a few seconds, doubling.
        ticks(f, 10);
        // Ten more ticks do not outlast the retry pause, so still only one request has reached the
        // server.
        QCOMPARE(f.cloud().stage(), 5);
        QCOMPARE(server.requests().size(), 1);
        f.tickPastPause(); // 5 -> 4
        tick(f);           // the second attempt fails
        // After the second attempt the counter reads 1, and after the third it reads 2. It counts
        // reposts, not the first post.
        QCOMPARE(f.cloud().postAttempts(), 1);
        QCOMPARE(f.cloud().stage(), 5);
        // Each failed post is one message to the operator.
        QCOMPARE(f.messages.shown.size(), size_t(2));
        QCOMPARE(f.rowCount(), 25);
        f.tickPastPause();
        tick(f); // the third attempt succeeds
        QCOMPARE(f.cloud().postAttempts(), 2);
        QCOMPARE(f.cloud().stage(), 6);
        QVERIFY(f.cloud().lastError().isEmpty());
        tick(f); // stage 6 shows the final count, then resets it
        QCOMPARE(f.view.labels.value(QStringLiteral("lblLabel_PostAttempt")), QStringLiteral("2"));
        QCOMPARE(f.cloud().postAttempts(), 0);
        // One tick after stage 6, the label shows the counter reset to 0 and the machine is back
        // at stage 0.
        tick(f);
        QCOMPARE(f.view.labels.value(QStringLiteral("lblLabel_PostAttempt")), QStringLiteral("0"));
        QCOMPARE(f.cloud().stage(), 0);

        const QList<QJsonObject> requests = server.requests();
        QCOMPARE(requests.size(), 3);
        const QString sha = requests.at(2)["parts"].toArray().at(0)["sha256"].toString();
        // Every request, failed or not, carried a Content-Type header and the same file name. This
        // shows each retry reposted the file built for the batch.
        for (const QJsonObject& r : requests) {
            QCOMPARE(PlatformServer::header(r, QStringLiteral("Content-Type")).isEmpty(), false);
            QVERIFY(QString::fromUtf8(QJsonDocument(r).toJson()).contains(name));
        }
        QCOMPARE(requests.at(2)["parts"].toArray().at(0)["filename"].toString(), name);
        QVERIFY(!sha.isEmpty());
        // Only the third request was saved by the server, and it holds rows 0 to 24.
        QCOMPARE(postedLines(requests.at(2)), expectedLines(0, 25));
        // A successful retry adds no message for the operator, so the count stays at the two
        // failures.
        QCOMPARE(f.messages.shown.size(), size_t(2));
        QCOMPARE(f.archived(), QStringList{name});
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM PostResults_Table")), 1);
        QCOMPARE(f.rowCount(), 0);
    }

    // Here the machine runs on its own timer, not on manual ticks, so the checks wait with QTRY
    // for up to ten seconds.
    void aTimerStoppedInStageFourResumesWithThePost() {
        PlatformServer server;
        QVERIFY(server.start());
        CloudFixture f;
        editCloudSettings(*f.collector, [&](CloudSettings& s) { s.Cloud_Path = server.url(); });
        QVERIFY(f.addRows(25));
        ticks(f, 3);
        QCOMPARE(f.cloud().stage(), 4);
        QFile working(f.cloud().workingFilePath());
        QVERIFY(working.open(QIODevice::ReadOnly));
        const QByteArray built = working.readAll();
        working.close();

        // The platform is switched off and on again: nothing is reset.
        f.collector->cloud().setTicking(true);
        f.collector->cloud().setTicking(false);
        // Twenty-four rows from REC00100 arrive while the timer is stopped in stage 4, after the
        // working file was already built.
        QVERIFY(f.addRows(24, 100));
        f.collector->cloud().setTicking(true);
        QTRY_VERIFY_WITH_TIMEOUT(server.requests().size() == 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(f.rowCount(), 24, 10000);
        f.collector->cloud().setTicking(false);
        // Waits until the machine has finished its step before reading the saved request and the
        // remaining rows.
        QTRY_VERIFY(!f.cloud().busy());
        // The posted bytes equal the file read before the stop, so resuming sends the built file
        // and does not add the later rows to it.
        QCOMPARE(PlatformServer::savedBytes(server.requests().at(0)["parts"].toArray().at(0).toObject()),
                 built);
        QCOMPARE(f.remainingTexts().first(), QStringLiteral("REC00100"));
    }

    // A directory with a child at the working file path makes building the file fail. QTest also
    // fails the slot if the expected CreateUploadFile warning is never logged.
    void aFileBuildFailureWaitsInStageTwelveAndIsTriedAgain() {
        PlatformServer server;
        QVERIFY(server.start());
        CloudFixture f;
        editCloudSettings(*f.collector, [&](CloudSettings& s) { s.Cloud_Path = server.url(); });
        QVERIFY(f.addRows(25));
        // A folder where the working file belongs cannot be replaced by a file.
        const QString blocker = f.cloud().workingFilePath() + QStringLiteral("/blocked");
        QVERIFY(QDir().mkpath(blocker));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("CreateUploadFile")));
        ticks(f, 3);
        QCOMPARE(f.cloud().stage(), 12);
        // Fifty ticks stay in stage 12, because the retry pause has not passed.
        ticks(f, 50);
        QCOMPARE(f.cloud().stage(), 12);
        QCOMPARE(f.view.labels.value(QStringLiteral("lblLabel_CloudStage")), QStringLiteral("12"));
        QCOMPARE(f.view.labels.value(QStringLiteral("lblLabel_StageText")),
                 QStringLiteral("Create Upload File"));
        // The failure reaches the operator once, as a warning whose text begins with the
        // build-failure wording.
        QCOMPARE(f.messages.shown.size(), size_t(1));
        QCOMPARE(f.messages.shown[0].kind, OperatorMessages::Kind::Warning);
        QVERIFY2(f.messages.shown[0].text.startsWith(QStringLiteral("The upload file could not be built: ")),
                 qPrintable(f.messages.shown[0].text));
        QVERIFY(!f.cloud().lastError().isEmpty());

        // Still blocked after the pause: tried again, no second warning.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("CreateUploadFile")));
        // After the pause the machine returns to stage 2 and tries the build again. The build
        // fails again and lands in stage 12, but no second warning is shown.
        f.tickPastPause();
        QCOMPARE(f.cloud().stage(), 2);
        tick(f);
        QCOMPARE(f.cloud().stage(), 12);
        QCOMPARE(f.messages.shown.size(), size_t(1));

        // Unblocked: the same batch goes out.
        const QString name = f.cloud().uploadFileName();
        QVERIFY(QDir(f.cloud().workingFilePath()).removeRecursively());
        QVERIFY(f.runUntilEmpty());
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(server.requests().at(0)["parts"].toArray().at(0)["filename"].toString(), name);
        QCOMPARE(postedLines(server.requests().at(0)), expectedLines(0, 25));
        QCOMPARE(f.messages.shown.size(), size_t(1));
    }

    // Renaming CloudData_Table makes the pending count fail and log a CountPendingRecords warning.
    // The machine stays in stage 1, not busy, so the next tick can count again once the table is
    // back.
    void aCountFailureIsReportedAndLeavesTheMachineFree() {
        CloudFixture f;
        QVERIFY(f.addRows(25));
        tick(f);
        QCOMPARE(f.cloud().stage(), 1);
        QSqlQuery q(f.collector->db().handle());
        QVERIFY(q.exec(QStringLiteral("ALTER TABLE CloudData_Table RENAME TO CloudData_Away")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("CountPendingRecords")));
        tick(f);
        QCOMPARE(f.cloud().stage(), 1);
        QVERIFY(!f.cloud().busy());
        QVERIFY(q.exec(QStringLiteral("ALTER TABLE CloudData_Away RENAME TO CloudData_Table")));
        tick(f);
        QCOMPARE(f.cloud().stage(), 2);
    }

    // A Post_Interval of 0 is treated as 1. With no rows, four ticks stay in stage 1 and no
    // working file is made.
    void anIntervalBelowOneCountsAsOne() {
        PlatformServer server;
        QVERIFY(server.start());
        CloudFixture f;
        editCloudSettings(*f.collector, [&](CloudSettings& s) {
            s.Cloud_Path = server.url();
            s.Post_Interval = 0;
        });
        ticks(f, 4);
        QCOMPARE(f.cloud().stage(), 1);
        QVERIFY(!QFileInfo::exists(f.cloud().workingFilePath()));
        QVERIFY(f.addRows(3));
        // 1, 2, 4; then a backlog of full batches of one row: one post a tick.
        ticks(f, 5);
        QCOMPARE(server.requests().size(), 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(postedLines(server.requests().at(i)), expectedLines(i, i + 1));
        ticks(f, 2); // 6, 8
        QCOMPARE(f.cloud().stage(), 0);
        QCOMPARE(f.rowCount(), 0);
        // The interval label shows the value actually used, 1, not the 0 that was configured.
        QCOMPARE(f.view.labels.value(QStringLiteral("lblLabel_Interval")), QStringLiteral("1"));
    }

    // Deleting the working file at stage 4 sends the machine back to stage 2 without posting. The
    // batch is rebuilt from the same rows under the same name, and the operator sees no message.
    void aPostWithoutAnyFileBuildsTheBatchAgain() {
        PlatformServer server;
        QVERIFY(server.start());
        CloudFixture f;
        editCloudSettings(*f.collector, [&](CloudSettings& s) { s.Cloud_Path = server.url(); });
        QVERIFY(f.addRows(25));
        ticks(f, 3);
        QCOMPARE(f.cloud().stage(), 4);
        const QString name = f.cloud().uploadFileName();
        QVERIFY(QFile::remove(f.cloud().workingFilePath()));
        tick(f);
        QCOMPARE(f.cloud().stage(), 2);
        QVERIFY(server.requests().isEmpty());
        ticks(f, 4); // 2, 4, 6, 8: the same batch under the same name
        QCOMPARE(f.cloud().stage(), 0);
        QCOMPARE(f.cloud().uploadFileName(), name);
        QCOMPARE(server.requests().at(0)["parts"].toArray().at(0)["filename"].toString(), name);
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(postedLines(server.requests().at(0)), expectedLines(0, 25));
        QCOMPARE(f.rowCount(), 0);
        QVERIFY(f.messages.shown.empty());
    }

    // A stale working file already holds two record lines. The posted batch is still exactly rows
    // 0 to 24, so building starts from an empty file and never appends.
    void aLeftoverWorkingFileIsReplacedNotAppendedTo() {
        PlatformServer server;
        QVERIFY(server.start());
        CloudFixture f;
        editCloudSettings(*f.collector, [&](CloudSettings& s) { s.Cloud_Path = server.url(); });
        QFile stale(f.cloud().workingFilePath());
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write("REC00000\r\nREC00001\r\n");
        stale.close();
        QVERIFY(f.addRows(25));
        ticks(f, 6);
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(postedLines(server.requests().at(0)), expectedLines(0, 25));
    }

    // The third argument of addRow marks rows 0 to 14 as an earlier, unfinished batch. The
    // interval is then lowered to 10.
    void marksLeftByAnInterruptedBatchNeverDeleteUnpostedRows() {
        PlatformServer server;
        QVERIFY(server.start());
        CloudFixture f;
        editCloudSettings(*f.collector, [&](CloudSettings& s) { s.Cloud_Path = server.url(); });
        // The program stopped after marking a batch of 15; it now runs with 10
        // (and 9 rows beside the first batch: no backlog to drain at once).
        for (int i = 0; i < 19; ++i)
            QVERIFY(f.addRow(CloudFixture::recordText(i),
                             QDateTime(QDate(2026, 12, 13), QTime(9, 0, 0).addSecs(i)), i < 15));
        editCloudSettings(*f.collector, [&](CloudSettings& s) { s.Post_Interval = 10; });
        ticks(f, 6);
        QCOMPARE(server.requests().size(), 1);
        // Only rows 0 to 9 are posted and deleted. Rows 10 to 18 stay queued, and no row keeps a
        // nonzero Upload_Phase1 mark, so the extra marks are cleared, not acted on.
        QCOMPARE(postedLines(server.requests().at(0)), expectedLines(0, 10));
        QCOMPARE(f.rowCount(), 9);
        QCOMPARE(f.remainingTexts().first(), QStringLiteral("REC00010"));
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM CloudData_Table WHERE Upload_Phase1 <> 0")),
                 0);
    }

    // A device ID with parent-folder parts is refused when building the file name. The machine
    // waits in stage 12 with one warning naming the Device ID, posts nothing and marks no rows.
    void anUnsafeDeviceIdNeverNamesAFileAndLosesNothing() {
        PlatformServer server;
        QVERIFY(server.start());
        CloudFixture f;
        editCloudSettings(*f.collector, [&](CloudSettings& s) {
            s.Cloud_Path = server.url();
            s.Cloud_DeviceID = QStringLiteral("../../evil");
        });
        QVERIFY(f.addRows(25));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("CreateUploadFile")));
        ticks(f, 3);
        QCOMPARE(f.cloud().stage(), 12);
        QCOMPARE(f.messages.shown.size(), size_t(1));
        QVERIFY(f.messages.shown[0].text.contains(QStringLiteral("Device ID")));
        QVERIFY(server.requests().isEmpty());
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM CloudData_Table WHERE Upload_Phase1 <> 0")),
                 0);
        // No file with the upload prefix appears in the parent folder, so the ID never reached a
        // path.
        QDir parent(f.folder() + QStringLiteral(".."));
        QVERIFY(parent.entryList({QStringLiteral("Tevrin_*")}).isEmpty());

        editCloudSettings(*f.collector,
                          [&](CloudSettings& s) { s.Cloud_DeviceID = QStringLiteral("DEV01"); });
        // Once the ID is valid, the same 25 rows go out under a name made from the prefix and
        // DEV01.
        QVERIFY(f.runUntilEmpty());
        QCOMPARE(server.requests().size(), 1);
        QVERIFY(f.cloud().uploadFileName().startsWith(QStringLiteral("Tevrin_DEV01_")));
        QCOMPARE(postedLines(server.requests().at(0)), expectedLines(0, 25));
        QCOMPARE(f.rowCount(), 0);
    }

    void aBatchKeepsItsNameAndBytesAcrossARestart() {
        PlatformServer server({QStringLiteral("--fail-first"), QStringLiteral("1")});
        QVERIFY(server.start());
        QString name;
        QByteArray built;
        auto f = std::make_unique<CloudFixture>();
        // The temporary folder belongs to the fixture, which outlives the collector. This lets the
        // new collector reopen the same database and files.
        const QTemporaryDir& dir = f->dir;
        editCloudSettings(*f->collector, [&](CloudSettings& s) { s.Cloud_Path = server.url(); });
        QVERIFY(f->addRows(30));
        ticks(*f, 4); // 0, 1, 2, 4: the first post fails
        QCOMPARE(f->cloud().stage(), 5);
        name = f->cloud().uploadFileName();
        QFile file(f->folder() + name);
        QVERIFY(file.open(QIODevice::ReadOnly));
        built = file.readAll();
        file.close();
        // More rows arrive, the program stops and starts again.
        QVERIFY(f->addRows(30, 100));
        const QString folder = f->folder();
        // Destroying the collector and building a new one over the same folder, clock, view and
        // messages stands for a restart. Settings, the pause, the monotonic clock and the archive
        // folders are then set again on the new collector before ticking.
        f->collector.reset();
        f->collector = std::make_unique<Collector>(dir.path(), f->clock, f->view, f->messages);
        f->collector->openDatabase();
        editCloudSettings(*f->collector, [&](CloudSettings& s) {
            s.Cloud_DeviceID = QStringLiteral("DEV01");
            s.Cloud_Path = server.url();
            s.Post_Interval = 25;
        });
        f->cloud().setPostPause(std::chrono::milliseconds(20));
        f->cloud().setMonotonicClock([&f]() { return f->monotonic; });
        f->cloud().createArchiveFolders();
        ticks(*f, 4); // 0, 1, 2, 4: the open batch, not a new one
        QCOMPARE(f->cloud().stage(), 6);
        // After the restart the open batch is posted under its old name, not rebuilt as a new
        // batch.
        QCOMPARE(f->cloud().uploadFileName(), name);
        const QList<QJsonObject> requests = server.requests();
        QCOMPARE(requests.size(), 2);
        for (const QJsonObject& r : requests) {
            QCOMPARE(r["parts"].toArray().at(0)["filename"].toString(), name);
            // The server stored a part only for the request with status 200. The failed first post
            // left nothing saved.
            QCOMPARE(r["parts"].toArray().at(0)["saved"].isNull(), r["status"].toInt() != 200);
        }
        // The bytes posted after the restart equal the file read before it, so rows added later
        // did not enter the open batch.
        QCOMPARE(PlatformServer::savedBytes(requests.at(1)["parts"].toArray().at(0).toObject()), built);
        QCOMPARE(postedLines(requests.at(1)), expectedLines(0, 25));
        // No upload CSV stays in the folder once the post has succeeded.
        QCOMPARE(QDir(folder).entryList({QStringLiteral("Tevrin_*.csv")}, QDir::Files), QStringList());
        ticks(*f, 8); // 6, 8, then the next batch: 0, 1, 2, 4, 6, 8
        // The rows left out of the first batch come next, then the later ones.
        QCOMPARE(server.requests().size(), 3);
        // The next batch has a new name. At interval 25 it takes the 5 leftover rows REC00025 to
        // REC00029, then REC00100 to REC00119.
        QVERIFY(onlyName(server.requests().at(2)) != name);
        QCOMPARE(postedLines(server.requests().at(2)).first(), QByteArray("REC00025"));
        QCOMPARE(postedLines(server.requests().at(2)).last(), QByteArray("REC00119"));
    }

    // A batch the platform refuses while TevrinParse/Rejected cannot be made
    // keeps its rows in the queue and is not posted again; once the folder
    // can be made it is set aside whole (its file written again from its rows
    // when the file went meanwhile) and leaves the queue.
    void aRefusedBatchThatCannotBeSetAsideStaysQueuedAndIsNotPostedAgain() {
        // The server refuses just the first request, so any repost would be accepted and show up
        // as a second request.
        PlatformServer server({QStringLiteral("--mode"), QStringLiteral("reject"),
                               QStringLiteral("--mode-count"), QStringLiteral("1")});
        QVERIFY(server.start());
        CloudFixture f;
        editCloudSettings(*f.collector, [&](CloudSettings& s) { s.Cloud_Path = server.url(); });
        QVERIFY(f.addRows(25));
        // A plain file at this path keeps the Rejected folder from being made.
        const QString blocker = f.folder() + QStringLiteral("TevrinParse/Rejected");
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        ticks(f, 4); // 0, 1, 2, 4: refused, and it cannot be set aside
        const QString name = f.cloud().uploadFileName();
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(f.rowCount(), 25);
        QVERIFY(!f.cloud().rejectedFolderProblem().isEmpty());
        QVERIFY(QFileInfo::exists(f.folder() + name));

        // A minute of ticks: the clean-up waits for the folder, nothing is posted.
        ticks(f, 600);
        QCOMPARE(f.cloud().stage(), 6);
        // While the folder cannot be made, the refused batch is neither posted again nor removed
        // from the queue.
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(f.rowCount(), 25);

        // Its file goes, then the folder can be made again.
        QVERIFY(QFile::remove(f.folder() + name));
        QVERIFY(QFile::remove(blocker));
        ticks(f, 60);
        QCOMPARE(f.rowCount(), 0);
        QVERIFY(f.cloud().rejectedFolderProblem().isEmpty());
        // The set-aside folder is chosen by the fixture clock's date. The file there is written
        // again from the 25 queued rows, because the original was removed.
        QFile setAside(f.cloud().rejectedFolder(f.clock.today()) + name);
        QVERIFY(setAside.open(QIODevice::ReadOnly));
        QCOMPARE(csvLines(setAside.readAll()), expectedLines(0, 25));
        QCOMPARE(server.requests().size(), 1);
    }

    // Rows 0 to 2 are marked as a batch, and a file with those three lines is left under a name of
    // the upload pattern. The interval of 10 alone would hold the 5 rows.
    void anUpgradedBatchWithoutANameTakesItsLeftoverFile() {
        PlatformServer server;
        QVERIFY(server.start());
        CloudFixture f;
        editCloudSettings(*f.collector, [&](CloudSettings& s) { s.Cloud_Path = server.url(); });
        // An older release marked 3 rows and named their file, then stopped.
        for (int i = 0; i < 5; ++i)
            QVERIFY(f.addRow(CloudFixture::recordText(i),
                             QDateTime(QDate(2026, 12, 13), QTime(9, 0, 0).addSecs(i)), i < 3));
        const QString left = QStringLiteral("Tevrin_DEV01_20261212_1234.csv");
        QFile file(f.folder() + left);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("REC00000\r\nREC00001\r\nREC00002\r\n");
        file.close();
        editCloudSettings(*f.collector, [&](CloudSettings& s) { s.Post_Interval = 10; });
        ticks(f, 5); // 0, 1, 2, 4, 6
        QCOMPARE(server.requests().size(), 1);
        // The marked rows are posted under the leftover file's name, with just those three lines.
        // Rows 3 and 4 wait for a later batch.
        QCOMPARE(server.requests().at(0)["parts"].toArray().at(0)["filename"].toString(), left);
        QCOMPARE(postedLines(server.requests().at(0)), expectedLines(0, 3));
        QCOMPARE(f.remainingTexts(), (QStringList{"REC00003", "REC00004"}));
    }
};

// Builds a main that starts a QCoreApplication with no GUI and runs the private slots of
// tst_UploadStages.
QTEST_GUILESS_MAIN(tst_UploadStages)
#include "tst_uploadstages.moc"
