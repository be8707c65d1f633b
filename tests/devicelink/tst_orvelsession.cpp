// The ORVEL session alone: fed bytes and ticks, no port, no timer, no
// database. Each case is a script of inputs and what must come out of it.
#include "sessionharness.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTest>
#include <functional>
#include <vector>

namespace {

using Step = std::function<void(Harness&)>;

// Each Step is a closure run against the harness in script order. This one queues a bare frame
// with the given code.
Step queue(quint8 code) {
    return [code](Harness& h) { QVERIFY(h.s.Queue_Orvel_Command(frame(code))); };
}
Step clearBuffer() {
    return [](Harness& h) { QVERIFY(h.s.Queue_Clear_Buffer()); };
}
// Each tick is a harness transmit tick. Across the scripts, two ticks take a queued command to
// sent.
Step tx(int ticks) {
    return [ticks](Harness& h) {
        for (int i = 0; i < ticks; ++i)
            h.transmitTick();
    };
}
Step feed(const QByteArray& bytes) {
    return [bytes](Harness& h) { h.feed(bytes); };
}
// Bytes arriving on a read event: unpacked, then the machines move on.
Step arrive(const QByteArray& bytes) {
    // Unlike feed, this also calls onward. The back-to-back cases rely on that, because the next
    // record request goes out with no transmit ticks between arrivals.
    return [bytes](Harness& h) {
        h.feed(bytes);
        h.onward();
    };
}
// Unpack passes in which nothing arrives.
Step quiet(int passes) {
    // These unpack passes run with nothing fed, and they count toward the IdlePassesCutShort
    // passes after which a partial frame is declared broken.
    return [passes](Harness& h) {
        for (int i = 0; i < passes; ++i)
            h.s.unpackTick();
    };
}
// Each tick passes the harness's storage and fetching flags, so a storage step changes what later
// record ticks see.
Step recordTicks(int ticks) {
    return [ticks](Harness& h) {
        for (int i = 0; i < ticks; ++i)
            h.s.recordTick(h.storageAcceptsMore, h.fetching);
    };
}
// This only sets a harness flag. It takes effect on the next record tick, not at once.
Step storage(bool acceptsMore) {
    return [acceptsMore](Harness& h) { h.storageAcceptsMore = acceptsMore; };
}
// While the flag is set, a sent command stays in the session's outgoing bytes instead of reaching
// h.sent.
Step portBlocked(bool blocked) {
    return [blocked](Harness& h) { h.portBlocked = blocked; };
}
Step restart() {
    return [](Harness& h) { h.s.Restart_Orvel_Link(); };
}
// Checks in the middle of a script.
Step expectSent(QList<QByteArray> frames) {
    // h.sent holds everything sent so far, so each check lists the frames sent since the start of
    // the script, not only the latest ones.
    return [frames](Harness& h) { QCOMPARE(framesIn(h.sent), frames); };
}
Step expectState(OrvelTxState state) {
    return [state](Harness& h) { QCOMPARE(h.s.snapshot().TxState, state); };
}

// Enough transmit ticks for an answered command to leave and the next one
// to be sent: 5 -> 8, 8 -> 0, 0 -> 1, 1 -> sent.
constexpr int kNextSend = 4;
// Ticks after which an unanswered command is sent again.
constexpr int kResend = OrvelSession::ReplyWaitTicks + 1;

// These are bare command frames with no payload. They are the forms the session queues for its own
// status, settings, clear-buffer and next-record requests.
const QByteArray kStatus = frame(Orvel::StatusRequest);
const QByteArray kSettings = frame(Orvel::SettingsRequest);
const QByteArray kClear = frame(Orvel::ClearBuffer);
const QByteArray kNext = frame(Orvel::NextRecord);

// A case is a script of steps plus the expected end state. `sent` and `records` are compared in
// full.
struct Case {
    const char* name;
    std::vector<Step> steps;
    QList<QByteArray> sent;    // every frame handed to the port, in order
    QList<QByteArray> records; // every record handed over, in order
    OrvelTxState txState;
    // This is how many times the harness was told the device is silent.
    int silent = 0;
    // This is how many queued clear-buffer commands a restart reported as dropped.
    int clearDropped = 0;
    int broken = -1; // broken frames reported; -1: not checked
};

// The table is built once, on first call. script_data and script both index it, so row order fixes
// each test index. In the second case, tx(2) sends the settings request and each further kResend
// ticks resends it. With 2 + 5 * kResend + 50 ticks, that gives five sends, then GivenUp and one
// silent report, and the queued status request is never sent.
const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {"command answered, the next one goes",
         {queue(0x82), queue(0x81), tx(2), expectSent({kSettings}), tx(50), expectSent({kSettings}),
          feed(frame(0x82, "DATE_TIME 12/12/2015 14:03:09")), tx(kNextSend)},
         {kSettings, kStatus},
         {},
         OrvelTxState::AwaitReply},
        {"unanswered command sent five times, then the device is silent",
         {queue(0x82), queue(0x81), tx(2 + 5 * kResend + 50)},
         {kSettings, kSettings, kSettings, kSettings, kSettings},
         {},
         OrvelTxState::GivenUp,
         1},
        {"answer to a resend ends the resends",
         {queue(0x81), tx(2 + kResend), expectSent({kStatus, kStatus}), feed(frame(0x81, "RECORD 0")),
          tx(3 * kResend)},
         {kStatus, kStatus},
         {},
         OrvelTxState::Idle},
        {"a reply to another command is not the answer",
         {queue(0x81), tx(2), feed(frame(0x85, "CALL UNASKED")), tx(kResend)},
         {kStatus, kStatus},
         {"CALL UNASKED"},
         OrvelTxState::AwaitReply},
        {"stray 0x60 before a record frame",
         {queue(0x85), tx(2), feed(QByteArray(1, Orvel::StartByte) + frame(0x85, "CALL 1 0101 00:01"))},
         {kNext},
         {"CALL 1 0101 00:01"},
         OrvelTxState::AwaitReply},
        {"cut-short frame, then a good one at once",
         {queue(0x85), tx(2),
          feed(frame(0x85, "CALL A 0101 00:01").left(9) + frame(0x85, "CALL B 0102 00:02"))},
         {kNext},
         {"CALL B 0102 00:02"},
         OrvelTxState::AwaitReply,
         0,
         0,
         1},
        {"cut-short frame left idle, then a good one",
         {queue(0x85), tx(2), feed(frame(0x85, "CALL A 0101 00:01").left(9)),
          quiet(OrvelUnpacker::IdlePassesCutShort + 1), feed(frame(0x85, "CALL B 0102 00:02"))},
         {kNext},
         {"CALL B 0102 00:02"},
         OrvelTxState::AwaitReply,
         0,
         0,
         1},
        {"a frame arriving in pieces is one record",
         {queue(0x85), tx(2), feed(frame(0x85, "CALL C 0103 00:03").left(6)), quiet(3),
          feed(frame(0x85, "CALL C 0103 00:03").mid(6))},
         {kNext},
         {"CALL C 0103 00:03"},
         OrvelTxState::AwaitReply,
         0,
         0,
         0},
        {"empty 0x85 reply is no record",
         {queue(0x85), tx(2), feed(frame(0x85)), tx(kNextSend)},
         {kNext},
         {},
         OrvelTxState::Idle},
        {"0x85 reply of blanks is no record",
         {queue(0x85), tx(2), feed(frame(0x85, " \r\n")), tx(kNextSend)},
         {kNext},
         {},
         OrvelTxState::Idle},
        {"repeated record frame is handed over once",
         {queue(0x85), tx(2), feed(frame(0x85, "CALL 1 0101 00:01")), feed(frame(0x85, "CALL 1 0101 00:01"))},
         {kNext},
         {"CALL 1 0101 00:01"},
         OrvelTxState::AwaitReply},
        {"repeated frame after a resend is still handed over once",
         {queue(0x85), tx(2), feed(frame(0x85, "CALL A 0101 00:01").left(9)),
          quiet(OrvelUnpacker::IdlePassesCutShort + 1), tx(kResend), expectSent({kNext, kNext}),
          feed(frame(0x85, "CALL B 0102 00:02") + frame(0x85, "CALL B 0102 00:02")), tx(kNextSend),
          feed(frame(0x85, "CALL B 0102 00:02"))},
         {kNext, kNext},
         {"CALL B 0102 00:02"},
         OrvelTxState::Idle,
         0,
         0,
         1},
        {"answer to the first send and to the resend are two records",
         {queue(0x85), tx(2 + kResend), feed(frame(0x85, "CALL A 0101 00:01")),
          feed(frame(0x85, "CALL B 0102 00:02"))},
         {kNext, kNext},
         {"CALL A 0101 00:01", "CALL B 0102 00:02"},
         OrvelTxState::AwaitReply},
        {"the same text asked for twice is two records",
         {queue(0x85), queue(0x85), tx(2), feed(frame(0x85, "CALL 1 0101 00:01")), tx(kNextSend),
          feed(frame(0x85, "CALL 1 0101 00:01"))},
         {kNext, kNext},
         {"CALL 1 0101 00:01", "CALL 1 0101 00:01"},
         OrvelTxState::AwaitReply},
        {"no record asked for while storage cannot take more",
         {feed(frame(0x81, "RECORD 2")), storage(false), recordTicks(30), tx(10), expectSent({}),
          storage(true), recordTicks(2), tx(2)},
         {kNext},
         {},
         OrvelTxState::AwaitReply},
        {"storage full after a record: the next waits until it is free",
         {feed(frame(0x81, "RECORD 2")), recordTicks(2), tx(2), feed(frame(0x85, "CALL 1 0101 00:01")),
          storage(false), recordTicks(30), tx(10), expectSent({kNext}), storage(true), recordTicks(1),
          tx(kNextSend)},
         {kNext, kNext},
         {"CALL 1 0101 00:01"},
         OrvelTxState::AwaitReply},
        {"restart drops a queued clear-buffer and what waited to be sent",
         {queue(0x81), portBlocked(true), tx(2), clearBuffer(), restart(), portBlocked(false), queue(0x82),
          tx(2)},
         {kSettings},
         {},
         OrvelTxState::AwaitReply,
         0,
         1},
        {"restart without a clear-buffer queued tells nothing",
         {queue(0x81), tx(2), restart(), expectState(OrvelTxState::Idle), tx(kResend * 6)},
         {kStatus},
         {},
         OrvelTxState::Idle},
        {"a clear-buffer that was sent is not dropped by a later restart",
         {clearBuffer(), tx(2), feed(frame(0x83)), restart()},
         {kClear},
         {},
         OrvelTxState::Idle},
        {"records fetched back to back while the device announces them",
         {arrive(frame(0x81, "RECORD 3")), recordTicks(2), tx(2), expectSent({kNext}),
          arrive(frame(0x85, "CALL 1 0101 00:01")), expectSent({kNext, kNext}),
          arrive(frame(0x85, "CALL 2 0102 00:02")), expectSent({kNext, kNext, kNext}),
          arrive(frame(0x85, "CALL 3 0103 00:03")), tx(kNextSend)},
         {kNext, kNext, kNext},
         {"CALL 1 0101 00:01", "CALL 2 0102 00:02", "CALL 3 0103 00:03"},
         OrvelTxState::Idle},
        {"back to back stops while storage refuses rows, goes on when it takes them",
         {arrive(frame(0x81, "RECORD 3")), recordTicks(2), tx(2), storage(false),
          arrive(frame(0x85, "CALL 1 0101 00:01")), tx(kNextSend), recordTicks(20), expectSent({kNext}),
          storage(true), recordTicks(1), tx(kNextSend - 2), expectSent({kNext, kNext}),
          arrive(frame(0x85, "CALL 2 0102 00:02"))},
         {kNext, kNext, kNext},
         {"CALL 1 0101 00:01", "CALL 2 0102 00:02"},
         OrvelTxState::AwaitReply},
        {"back to back ends when the device has nothing left",
         {arrive(frame(0x81, "RECORD 5")), recordTicks(2), tx(2), arrive(frame(0x85, "CALL 1 0101 00:01")),
          arrive(frame(0x85)), expectSent({kNext, kNext}), recordTicks(20), tx(3 * kNextSend)},
         {kNext, kNext},
         {"CALL 1 0101 00:01"},
         OrvelTxState::Idle},
        {"a status request due during the round goes between two records",
         {arrive(frame(0x81, "RECORD 3")), recordTicks(2), tx(2), queue(0x81),
          arrive(frame(0x85, "CALL 1 0101 00:01")), expectSent({kNext, kStatus}),
          arrive(frame(0x81, "RECORD 2")), expectSent({kNext, kStatus, kNext}),
          arrive(frame(0x85, "CALL 2 0102 00:02"))},
         {kNext, kStatus, kNext, kNext},
         {"CALL 1 0101 00:01", "CALL 2 0102 00:02"},
         OrvelTxState::AwaitReply},
        {"an unanswered request of a fast round is resent on the ticks, then given up",
         {arrive(frame(0x81, "RECORD 3")), recordTicks(2), tx(2), arrive(frame(0x85, "CALL 1 0101 00:01")),
          tx(kResend), expectSent({kNext, kNext, kNext}), tx(5 * kResend)},
         {kNext, kNext, kNext, kNext, kNext, kNext},
         {"CALL 1 0101 00:01"},
         OrvelTxState::GivenUp,
         1},
        {"with no round running, an answer waits for the transmit ticks",
         {queue(0x81), queue(0x82), tx(2), arrive(frame(0x81, "RECORD 0")), expectSent({kStatus}),
          tx(kNextSend)},
         {kStatus, kSettings},
         {},
         OrvelTxState::AwaitReply},
        {"resends come a reply wait and one tick apart",
         {queue(0x82), tx(2), expectSent({kSettings}), tx(kResend - 1), expectSent({kSettings}), tx(1)},
         {kSettings, kSettings},
         {},
         OrvelTxState::AwaitReply},
        {"a restart after giving up starts afresh",
         {queue(0x82), queue(0x81), tx(2 + OrvelSession::MaxSends * kResend),
          expectState(OrvelTxState::GivenUp), restart(), queue(0x82), queue(0x81), tx(2),
          feed(frame(0x82, "LOCAL_IP 10.0.0.5")), tx(kNextSend)},
         {kSettings, kSettings, kSettings, kSettings, kSettings, kSettings, kStatus},
         {},
         OrvelTxState::AwaitReply,
         1},
    };
    // The function returns a reference to the static table, so repeated calls do not rebuild it.
    return table;
}

} // namespace

