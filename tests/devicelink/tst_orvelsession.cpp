// The ORVEL session alone: fed bytes and ticks, no port, no timer, no
// database. Each case is a script of inputs and what must come out of it.
#include "core/clock.h"
#include "core/statusview.h"
#include "devicelink/orvelsession.h"

#include <QTest>
#include <functional>
#include <vector>

namespace {

class StillClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime(QDate(2015, 12, 12), QTime(14, 3, 9)); }
};

QByteArray frame(quint8 code, const QByteArray& payload = {}) {
    return Orvel::BuildFrame(code, payload);
}

// Cuts the bytes a session gave to send into frames.
QList<QByteArray> framesIn(QByteArray bytes) {
    QList<QByteArray> out;
    while (bytes.size() >= 5 && bytes.at(0) == Orvel::StartByte) {
        const int n = static_cast<quint8>(bytes.at(1)) * 256 + static_cast<quint8>(bytes.at(2));
        if (bytes.size() < n + 5)
            break;
        out << bytes.left(n + 5);
        bytes.remove(0, n + 5);
    }
    if (!bytes.isEmpty())
        out << bytes; // anything that is not a whole frame shows up as itself
    return out;
}

// A session with every output recorded, and a port that takes whatever is
// due unless told the port is blocked.
struct Harness {
    StillClock clock;
    OrvelSession s{clock};
    QByteArray sent;
    QList<QByteArray> records;
    QList<QByteArray> rawView;
    QList<bool> polls;
    QList<std::pair<int, QString>> panels;
    int silent = 0;
    int clearDropped = 0;
    bool storageAcceptsMore = true;
    bool fetching = true;
    bool portBlocked = false;

    Harness() {
        OrvelSession::Outputs out;
        out.record = [this](const QByteArray& line) { records << line; };
        out.rawViewLine = [this](const QByteArray& line) { rawView << line; };
        out.deviceSilent = [this] { ++silent; };
        out.switchPolls = [this](bool run) { polls << run; };
        out.clearBufferDropped = [this] { ++clearDropped; };
        out.panel = [this](int index, const QString& text) { panels.push_back({index, text}); };
        s.setOutputs(std::move(out));
    }

    void transmitTick() {
        if (s.transmitTick() && !portBlocked)
            sent += s.takeOutgoing(1 << 20);
    }
    void drain() { sent += s.takeOutgoing(1 << 20); }
    // What the link does after every read: the machines move on at once.
    void onward() {
        if (s.fetchOnward(storageAcceptsMore, fetching) && !portBlocked)
            sent += s.takeOutgoing(1 << 20);
    }
    void feed(const QByteArray& bytes, OrvelTransport transport = OrvelTransport::Serial) {
        QCOMPARE(s.feed(transport, bytes), bytes.size());
        s.unpackTick(transport);
    }
};

using Step = std::function<void(Harness&)>;

Step queue(quint8 code) {
    return [code](Harness& h) { QVERIFY(h.s.Queue_Orvel_Command(frame(code))); };
}
Step clearBuffer() {
    return [](Harness& h) { QVERIFY(h.s.Queue_Clear_Buffer()); };
}
Step tx(int ticks) {
    return [ticks](Harness& h) {
        for (int i = 0; i < ticks; ++i)
            h.transmitTick();
    };
}
Step feed(const QByteArray& bytes, OrvelTransport transport = OrvelTransport::Serial) {
    return [bytes, transport](Harness& h) { h.feed(bytes, transport); };
}
// Bytes arriving on a read event: unpacked, then the machines move on.
Step arrive(const QByteArray& bytes) {
    return [bytes](Harness& h) {
        h.feed(bytes);
        h.onward();
    };
}
// Unpack passes in which nothing arrives.
Step quiet(int passes) {
    return [passes](Harness& h) {
        for (int i = 0; i < passes; ++i)
            h.s.unpackTick(OrvelTransport::Serial);
    };
}
Step recordTicks(int ticks) {
    return [ticks](Harness& h) {
        for (int i = 0; i < ticks; ++i)
            h.s.recordTick(h.storageAcceptsMore, h.fetching);
    };
}
Step storage(bool acceptsMore) {
    return [acceptsMore](Harness& h) { h.storageAcceptsMore = acceptsMore; };
}
Step portBlocked(bool blocked) {
    return [blocked](Harness& h) { h.portBlocked = blocked; };
}
Step restart() {
    return [](Harness& h) { h.s.Restart_Orvel_Link(); };
}
// Checks in the middle of a script.
Step expectSent(QList<QByteArray> frames) {
    return [frames](Harness& h) { QCOMPARE(framesIn(h.sent), frames); };
}
Step expectState(OrvelTxState state) {
    return [state](Harness& h) { QCOMPARE(h.s.TxState, state); };
}

