// The upload stage machine on its own: a fake of its work, time as an input.
// No database, no files, no platform.

#include "cloud/uploadstages.h"

#include <QTest>
#include <algorithm>
#include <functional>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Records what the machine asks for and answers as the test says.
class FakeWork final {
public:
    using Pending = UploadWork::Pending;
    // The machine's work, done by this fake.
    UploadWork work() {
        // Each entry calls back into this object, so this FakeWork must outlive whatever holds the
        // returned UploadWork; Rig ensures that by declaring it first.
        UploadWork w;
        w.countPending = [this] { return countPending(); };
        w.createUploadFile = [this](int limit, QString* error) { return createUploadFile(limit, error); };
        w.postUploadFile = [this] { postUploadFile(); };
        w.cleanUpCloudTable = [this] { return cleanUpCloudTable(); };
        // The CSV clean-up always reports success here, so CleanCsv always gets a success from
        // this fake.
        w.cleanUpCloudCsvFile = [] { return true; };
        // Every call is logged with its warn flag so tests can check that only the first of a run
        // of failures warns. Only the latest retry pause is kept, which tests compare with
        // FileRetryPause.
        w.fileBuildFailed = [this](const QString& error, bool warn, std::chrono::seconds retryIn) {
            buildFailures.push_back({error, warn});
            lastRetryIn = retryIn;
        };
        return w;
    }
    Pending countPending() {
        // Lets a test prove that the machine never counted, as when no device id is known.
        ++counts;
        return pending;
    }
    // The limit of every build is logged. That is how tests see the batch size the machine asked
    // for, which is max(1, postInterval).
    bool createUploadFile(int limit, QString* error) {
        builds.push_back(limit);
        // An error returns before pending is touched, so a failed build takes no rows and a later
        // build starts from the same counts.
        if (!buildError.isEmpty()) {
            *error = buildError;
            return false;
        }
        // New rows are taken only when no batch is open. A rebuild of an open batch, as after
        // FileBad, reuses its rows. Example: 49 unbatched with limit 25 takes 25 and leaves 24.
        if (!pending.batchOpen) {
            batchRows = std::min(limit, pending.unbatched);
            pending.unbatched -= batchRows;
        }
        pending.batchOpen = true;
        // Returning false with no error stands for nothing to build, as used by
        // nothingLeftToBuildCountsAgain.
        return buildResult;
    }
    void postUploadFile() {
        ++posts;
        // onPost answers at once from inside postUploadFile, so postFinished runs during the
        // machine's own tick. With onPost empty the exchange stays open and the machine stays
        // busy.
        if (onPost)
            onPost();
    }
    // The batch's rows go with the platform's answer.
    bool cleanUpCloudTable() {
        ++deletes;
        // The open batch's rows leave pending only on a successful delete. Example: 30 pending
        // with a 25-row batch leaves 5.
        if (pending.batchOpen && deleteResult) {
            pending.pending -= batchRows;
            batchRows = 0;
        }
        pending.batchOpen = false;
        return deleteResult;
    }

    struct Failure {
        QString error;
        bool warned;
    };
    // Fields in order are pending, unbatched, the oldest row's time and batchOpen. The oldest row
    // is an hour older than Rig's clock. With postInterval 25, 30 rows make one full batch with 5
    // left over.
    Pending pending{30, 30, QDateTime(QDate(2026, 12, 13), QTime(9, 0)), false};
    QString buildError;
    bool buildResult = true;
    bool deleteResult = true;
    std::function<void()> onPost;
    // Rows held by the open batch, subtracted from pending when that batch is deleted.
    int batchRows = 0;
    int counts = 0;
    int posts = 0;
    int deletes = 0;
    std::vector<int> builds;
    std::vector<Failure> buildFailures;
    std::chrono::seconds lastRetryIn{0};
};