// These tests run the session with no port, timer or database: only bytes fed in and ticks driven
// by hand.
class TstOrvelSession : public QObject {
    Q_OBJECT
private slots:
    void script_data();
    void script();
    void clearBufferPausesPollsUntilItsReply();
    void recordRoundEndsWhenNoRecordComes();
    void statusPollWaitsForItsReplyAndIsForcedAfterARestart();
    void fullQueueRefusesCommandAndReportsIt();
    void refusedPasswordCommandNeverReachesTheLog();
    void resetKeepsWhatIsAwaitedAndWhatTheDeviceReported();
    void receiveTakesOnlyWhatFits();
    void outgoingBytesLeaveInOrderWhateverTheRoom();
    void brokenFrameGoesToRawViewWithoutPassword();
    void statusReplyFillsDeviceFactsAndPanels_data();
    void statusReplyFillsDeviceFactsAndPanels();
};

// Each row carries only an index into cases(), and the row is named after the case.
void TstOrvelSession::script_data() {
    QTest::addColumn<int>("index");
    for (size_t i = 0; i < cases().size(); ++i)
        QTest::newRow(cases()[i].name) << static_cast<int>(i);
}

// A failed QVERIFY or QCOMPARE inside a Step only returns from its lambda. The loop therefore
// checks currentTestFailed after each step and stops, so later steps do not run on a broken state.
void TstOrvelSession::script() {
    QFETCH(int, index);
    const Case& c = cases()[static_cast<size_t>(index)];
    Harness h;
    for (const Step& step : c.steps) {
        step(h);
        if (QTest::currentTestFailed())
            return;
    }
    QCOMPARE(framesIn(h.sent), c.sent);
    QCOMPARE(h.records, c.records);
    QCOMPARE(h.s.snapshot().TxState, c.txState);
    QCOMPARE(h.silent, c.silent);
    QCOMPARE(h.clearDropped, c.clearDropped);
    // When broken is -1, the broken-frame count is not checked for that case.
    if (c.broken >= 0)
        QCOMPARE(h.s.brokenFrameCount(), c.broken);
    // Every record handed over is in the raw view too.
    for (const QByteArray& r : c.records)
        QVERIFY(h.rawView.contains(r));
}