// Enough transmit ticks for an answered command to leave and the next one
// to be sent: 5 -> 8, 8 -> 0, 0 -> 1, 1 -> sent.
constexpr int kNextSend = 4;
// Ticks after which an unanswered command is sent again.
constexpr int kResend = OrvelSession::ReplyWaitTicks + 1;

const QByteArray kStatus = frame(Orvel::StatusRequest);
const QByteArray kSettings = frame(Orvel::SettingsRequest);
const QByteArray kClear = frame(Orvel::ClearBuffer);
const QByteArray kNext = frame(Orvel::NextRecord);

struct Case {
    const char* name;
    std::vector<Step> steps;
    QList<QByteArray> sent;    // every frame handed to the port, in order
    QList<QByteArray> records; // every record handed over, in order
    OrvelTxState txState;
    int silent = 0;
    int clearDropped = 0;
    int broken = -1; // broken frames reported; -1: not checked
};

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
        {"records over the TCP ring",
         {queue(0x85), tx(2), feed(frame(0x85, "CALL T 0104 00:04"), OrvelTransport::Tcp)},
         {kNext},
         {"CALL T 0104 00:04"},
         OrvelTxState::AwaitReply},
    };
    return table;
}

} // namespace

class TstOrvelSession : public QObject {
    Q_OBJECT
private slots:
    void script_data();
    void script();
    void clearBufferPausesPollsUntilItsReply();
    void recordRoundEndsWhenNoRecordComes();
    void receiveTakesOnlyWhatFits();
    void outgoingBytesLeaveInOrderWhateverTheRoom();
    void brokenFrameGoesToRawViewWithoutPassword();
    void statusReplyFillsDeviceFactsAndPanels();
};

void TstOrvelSession::script_data() {
    QTest::addColumn<int>("index");
    for (size_t i = 0; i < cases().size(); ++i)
        QTest::newRow(cases()[i].name) << static_cast<int>(i);
}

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
    QCOMPARE(h.s.TxState, c.txState);
    QCOMPARE(h.silent, c.silent);
    QCOMPARE(h.clearDropped, c.clearDropped);
    if (c.broken >= 0)
        QCOMPARE(h.s.brokenFrameCount(), c.broken);
    // Every record handed over is in the raw view too.
    for (const QByteArray& r : c.records)
        QVERIFY(h.rawView.contains(r));
}

void TstOrvelSession::clearBufferPausesPollsUntilItsReply() {
    Harness h;
    h.s.RecordsToFetch = 4;
    QVERIFY(h.s.Queue_Clear_Buffer());
    QCOMPARE(h.polls, QList<bool>{false});
    h.transmitTick();
    h.transmitTick();
    h.feed(frame(0x82, "LOCAL_IP 10.0.0.5"));
    QCOMPARE(h.polls, QList<bool>{false});
    h.feed(frame(0x83));
    QCOMPARE(h.polls, (QList<bool>{false, true}));
    QCOMPARE(h.s.RecordsToFetch, 0);
    QCOMPARE(h.rawView.last(), QByteArray(" {R}") + QByteArray(5, '\x05'));
}

void TstOrvelSession::recordRoundEndsWhenNoRecordComes() {
    Harness h;
    h.feed(frame(0x81, "RECORD 3"));
    h.s.recordTick(true, true); // a round begins
    h.s.recordTick(true, true); // the request is queued
    QCOMPARE(h.s.RecordsState, OrvelRecordsState::AwaitRecord);
    for (int t = 0; t < OrvelSession::RecordWaitLimit; ++t)
        h.s.recordTick(true, true);
    QCOMPARE(h.s.RecordsState, OrvelRecordsState::AwaitRecord);
    QCOMPARE(h.panels.back(), (std::pair<int, QString>{Panel::DevicePoll, QStringLiteral("0-15-59")}));
    h.s.recordTick(true, true);
    QCOMPARE(h.s.RecordsState, OrvelRecordsState::RoundEnded);
    for (int t = 0; t < 20; ++t)
        h.s.recordTick(true, true);
    QCOMPARE(h.s.TxCue.count(), 1); // one request in the round, no more
    // With the platform disabled no round begins.
    h.feed(frame(0x81, "RECORD 3"));
    for (int t = 0; t < 20; ++t)
        h.s.recordTick(true, false);
    QCOMPARE(h.s.RecordsState, OrvelRecordsState::Idle);
    QCOMPARE(h.s.TxCue.count(), 1);
}