// The machine, its fake work and the time, ticked every 100 ms.
struct Rig {
    // stages is built from work.work() in the initializer. This relies on work being declared
    // before stages, so it is already constructed.
    Rig() : stages(work.work()) {
        // The device id check passes at once and interval 25 turns the default 30 rows into one
        // batch.
        in.haveDeviceId = true;
        in.postInterval = 25;
        in.now = QDateTime(QDate(2026, 12, 13), QTime(10, 0));
    }
    void tick() {
        // Both clocks advance by one tick. Pauses and post times are read from monotonic, and the
        // age of pending rows is measured against now.
        in.monotonic += 100ms;
        in.now = in.now.addMSecs(100);
        stages.tick(in);
    }
    // Ticks for `span` of time; returns the stages seen at each tick.
    std::vector<UploadStage> run(std::chrono::milliseconds span) {
        // The stage is recorded before each tick, so seen[0] is the starting stage. A 1 s span
        // gives ten entries.
        std::vector<UploadStage> seen;
        const auto end = in.monotonic + span;
        while (in.monotonic < end) {
            seen.push_back(stages.stage());
            tick();
        }
        return seen;
    }
    // Every post fails at once, as against a platform that is down.
    void platformDown() {
        // Failure is reported with the current monotonic time. The pause therefore starts at the
        // post's own tick.
        work.onPost = [this]() { stages.postFinished(UploadWork::PostOutcome::Failed, in.monotonic); };
    }
    void platformUp() {
        work.onPost = [this]() { stages.postFinished(UploadWork::PostOutcome::Answered, in.monotonic); };
    }
    // Every batch is answered with FileSuccess False.
    void platformRefuses() {
        work.onPost = [this]() { stages.postFinished(UploadWork::PostOutcome::Refused, in.monotonic); };
    }
    // The moments of the posts, recorded as they start.
    std::vector<std::chrono::milliseconds> postedAt;
    void recordPosts() {
        // Wraps the onPost set at this moment, so call it after platformUp, platformDown or
        // platformRefuses. Replacing onPost afterwards drops the recording.
        auto answer = work.onPost;
        work.onPost = [this, answer]() {
            postedAt.push_back(in.monotonic);
            if (answer)
                answer();
        };
    }
    // Gaps are truncated to whole seconds. Two posts one tick apart give 0, and posts at 0.4 s and
    // 5.4 s give 5.
    std::vector<long long> gapsInSeconds() const {
        std::vector<long long> gaps;
        for (size_t i = 1; i < postedAt.size(); ++i)
            gaps.push_back(
                std::chrono::duration_cast<std::chrono::seconds>(postedAt[i] - postedAt[i - 1]).count());
        return gaps;
    }

    FakeWork work;
    UploadStages stages;
    UploadStages::Tick in;
};

} // namespace

// Drives UploadStages tick by tick and checks its stage sequence, retry pacing and calls into
// FakeWork.
class tst_UploadMachine : public QObject {
    Q_OBJECT

private slots:
    void aDeliveredBatchPassesTheStagesInOrder() {
        Rig r;
        r.platformUp();
        std::vector<UploadStage> seen;
        // One stage per tick: seven ticks carry a delivered batch through the six stages and back
        // to CheckDeviceId.
        for (int i = 0; i < 7; ++i) {
            seen.push_back(r.stages.stage());
            r.tick();
        }
        const std::vector<UploadStage> expected{UploadStage::CheckDeviceId, UploadStage::CheckCount,
                                                UploadStage::CreateFile,    UploadStage::HttpPost,
                                                UploadStage::CleanTable,    UploadStage::CleanCsv,
                                                UploadStage::CheckDeviceId};
        QVERIFY(seen == expected);
        // The single build asks for 25 rows, the post interval, out of the 30 pending.
        QCOMPARE(r.work.builds, std::vector<int>{25});
        QCOMPARE(r.work.deletes, 1);
        // The numbers shown on the window.
        QCOMPARE(int(UploadStage::PostRetry), 5);
        QCOMPARE(int(UploadStage::FileFailed), 12);
        QCOMPARE(uploadStageText(UploadStage::PostRetry), QStringLiteral("Wait Area HTTP Post Timeout"));
        QVERIFY(uploadStageText(UploadStage::FileFailed).isEmpty());
    }