// Queuing a clear-buffer pauses the polls, which h.polls records as false. A settings reply in
// between does not resume them. Only the 0x83 reply resumes them, records true, drops the pending
// record count, and writes its mark to the raw view.
void TstOrvelSession::clearBufferPausesPollsUntilItsReply() {
    Harness h;
    h.feed(frame(0x81, "RECORD 4"));
    // With a RECORD value of 4, one record tick sets RecordsToFetch to 4.
    h.s.recordTick(true, true); // a round of four begins
    QCOMPARE(h.s.snapshot().RecordsToFetch, 4);
    QVERIFY(h.s.Queue_Clear_Buffer());
    QCOMPARE(h.polls, QList<bool>{false});
    h.transmitTick();
    h.transmitTick();
    h.feed(frame(0x82, "LOCAL_IP 10.0.0.5"));
    QCOMPARE(h.polls, QList<bool>{false});
    h.feed(frame(0x83));
    QCOMPARE(h.polls, (QList<bool>{false, true}));
    QCOMPARE(h.s.snapshot().RecordsToFetch, 0);
    QCOMPARE(h.rawView.last(), QByteArray(" {R}") + QByteArray(5, '\x05'));
}

void TstOrvelSession::recordRoundEndsWhenNoRecordComes() {
    Harness h;
    h.feed(frame(0x81, "RECORD 3"));
    h.s.recordTick(true, true); // a round begins
    QCOMPARE(h.s.snapshot().RecordsState, OrvelRecordsState::RequestNext);
    QCOMPARE(h.s.snapshot().RecordsToFetch, 3);
    h.s.recordTick(true, true); // the request is queued
    QCOMPARE(h.s.snapshot().RecordsState, OrvelRecordsState::AwaitRecord);
    QCOMPARE(h.s.snapshot().queued, QList<QByteArray>{kNext});
    // Each tick up to RecordWaitLimit adds one to the wait count while the round stays in
    // AwaitRecord.
    for (int t = 1; t <= OrvelSession::RecordWaitLimit; ++t) {
        h.s.recordTick(true, true);
        QCOMPARE(h.s.snapshot().RecordWaitTicks, t);
        QCOMPARE(h.s.snapshot().RecordsState, OrvelRecordsState::AwaitRecord);
    }
    QCOMPARE(h.panels.back(), (std::pair<int, QString>{Panel::DevicePoll, QStringLiteral("0-15-59")}));
    // The tick after the limit ends the round and resets the wait count.
    h.s.recordTick(true, true);
    QCOMPARE(h.s.snapshot().RecordsState, OrvelRecordsState::RoundEnded);
    QCOMPARE(h.s.snapshot().RecordWaitTicks, 0);
    // Twenty more ticks queue nothing, so an ended round sends no further request on its own.
    for (int t = 0; t < 20; ++t)
        h.s.recordTick(true, true);
    QCOMPARE(h.s.snapshot().queued.size(), 1); // one request in the round, no more
    // The status poll goes on, and its next reply opens a new round.
    for (int t = 0; t <= OrvelSession::StatusDueTick; ++t)
        h.s.statusTick();
    QCOMPARE(h.s.snapshot().queued, (QList<QByteArray>{kNext, kStatus}));
    // The status reply moves RoundEnded to Idle. Two record ticks then begin a new round and queue
    // its next-record request.
    h.feed(frame(0x81, "RECORD 2"));
    QCOMPARE(h.s.snapshot().RecordsState, OrvelRecordsState::Idle);
    h.s.recordTick(true, true);
    h.s.recordTick(true, true);
    QCOMPARE(h.s.snapshot().queued, (QList<QByteArray>{kNext, kStatus, kNext}));

    // With the platform disabled no round begins.
    Harness off;
    off.feed(frame(0x81, "RECORD 3"));
    // Passing false as the second argument keeps the round from starting, even though the device
    // reported three records.
    for (int t = 0; t < 20; ++t)
        off.s.recordTick(true, false);
    QCOMPARE(off.s.snapshot().RecordsState, OrvelRecordsState::Idle);
    QVERIFY(off.s.snapshot().queued.isEmpty());
}