void TstOrvelSession::receiveTakesOnlyWhatFits() {
    Harness h;
    QByteArray burst;
    QList<QByteArray> payloads;
    for (int i = 0; i < 60; ++i) {
        payloads << "REC " + QByteArray::number(i).rightJustified(4, '0') + ' ' + QByteArray(90, 'x');
        burst += frame(0x85, payloads.last());
    }
    // What does not fit is refused, never overwritten; the caller keeps it.
    QCOMPARE(h.s.receiveRoom(OrvelTransport::Serial), RxRing::Capacity);
    const int stored = h.s.feed(OrvelTransport::Serial, burst);
    QCOMPARE(stored, RxRing::Capacity);
    QCOMPARE(h.s.receiveRoom(OrvelTransport::Serial), 0);
    QCOMPARE(h.s.feed(OrvelTransport::Serial, "more"), 0);
    QByteArray rest = burst.mid(stored);
    h.s.unpackTick(OrvelTransport::Serial);
    while (!rest.isEmpty()) {
        const int n = h.s.feed(OrvelTransport::Serial, rest);
        QVERIFY(n > 0);
        rest.remove(0, n);
        h.s.unpackTick(OrvelTransport::Serial);
    }
    QCOMPARE(h.records, payloads);
    QCOMPARE(h.s.receiveRoom(OrvelTransport::Tcp), TcpRxRing::Capacity);
}

void TstOrvelSession::outgoingBytesLeaveInOrderWhateverTheRoom() {
    Harness h;
    h.portBlocked = true;
    QVERIFY(h.s.Queue_Orvel_Command(OrvelSession::Build_Orvel_LAN_Parm(1, QStringLiteral("10.0.0.20"))));
    h.transmitTick();
    QVERIFY(h.s.transmitTick());
    QVERIFY(h.s.hasOutgoing());
    QByteArray out;
    while (h.s.hasOutgoing()) {
        const QByteArray chunk = h.s.takeOutgoing(3);
        QVERIFY(chunk.size() <= 3);
        out += chunk;
    }
    QCOMPARE(out, OrvelSession::Build_Orvel_LAN_Parm(1, QStringLiteral("10.0.0.20")));
    QVERIFY(h.s.takeOutgoing(0).isEmpty());
    QVERIFY(h.s.awaitingReply());
}

void TstOrvelSession::brokenFrameGoesToRawViewWithoutPassword() {
    Harness h;
    // A settings reply (it carries the SMDR password) cut short and left idle.
    h.feed(frame(0x82, "SMDR_PASSWORD SECRET1,LOCAL_IP 10.0.0.5").left(20));
    for (int i = 0; i <= OrvelUnpacker::IdlePassesCutShort; ++i)
        h.s.unpackTick(OrvelTransport::Serial);
    QCOMPARE(h.s.brokenFrameCount(), 1);
    QCOMPARE(h.rawView, QList<QByteArray>{" {X} settings frame dropped"});
    // A broken record frame is shown as it came.
    h.feed(frame(0x85, "CALL X").left(7));
    for (int i = 0; i <= OrvelUnpacker::IdlePassesCutShort; ++i)
        h.s.unpackTick(OrvelTransport::Serial);
    QCOMPARE(h.s.brokenFrameCount(), 2);
    QCOMPARE(h.rawView.last(), QByteArray(" {X}CAL"));
    QVERIFY(h.records.isEmpty());
}

void TstOrvelSession::statusReplyFillsDeviceFactsAndPanels() {
    Harness h;
    h.s.StatusState = OrvelStatusState::AwaitReply;
    h.feed(frame(0x81, "ID QXD_9001,POWER BATTERY,RECORD 7,PERCENTAGE 12.5"));
    QCOMPARE(h.s.Buff_Model, QStringLiteral("QXD-9001"));
    QCOMPARE(h.s.PowerSource, QStringLiteral("BATTERY"));
    QCOMPARE(h.s.BufferRecordCount, 7);
    QCOMPARE(h.s.BufferPercentFull, 12.5);
    QCOMPARE(h.s.StatusState, OrvelStatusState::Counting);
    QVERIFY(h.panels.contains(std::pair<int, QString>{Panel::PowerSource, QStringLiteral("Bat")}));
    QVERIFY(h.panels.contains(std::pair<int, QString>{Panel::RecordCount, QStringLiteral("7")}));
    // The status poll asks again on its fourth tick after the reply.
    for (int t = 0; t < OrvelSession::StatusDueTick; ++t) {
        QVERIFY(h.s.TxCue.isEmpty());
        h.s.statusTick();
    }
    h.s.statusTick();
    QCOMPARE(h.s.TxCue.count(), 1);
    QCOMPARE(h.s.TxCue.head(), kStatus);
    QCOMPARE(h.s.StatusState, OrvelStatusState::AwaitReply);
}

QTEST_GUILESS_MAIN(TstOrvelSession)
#include "tst_orvelsession.moc"