    // The rows expect a batch to start when unbatched reaches max(1, interval), or a batch is
    // already open, or ageing is on and the oldest of at least one row is waitMinutes old.
    // Example: 3 rows with a 5-minute wait start at age 5 but not at age 4, and a wait of 0 turns
    // ageing off.
    void whenABatchStarts_data() {
        QTest::addColumn<int>("unbatched");
        QTest::addColumn<bool>("batchOpen");
        QTest::addColumn<int>("interval");
        QTest::addColumn<int>("waitMinutes");
        QTest::addColumn<int>("oldestAgeMinutes");
        QTest::addColumn<bool>("starts");
        QTest::newRow("enough rows") << 25 << false << 25 << 0 << 1 << true;
        QTest::newRow("one row short") << 24 << false << 25 << 0 << 600 << false;
        QTest::newRow("interval below one counts as one") << 1 << false << 0 << 0 << 0 << true;
        QTest::newRow("no rows, interval below one") << 0 << false << 0 << 0 << 0 << false;
        QTest::newRow("a batch left open goes out first") << 0 << true << 25 << 0 << 0 << true;
        QTest::newRow("partial batch aged out") << 3 << false << 25 << 5 << 5 << true;
        QTest::newRow("partial batch not old enough") << 3 << false << 25 << 5 << 4 << false;
        QTest::newRow("ageing off") << 3 << false << 25 << 0 << 6000 << false;
        QTest::newRow("ageing with nothing pending") << 0 << false << 25 << 5 << 60 << false;
    }
    void whenABatchStarts() {
        QFETCH(int, unbatched);
        QFETCH(bool, batchOpen);
        QFETCH(int, interval);
        QFETCH(int, waitMinutes);
        QFETCH(int, oldestAgeMinutes);
        QFETCH(bool, starts);
        Rig r;
        r.in.postInterval = interval;
        r.in.maxBatchWait = std::chrono::minutes(waitMinutes);
        // pending and unbatched get the same count, and the oldest row is dated oldestAgeMinutes
        // before now.
        r.work.pending = {unbatched, unbatched, r.in.now.addSecs(-60 * oldestAgeMinutes), batchOpen};
        // Starting at CheckCount lets a single tick decide whether a batch starts. The second tick
        // then runs the build.
        r.stages.setStage(UploadStage::CheckCount);
        r.stages.tick(r.in);
        QCOMPARE(r.stages.stage(), starts ? UploadStage::CreateFile : UploadStage::CheckCount);
        if (starts) {
            r.stages.tick(r.in);
            // An interval of 0 must still build with limit 1.
            QCOMPARE(r.work.builds, std::vector<int>{std::max(1, interval)});
        }
    }

    void withoutADeviceIdNothingIsCounted() {
        Rig r;
        r.in.haveDeviceId = false;
        r.run(2s);
        QCOMPARE(r.stages.stage(), UploadStage::CheckDeviceId);
        QCOMPARE(r.work.counts, 0);
    }

    // Against a failing platform the expected posts come at about 0, 5, 15 and 35 s, since the
    // next pause of 40 s runs past 60 s. The first post is not counted as an attempt, hence 3. No
    // rebuild happens, because a failed post keeps its batch.
    void aPlatformDownForAMinuteIsPostedToAFewTimesOnly() {
        Rig r;
        r.platformDown();
        r.run(60s);
        qInfo("posts in 60 s against a platform that is down: %d", r.work.posts);
        QVERIFY2(r.work.posts <= 20, qPrintable(QString::number(r.work.posts)));
        QCOMPARE(r.work.posts, 4); // at about 0, 5, 15 and 35 s
        // "Attempt Post:" counts every repeat.
        QCOMPARE(r.stages.postAttempts(), 3);
        QCOMPARE(r.stages.stage(), UploadStage::PostRetry);
        QCOMPARE(r.work.builds.size(), size_t(1)); // the same batch all along
    }