void TstOrvelSession::statusPollWaitsForItsReplyAndIsForcedAfterARestart() {
    // No further request while the reply is missing.
    Harness h;
    // The first request goes out and then the poll waits. Its tick count stays at 0 for all 200
    // ticks while the reply is missing.
    for (int t = 0; t < 200; ++t)
        h.s.statusTick();
    QCOMPARE(h.s.snapshot().queued, QList<QByteArray>{kStatus});
    QCOMPARE(h.s.snapshot().StatusState, OrvelStatusState::AwaitReply);
    QCOMPARE(h.s.snapshot().StatusTickCount, 0);
    h.feed(frame(0x81, "RECORD 0"));
    QCOMPARE(h.s.snapshot().StatusState, OrvelStatusState::Counting);
    for (int t = 0; t <= OrvelSession::StatusDueTick; ++t)
        h.s.statusTick();
    QCOMPARE(h.s.snapshot().queued, (QList<QByteArray>{kStatus, kStatus}));

    // A restart while a request is due leaves the count past the due tick:
    // the request then comes on the forced tick.
    Harness r;
    for (int t = 0; t < OrvelSession::StatusDueTick; ++t)
        r.s.statusTick();
    QCOMPARE(r.s.snapshot().StatusState, OrvelStatusState::RequestDue);
    // The restart returns the poll to Counting but keeps the count at StatusDueTick. The due tick
    // has passed, so no request comes until the count reaches StatusForceTick.
    r.s.Restart_Orvel_Link();
    QCOMPARE(r.s.snapshot().StatusState, OrvelStatusState::Counting);
    for (int t = OrvelSession::StatusDueTick; t < OrvelSession::StatusForceTick; ++t) {
        QVERIFY2(r.s.snapshot().queued.isEmpty(), qPrintable(QStringLiteral("queued at count %1").arg(t)));
        r.s.statusTick();
    }
    QCOMPARE(r.s.snapshot().StatusState, OrvelStatusState::RequestDue);
    // The forced tick queues the request and resets the count to 0.
    r.s.statusTick();
    QCOMPARE(r.s.snapshot().queued, QList<QByteArray>{kStatus});
    QCOMPARE(r.s.snapshot().StatusTickCount, 0);
}

void TstOrvelSession::fullQueueRefusesCommandAndReportsIt() {
    Harness h;
    // This fills the queue exactly to Capacity.
    for (int i = 0; i < OrvelTxCue::Capacity; ++i)
        QVERIFY(h.s.Queue_Orvel_Command(kNext));
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("command queue full.*Queue_Orvel_Command")));
    // The refused command logs a warning and leaves the queue unchanged: its length and both ends
    // are still the next-record frames.
    QVERIFY(!h.s.Queue_Orvel_Command(kSettings));
    QCOMPARE(h.s.snapshot().queued.size(), OrvelTxCue::Capacity);
    QCOMPARE(h.s.snapshot().queued.value(0), kNext);
    QCOMPARE(h.s.snapshot().queued.last(), kNext);
}

namespace {
// A plain global collector is needed because qInstallMessageHandler takes a function pointer,
// which cannot capture local state.
QStringList g_logged;
void collectMessages(QtMsgType, const QMessageLogContext&, const QString& msg) {
    g_logged << msg;
}
} // namespace

void TstOrvelSession::refusedPasswordCommandNeverReachesTheLog() {
    Harness h;
    for (int i = 0; i < OrvelTxCue::Capacity; ++i)
        QVERIFY(h.s.Queue_Orvel_Command(kNext));
    // This enables every category matching the rule, so even debug lines reach the collector.
    QLoggingCategory::setFilterRules(QStringLiteral("tevrin.*=true"));
    g_logged.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collectMessages);
    const bool queued =
        h.s.Queue_Orvel_Command(OrvelSession::Build_Orvel_LAN_Parm(8, QStringLiteral("SECRET1")));
    // The handler and the filter rules are restored before any check, so a failing QVERIFY cannot
    // leave them installed for later tests.
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
    QVERIFY(!queued);
    QVERIFY(!g_logged.isEmpty());
    // The password must appear neither as text nor as space-separated hex, in either letter case.
    const QString secretHex = QString::fromLatin1(QByteArray("SECRET1").toHex(' '));
    for (const QString& line : g_logged) {
        QVERIFY2(!line.contains(QStringLiteral("SECRET1")), qPrintable(line));
        QVERIFY2(!line.contains(secretHex, Qt::CaseInsensitive), qPrintable(line));
    }
}