    // Expected pauses double from 5 s to a cap of 300 s. The first eight sum to 915 s, so 40
    // minutes leaves room for at least nine gaps.
    void retryPausesDoubleUpToTheirCapAndAnAnswerResetsThem() {
        Rig r;
        r.platformDown();
        std::vector<std::chrono::milliseconds> postedAt;
        r.work.onPost = [&r, &postedAt]() {
            postedAt.push_back(r.in.monotonic);
            r.stages.postFinished(UploadWork::PostOutcome::Failed, r.in.monotonic);
        };
        r.run(40min);
        std::vector<long long> gaps;
        for (size_t i = 1; i < postedAt.size(); ++i)
            gaps.push_back(
                std::chrono::duration_cast<std::chrono::seconds>(postedAt[i] - postedAt[i - 1]).count());
        QVERIFY(gaps.size() >= 9);
        const std::vector<long long> first{5, 10, 20, 40, 80, 160, 300, 300};
        QVERIFY2(std::equal(first.begin(), first.end(), gaps.begin()),
                 qPrintable(QStringLiteral("gaps %1 %2 %3 %4 %5 %6 %7 %8")
                                .arg(gaps[0])
                                .arg(gaps[1])
                                .arg(gaps[2])
                                .arg(gaps[3])
                                .arg(gaps[4])
                                .arg(gaps[5])
                                .arg(gaps[6])
                                .arg(gaps[7])));
        // The platform answers: the batch is done, and the next failure pauses 5 s again.
        r.platformUp();
        // 301 s outlasts the capped pause, so the next post is answered. An answer resets both the
        // delay and the attempt count.
        r.run(301s);
        QVERIFY(r.work.deletes >= 1);
        QCOMPARE(r.stages.nextRetryDelay(), std::chrono::milliseconds(UploadStages::FirstRetryDelay));
        QCOMPARE(r.stages.postAttempts(), 0);
    }

    // A new platform address ends a long pause at once; the next failure
    // pauses from the first delay again.
    void retryNowEndsThePauseAndStartsTheDelaysAgain() {
        // After 5 minutes the posts fall at 0, 5, 15, 35, 75 and 155 s, so the 160 s pause is
        // running.
        Rig r;
        std::vector<std::chrono::milliseconds> postedAt;
        r.work.onPost = [&r, &postedAt]() {
            postedAt.push_back(r.in.monotonic);
            r.stages.postFinished(UploadWork::PostOutcome::Failed, r.in.monotonic);
        };
        r.run(5min); // pauses of 5, 10, 20, 40, 80 s: the next is 160 s
        const size_t before = postedAt.size();
        QCOMPARE(r.stages.stage(), UploadStage::PostRetry);
        // The post that follows also fails, so it uses up the first delay and the next is twice
        // that.
        r.stages.retryNow();
        r.tick();
        r.tick();
        QCOMPARE(postedAt.size(), before + 1);
        QCOMPARE(r.stages.nextRetryDelay(), std::chrono::milliseconds(UploadStages::FirstRetryDelay) * 2);
        r.run(std::chrono::milliseconds(UploadStages::FirstRetryDelay) + 200ms);
        QCOMPARE(postedAt.size(), before + 2);
        // Measured from post to post, the gap is the first delay plus one tick to leave PostRetry.
        QCOMPARE(postedAt[before + 1] - postedAt[before],
                 std::chrono::milliseconds(UploadStages::FirstRetryDelay) + 100ms);
        // Outside a pause it changes nothing but the next delay.
        Rig idle;
        idle.stages.retryNow();
        QCOMPARE(idle.stages.stage(), UploadStage::CheckDeviceId);
        QCOMPARE(idle.stages.nextRetryDelay(), std::chrono::milliseconds(UploadStages::FirstRetryDelay));
    }

    void ticksDuringAPostDoNothing() {
        Rig r;
        // With no answer the exchange stays open. Ten more seconds of ticks must not post again.
        r.work.onPost = {}; // the exchange stays open
        r.run(1s);
        QCOMPARE(r.stages.stage(), UploadStage::HttpPost);
        QVERIFY(r.stages.busy());
        QCOMPARE(r.work.posts, 1);
        r.run(10s);
        QCOMPARE(r.work.posts, 1);
        r.stages.postFinished(UploadWork::PostOutcome::Answered, r.in.monotonic);
        QVERIFY(!r.stages.busy());
        QCOMPARE(r.stages.stage(), UploadStage::CleanTable);
    }

    // Each outcome maps to the stage expected next. A refused batch is deleted like an answered
    // one; a bad file waits in FileFailed; a missing file is built at once; an abandoned post is
    // posted again.
    void aPostOutcomeDecidesTheNextStage_data() {
        QTest::addColumn<int>("outcome");
        QTest::addColumn<int>("next");
        QTest::newRow("answered") << int(UploadWork::PostOutcome::Answered) << int(UploadStage::CleanTable);
        QTest::newRow("refused: set aside")
            << int(UploadWork::PostOutcome::Refused) << int(UploadStage::CleanTable);
        QTest::newRow("failed") << int(UploadWork::PostOutcome::Failed) << int(UploadStage::PostRetry);
        QTest::newRow("bad file: built again after a pause")
            << int(UploadWork::PostOutcome::FileBad) << int(UploadStage::FileFailed);
        QTest::newRow("no file: built again")
            << int(UploadWork::PostOutcome::NoFile) << int(UploadStage::CreateFile);
        QTest::newRow("abandoned for a stop: posted again")
            << int(UploadWork::PostOutcome::Abandoned) << int(UploadStage::HttpPost);
    }
    void aPostOutcomeDecidesTheNextStage() {
        QFETCH(int, outcome);
        QFETCH(int, next);
        Rig r;
        // Forcing HttpPost and ticking starts a post with no answer, so the outcome can be
        // delivered by hand. None of these outcomes counts as a repeat attempt.
        r.stages.setStage(UploadStage::HttpPost);
        r.tick();
        QVERIFY(r.stages.busy());
        r.stages.postFinished(UploadWork::PostOutcome(outcome), r.in.monotonic);
        QCOMPARE(int(r.stages.stage()), next);
        QVERIFY(!r.stages.busy());
        QCOMPARE(r.stages.postAttempts(), 0);
    }

    void aFailedFileBuildWaitsWarnsOnceAndRecovers() {
        Rig r;
        r.platformUp();
        r.work.buildError = QStringLiteral("disk full");
        // Three ticks reach CreateFile, whose failure moves the machine to FileFailed.
        r.run(400ms); // 0, 1, 2 -> 12
        QCOMPARE(r.stages.stage(), UploadStage::FileFailed);
        QCOMPARE(r.work.buildFailures.size(), size_t(1));
        QVERIFY(r.work.buildFailures[0].warned);
        QCOMPARE(r.work.buildFailures[0].error, QStringLiteral("disk full"));
        QCOMPARE(r.work.lastRetryIn, UploadStages::FileRetryPause);
        // Stage 12 while the pause runs, not a build per tick.
        const auto seen = r.run(UploadStages::FileRetryPause - 1s);
        QVERIFY(std::all_of(seen.begin(), seen.end(),
                            [](UploadStage s) { return s == UploadStage::FileFailed; }));
        // The machine stays in FileFailed for the whole pause without building again.
        QCOMPARE(r.work.builds.size(), size_t(1));
        r.run(2s); // tried again, fails again: no second warning
        QCOMPARE(r.work.builds.size(), size_t(2));
        QCOMPARE(r.work.buildFailures.size(), size_t(2));
        QVERIFY(!r.work.buildFailures[1].warned);
        // With the error gone the build after the next pause succeeds, and the batch is posted and
        // deleted. That success makes the next failure warn again.
        r.work.buildError.clear();
        r.run(UploadStages::FileRetryPause + 1s);
        QVERIFY(r.work.deletes >= 1);
        // A new failure after a success is worth a new warning.
        r.work.pending.pending += 25;
        r.work.pending.unbatched += 25;
        r.work.buildError = QStringLiteral("folder blocked");
        r.run(1s);
        QCOMPARE(r.work.buildFailures.size(), size_t(3));
        QVERIFY(r.work.buildFailures[2].warned);
    }