void TstOrvelSession::resetKeepsWhatIsAwaitedAndWhatTheDeviceReported() {
    Harness h;
    // A settings request sent four times, the last 33 ticks ago.
    QVERIFY(h.s.Queue_Orvel_Command(kSettings));
    // The first send happens at tick 2, and one resend follows every kResend ticks. After 2 + 3 *
    // kResend + 33 ticks, that makes four sends with three timeouts, the last send 33 ticks ago.
    tx(2 + 3 * kResend + 33)(h);
    QCOMPARE(framesIn(h.sent).size(), 4);
    // A round of three, 12 ticks into waiting for its first record.
    h.feed(frame(0x81, "RECORD 3"));
    for (int t = 0; t < 2 + 12; ++t)
        h.s.recordTick(true, true);
    // A status request due, and a frame begun.
    for (int t = 0; t < OrvelSession::StatusDueTick; ++t)
        h.s.statusTick();
    // The start byte and one more byte begin a frame without finishing it.
    h.feed(QByteArray("\x60\x00", 2));
    const OrvelSnapshot before = h.s.snapshot();
    QCOMPARE(before.TxState, OrvelTxState::AwaitReply);
    QCOMPARE(before.InFlight.timeouts, 3);
    QCOMPARE(before.StatusState, OrvelStatusState::RequestDue);
    QCOMPARE(before.RecordsState, OrvelRecordsState::AwaitRecord);
    QVERIFY(h.s.frameState().InFrame);

    // The reset returns the transmit, status and record machines and the unpacker to idle, and it
    // clears the timeout count. The awaited flag, the ticks already waited, the record counters,
    // the status count and the queue all stay, as the checks below show.
    h.s.Reset_Orvel_Link();
    const OrvelSnapshot after = h.s.snapshot();
    QCOMPARE(after.TxState, OrvelTxState::Idle);
    QCOMPARE(after.StatusState, OrvelStatusState::Counting);
    QCOMPARE(after.RecordsState, OrvelRecordsState::Idle);
    QCOMPARE(after.InFlight.timeouts, 0);
    QVERIFY(!h.s.frameState().InFrame);
    // What stays.
    QVERIFY(after.InFlight.awaitingReply);
    QCOMPARE(after.InFlight.waitedTicks, 33);
    QCOMPARE(after.RecordWaitTicks, 12);
    QCOMPARE(after.RecordsToFetch, 3);
    QCOMPARE(after.BufferRecordCount, 3);
    QCOMPARE(after.StatusTickCount, OrvelSession::StatusDueTick);
    QCOMPARE(after.queued, before.queued);
    // The machines go on from idle: the command still at the head is sent again.
    tx(2)(h);
    QCOMPARE(framesIn(h.sent), QList<QByteArray>(5, kSettings));
}