    // A backlog: batch after batch with no idle tick between them, each of
    // exactly Post_Interval rows; the usual pace when it is gone.
    void aBacklogGoesOutBatchAfterBatchWithoutIdleTicks() {
        Rig r;
        // 100 rows an hour old make four full batches of 25.
        r.work.pending = {100, 100, r.in.now.addSecs(-3600), false};
        r.platformUp();
        r.recordPosts();
        // 0 -> 1 -> 2 -> 4 (post 1), then one tick per batch from clean-up to the next post.
        r.run(700ms);
        // Three ticks lead to the first post. Each following tick deletes the finished batch and
        // posts the next, so the posts are 100 ms apart.
        QCOMPARE(r.work.posts, 4);
        QCOMPARE(r.work.builds, (std::vector<int>{25, 25, 25, 25}));
        for (size_t i = 1; i < r.postedAt.size(); ++i)
            QCOMPARE(r.postedAt[i] - r.postedAt[i - 1], std::chrono::milliseconds(100));
        QCOMPARE(r.work.pending.unbatched, 0);
        // The last batch left nothing behind: the stages go one a tick again.
        QVERIFY(!r.stages.draining());
        const auto seen = r.run(300ms);
        QVERIFY((seen == std::vector<UploadStage>{UploadStage::CleanTable, UploadStage::CleanCsv,
                                                  UploadStage::CheckDeviceId}));
        QCOMPARE(r.work.deletes, 4);
        QCOMPARE(r.work.pending.pending, 0);
    }

    void lessThanAFullBatchBehindDoesNotDrain() {
        Rig r;
        // The first batch takes 25 rows. The 24 left over are fewer than a batch, so nothing
        // drains and, with the Rig's default ageing, they wait.
        r.work.pending = {49, 49, r.in.now.addSecs(-3600), false};
        r.platformUp();
        r.run(500ms);
        QCOMPARE(r.work.posts, 1);
        QVERIFY(!r.stages.draining());
        r.run(2s);
        QCOMPARE(r.work.posts, 1); // 24 rows wait for their batch to fill
    }

    void aFailureInTheBacklogBringsBackTheBackOff() {
        Rig r;
        r.work.pending = {200, 200, r.in.now.addSecs(-3600), false};
        int answered = 0;
        r.work.onPost = [&r, &answered]() {
            // The first two posts are answered and later ones fail until monotonic reaches 20 s.
            const bool up = answered < 2 || r.in.monotonic >= 20s;
            if (up)
                ++answered;
            r.stages.postFinished(up ? UploadWork::PostOutcome::Answered : UploadWork::PostOutcome::Failed,
                                  r.in.monotonic);
        };
        r.recordPosts();
        r.run(19s);
        // Two batches back to back, then the failed third repeated after 5 and 10 s.
        QCOMPARE(r.gapsInSeconds(), (std::vector<long long>{0, 0, 5, 10}));
        QVERIFY(!r.stages.draining());
        QCOMPARE(r.stages.stage(), UploadStage::PostRetry);
        r.run(20s);
        // The repeat at 20 s goes through; the rest follows back to back.
        QCOMPARE(r.work.pending.pending, 0);
        // 200 rows make eight builds; a repeated post reuses its batch rather than building again.
        QCOMPARE(r.work.builds.size(), size_t(8));
        QCOMPARE(r.stages.nextRetryDelay(), std::chrono::milliseconds(UploadStages::FirstRetryDelay));
    }