void TstOrvelSession::receiveTakesOnlyWhatFits() {
    Harness h;
    QByteArray burst;
    QList<QByteArray> payloads;
    // Each payload is about 100 bytes. Frames are added until the burst is larger than
    // ReceiveCapacity, so it cannot fit in one feed.
    for (int i = 0; burst.size() <= OrvelSession::ReceiveCapacity; ++i) {
        payloads << "REC " + QByteArray::number(i).rightJustified(4, '0') + ' ' + QByteArray(90, 'x');
        burst += frame(0x85, payloads.last());
    }
    // What does not fit is refused, never overwritten; the caller keeps it.
    QCOMPARE(h.s.receiveRoom(), OrvelSession::ReceiveCapacity);
    // feed returns how many bytes it stored. A full buffer stores 0 and leaves the rest to the
    // caller.
    const int stored = h.s.feed(burst);
    QCOMPARE(stored, OrvelSession::ReceiveCapacity);
    QCOMPARE(h.s.receiveRoom(), 0);
    QCOMPARE(h.s.feed("more"), 0);
    QByteArray rest = burst.mid(stored);
    // One unpack pass empties the whole receive buffer, even with a frame cut at its end, so all
    // of the room comes back.
    h.s.unpackTick();
    QCOMPARE(h.s.receiveRoom(), OrvelSession::ReceiveCapacity);
    while (!rest.isEmpty()) {
        const int n = h.s.feed(rest);
        QVERIFY(n > 0);
        rest.remove(0, n);
        h.s.unpackTick();
    }
    // Every payload arrives once and in order, even when frames are split across feeds.
    QCOMPARE(h.records, payloads);
}

void TstOrvelSession::outgoingBytesLeaveInOrderWhateverTheRoom() {
    Harness h;
    // With the port blocked, the command stays in the session's outgoing bytes, so takeOutgoing
    // can drain it by hand.
    h.portBlocked = true;
    QVERIFY(h.s.Queue_Orvel_Command(OrvelSession::Build_Orvel_LAN_Parm(1, QStringLiteral("10.0.0.20"))));
    h.transmitTick();
    QVERIFY(h.s.transmitTick());
    QVERIFY(h.s.hasOutgoing());
    QByteArray out;
    while (h.s.hasOutgoing()) {
        // Three-byte chunks that join back into the exact frame show that the bytes are taken in
        // order without loss or repetition.
        const QByteArray chunk = h.s.takeOutgoing(3);
        QVERIFY(chunk.size() <= 3);
        out += chunk;
    }
    QCOMPARE(out, OrvelSession::Build_Orvel_LAN_Parm(1, QStringLiteral("10.0.0.20")));
    // Asking for zero bytes returns nothing, and the command stays awaiting its reply even though
    // it left in pieces.
    QVERIFY(h.s.takeOutgoing(0).isEmpty());
    QVERIFY(h.s.awaitingReply());
}