    void refusedBatchesArePacedLikeFailedPosts() {
        Rig r;
        r.work.pending = {500, 500, r.in.now.addSecs(-3600), false};
        r.platformRefuses();
        r.recordPosts();
        r.run(60s);
        // Each refused batch is set aside; the next waits 5, 10, 20 s ...
        QCOMPARE(r.gapsInSeconds(), (std::vector<long long>{5, 10, 20}));
        QCOMPARE(r.work.deletes, 4);
        QVERIFY(!r.stages.draining());
        // This pause is held in CheckCount until holdUntil, not in PostRetry.
        QCOMPARE(r.stages.stage(), UploadStage::CheckCount);
        QVERIFY(r.stages.holdUntil() > r.in.monotonic);
        // An accepted batch ends the pause: the backlog drains at once.
        r.platformUp();
        // Waiting MaxRetryDelay outlasts any pause. Once answered, the remaining 400 rows drain.
        r.run(UploadStages::MaxRetryDelay);
        QCOMPARE(r.work.pending.pending, 0);
        QCOMPARE(r.stages.nextRetryDelay(), std::chrono::milliseconds(UploadStages::FirstRetryDelay));
    }

    void aBadUploadFileIsNeverPostedAgainBeforeItsPause() {
        Rig r;
        // The message given with FileBad is expected to reach fileBuildFailed as the error.
        r.work.onPost = [&r]() {
            r.stages.postFinished(UploadWork::PostOutcome::FileBad, r.in.monotonic,
                                  QStringLiteral("the upload file holds 0 bytes"));
        };
        r.run(500ms);
        QCOMPARE(r.work.posts, 1);
        QCOMPARE(r.stages.stage(), UploadStage::FileFailed);
        QCOMPARE(r.work.buildFailures.size(), size_t(1));
        QVERIFY(r.work.buildFailures[0].warned);
        QCOMPARE(r.work.buildFailures[0].error, QStringLiteral("the upload file holds 0 bytes"));
        r.run(UploadStages::FileRetryPause - 1s);
        QCOMPARE(r.work.posts, 1);
        r.platformUp();
        r.run(2s);
        // The open batch is built again from the same rows, then posted.
        QCOMPARE(r.work.posts, 2); // built again, then posted
        QCOMPARE(r.work.builds.size(), size_t(2));
    }

    void nothingLeftToBuildCountsAgain() {
        Rig r;
        r.work.buildResult = false; // no rows marked, no error
        // Three ticks: the build yields nothing, and the machine returns to CheckDeviceId without
        // reporting a failure.
        r.run(300ms);
        QCOMPARE(r.stages.stage(), UploadStage::CheckDeviceId);
        QVERIFY(r.work.buildFailures.empty());
    }

    void aFailedDeleteIsTriedAgainOnTheNextTick() {
        Rig r;
        r.platformUp();
        r.work.deleteResult = false;
        // A failed delete keeps the machine in CleanTable and repeats it each tick.
        r.run(1s);
        QCOMPARE(r.stages.stage(), UploadStage::CleanTable);
        QVERIFY(r.work.deletes > 3);
        r.work.deleteResult = true;
        r.run(300ms);
        // Once the delete succeeds, three ticks pass CleanTable, CleanCsv and CheckDeviceId to
        // reach CheckCount.
        QCOMPARE(r.stages.stage(), UploadStage::CheckCount);
    }
};

// Runs the tests with a core application object and no GUI.
QTEST_GUILESS_MAIN(tst_UploadMachine)
#include "tst_uploadmachine.moc"