void TstOrvelSession::brokenFrameGoesToRawViewWithoutPassword() {
    Harness h;
    // A settings reply (it carries the SMDR password) cut short and left idle.
    h.feed(frame(0x82, "SMDR_PASSWORD SECRET1,LOCAL_IP 10.0.0.5").left(20));
    // IdlePassesCutShort + 1 idle passes are enough to declare the partial frame broken.
    for (int i = 0; i <= OrvelUnpacker::IdlePassesCutShort; ++i)
        h.s.unpackTick();
    QCOMPARE(h.s.brokenFrameCount(), 1);
    // For a broken settings frame, the raw view gets only a fixed note, never the payload that
    // carries the password.
    QCOMPARE(h.rawView, QList<QByteArray>{" {X} settings frame dropped"});
    // A broken record frame is shown as it came.
    h.feed(frame(0x85, "CALL X").left(7));
    for (int i = 0; i <= OrvelUnpacker::IdlePassesCutShort; ++i)
        h.s.unpackTick();
    QCOMPARE(h.s.brokenFrameCount(), 2);
    // A broken record frame shows the payload bytes that had arrived after its mark.
    QCOMPARE(h.rawView.last(), QByteArray(" {X}CAL"));
    QVERIFY(h.records.isEmpty());
}

void TstOrvelSession::statusReplyFillsDeviceFactsAndPanels_data() {
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("power");
    QTest::addColumn<QString>("powerPanel");
    QTest::addColumn<int>("records");
    QTest::addColumn<double>("percent");
    QTest::newRow("on battery") << QByteArray("ID QXD_9001,POWER BATTERY,RECORD 7,PERCENTAGE 12.5")
                                << QStringLiteral("QXD-9001") << QStringLiteral("BATTERY")
                                << QStringLiteral("Bat") << 7 << 12.5;
    // Fields the collector has no use for are passed over.
    QTest::newRow("on mains, every field")
        << QByteArray(
               "ID QXD_9003,VERSION 2.1,POWER AC,CHARGE NO,BAT_LEVEL 4.1,SD YES,RECORD 12,PERCENTAGE 3.5")
        << QStringLiteral("QXD-9003") << QStringLiteral("AC") << QStringLiteral("Pwr") << 12 << 3.5;
}

void TstOrvelSession::statusReplyFillsDeviceFactsAndPanels() {
    QFETCH(QByteArray, payload);
    QFETCH(QString, model);
    QFETCH(QString, power);
    QFETCH(QString, powerPanel);
    QFETCH(int, records);
    QFETCH(double, percent);
    Harness h;
    // StatusDueTick + 1 ticks put the first request in the queue and leave the poll in AwaitReply.
    for (int t = 0; t <= OrvelSession::StatusDueTick; ++t)
        h.s.statusTick();
    QCOMPARE(h.s.snapshot().StatusState, OrvelStatusState::AwaitReply);
    QCOMPARE(h.s.snapshot().queued, QList<QByteArray>{kStatus});
    h.feed(frame(0x81, payload));
    QCOMPARE(h.s.snapshot().Buff_Model, model);
    QCOMPARE(h.s.snapshot().PowerSource, power);
    QCOMPARE(h.s.snapshot().BufferRecordCount, records);
    QCOMPARE(h.s.snapshot().BufferPercentFull, percent);
    QCOMPARE(h.s.snapshot().StatusState, OrvelStatusState::Counting);
    QCOMPARE(h.panel(Panel::PowerSource), powerPanel);
    QCOMPARE(h.panel(Panel::RecordCount), QString::number(records));
    // The raw view shows a status reply as its mark, not its text.
    QCOMPARE(h.rawView, QList<QByteArray>{QByteArray(" {S}") + QByteArray(5, '\x06')});
    // The status poll asks again on its fourth tick after the reply.
    for (int t = 0; t < OrvelSession::StatusDueTick; ++t) {
        QCOMPARE(h.s.snapshot().queued.size(), 1);
        h.s.statusTick();
    }
    // This tick reaches the due count and queues the second request.
    h.s.statusTick();
    QCOMPARE(h.s.snapshot().queued, (QList<QByteArray>{kStatus, kStatus}));
    QCOMPARE(h.s.snapshot().StatusState, OrvelStatusState::AwaitReply);
}

// The session needs no GUI, so a core application is enough for the event loop these tests use.
QTEST_GUILESS_MAIN(TstOrvelSession)
#include "tst_orvelsession.moc"
