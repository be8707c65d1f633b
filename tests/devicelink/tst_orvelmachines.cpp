// The transmit machine, the status poll and the record fetch, tick by tick,
// against a fake port that records every frame.
#include "linkfixture.h"
#include "support/settingsedits.h"

#include <QLoggingCategory>
#include <QRegularExpression>

namespace {

QByteArray frame(quint8 code, const QByteArray& payload = {}) {
    return Orvel::BuildFrame(code, payload);
}

// A device with a store of records that answers every command at once.
struct ScriptedDevice {
    QList<QByteArray> records;
    QString clockText = QStringLiteral("12/12/2015 14:03:09");
    bool answerRecords = true;
    int statusReplies = 0;

    QByteArray operator()(const QByteArray& cmd) {
        switch (static_cast<quint8>(cmd.at(3))) {
        case 0x82:
            return frame(0x82, "LOCATION HQ,DATE_TIME " + clockText.toLatin1() + ",LOCAL_IP 10.0.0.5");
        case 0x81:
            ++statusReplies;
            return frame(0x81, "ID QXD_9001,POWER AC,RECORD " + QByteArray::number(records.size()));
        case 0x85:
            if (!answerRecords || records.isEmpty())
                return {};
            return frame(0x85, records.takeFirst());
        default:
            return frame(static_cast<quint8>(cmd.at(3)));
        }
    }
};

} // namespace

class TstOrvelMachines : public QObject {
    Q_OBJECT
private slots:
    void linkStartSendsSettingsThenStatusOnlyAfterFirstIsAnswered();
    void muteDeviceGetsFiveSendsAbout100TicksApartThenSilence();
    void reopenedLinkStartsAfreshAfterGivingUp();
    void statusRequestIsQueuedOnFifthTickAfterReply_data();
    void statusRequestIsQueuedOnFifthTickAfterReply();
    void noFurtherStatusRequestWhileReplyIsMissing();
    void statusReplyOfThreeRecordsFetchesExactlyThreeOneAtATime();
    void missingRecordEndsRoundAfter60TicksAndStatusPollGoesOn();
    void recordIsStoredOnItsReadEventAndTheNextRequestLeavesAtOnce_data();
    void recordIsStoredOnItsReadEventAndTheNextRequestLeavesAtOnce();
    void clearBufferStopsBothPollsUntilTheBufferClearedReply();
    void disabledPlatformFetchesNoRecordsUntilEnabled();
    void recordArrivingAfterPlatformWasDisabledIsStillStored();
    void fullQueueRefusesCommandAndReportsIt();
    void refusedPasswordCommandNeverReachesTheLog();
    void serialProducerTakesOnlyWhatFitsAndLosesNothing();
    void tcpProducerTakesOnlyWhatFitsAndLosesNothing();
    void serialReadErrorIsReported();
    void txBufferAndQueueWrapWithoutLosingABytes();
    void closedPortSendsNothingAndKeepsBytesForNextDrain();
    void serialOutBufferWithoutRoomKeepsBytesAndTellsOperatorOnce();
    void resetKeepsAwaitingReplyCountersAndRecordCount();
};

void TstOrvelMachines::linkStartSendsSettingsThenStatusOnlyAfterFirstIsAnswered() {
    LinkFixture f;
    f.linkStart();
    QCOMPARE(f.link().session().TxCue.count(), 2);
    f.tick50(); // 0 -> 1
    QVERIFY(f.port.sent.isEmpty());
    f.tick50(); // sends
    QCOMPARE(f.port.sent, QList<QByteArray>{QByteArray::fromHex("60000082E2")});
    QVERIFY(f.link().session().InFlight.awaitingReply);
    for (int i = 0; i < 90; ++i)
        f.tick50();
    QCOMPARE(f.port.sent.size(), 1); // still waiting for the answer

    f.port.deviceSends(frame(0x82, "DATE_TIME 12/12/2015 14:03:09"));
    f.tick50(); // answer seen: 5 -> 8
    QVERIFY(!f.link().session().InFlight.awaitingReply);
    QCOMPARE(f.link().session().TxState, OrvelTxState::Done);
    f.tick50(); // 8 -> 0
    f.tick50(); // 0 -> 1
    QCOMPARE(f.port.sent.size(), 1);
    f.tick50(); // sends the status request
    QCOMPARE(f.port.sent.size(), 2);
    QCOMPARE(f.port.sent.at(1), QByteArray::fromHex("60000081E1"));
    QCOMPARE(f.port.written, QByteArray::fromHex("60000082E260000081E1"));
}

void TstOrvelMachines::muteDeviceGetsFiveSendsAbout100TicksApartThenSilence() {
    LinkFixture f;
    f.linkStart();
    for (int i = 0; i < 1000; ++i)
        f.tick50();
    QCOMPARE(f.port.sent.size(), 5);
    for (int i = 0; i < 5; ++i)
        QCOMPARE(f.port.sent.at(i), QByteArray::fromHex("60000082E2"));
    for (size_t i = 1; i < f.port.events.size(); ++i)
        QCOMPARE(f.port.events[i].tick - f.port.events[i - 1].tick, 101);
    QCOMPARE(f.link().session().TxState, OrvelTxState::GivenUp);
}

void TstOrvelMachines::reopenedLinkStartsAfreshAfterGivingUp() {
    LinkFixture f;
    f.linkStart();
    for (int i = 0; i < 600; ++i)
        f.tick50();
    QCOMPARE(f.port.sent.size(), 5);
    QCOMPARE(f.link().session().TxState, OrvelTxState::GivenUp);

    f.linkStart(); // the port was opened again
    f.port.device = ScriptedDevice{};
    for (int i = 0; i < 20; ++i)
        f.tick50();
    QCOMPARE(f.port.sent.size(), 7);
    QCOMPARE(f.port.sent.at(5), QByteArray::fromHex("60000082E2"));
    QCOMPARE(f.port.sent.at(6), QByteArray::fromHex("60000081E1"));
    QCOMPARE(f.link().session().TxState, OrvelTxState::Idle);
    QCOMPARE(f.link().session().InFlight.timeouts, 0);
}

void TstOrvelMachines::statusRequestIsQueuedOnFifthTickAfterReply_data() {
    QTest::addColumn<int>("startCount");
    QTest::addColumn<int>("dueTick");
    QTest::newRow("counted from a reply") << 0 << 5;
    QTest::newRow("past 4: forced at 10") << 5 << 6;
}

void TstOrvelMachines::statusRequestIsQueuedOnFifthTickAfterReply() {
    QFETCH(int, startCount);
    QFETCH(int, dueTick);
    LinkFixture f;
    f.link().session().StatusTickCount = startCount;
    for (int t = 1; t <= dueTick; ++t) {
        QVERIFY2(f.link().session().TxCue.isEmpty(),
                 qPrintable(QStringLiteral("queued early, before tick %1").arg(t)));
        f.link().Timer_StatusTimer();
    }
    QCOMPARE(f.link().session().TxCue.count(), 1);
    QCOMPARE(f.link().session().TxCue.head(), QByteArray::fromHex("60000081E1"));
    QCOMPARE(f.link().session().StatusState, OrvelStatusState::AwaitReply);
    QCOMPARE(f.link().session().StatusTickCount, 0);
}

void TstOrvelMachines::noFurtherStatusRequestWhileReplyIsMissing() {
    LinkFixture f;
    for (int t = 0; t < 200; ++t)
        f.link().Timer_StatusTimer();
    QCOMPARE(f.link().session().TxCue.count(), 1);
    f.link().session().Process_Orvel_Reply(QStringLiteral("81"), "RECORD 0");
    QCOMPARE(f.link().session().StatusState, OrvelStatusState::Counting);
    for (int t = 0; t < 5; ++t)
        f.link().Timer_StatusTimer();
    QCOMPARE(f.link().session().TxCue.count(), 2);
}

void TstOrvelMachines::statusReplyOfThreeRecordsFetchesExactlyThreeOneAtATime() {
    LinkFixture f;
    ScriptedDevice device;
    device.records = {"CALL 1 0101 00:01", "CALL 2 0102 00:02", "CALL 3 0103 00:03"};
    auto* dev = &device;
    f.port.device = [dev](const QByteArray& cmd) { return (*dev)(cmd); };
    f.linkStart();
    f.runMs(15000);

    QCOMPARE(f.port.countSent(0x85), 3);
    // From the first status reply on: request, record, request, record, ...
    std::vector<FakeOrvelPort::Event> conversation;
    bool started = false;
    for (const auto& e : f.port.events) {
        if (!e.fromLink && static_cast<quint8>(e.frame.at(3)) == 0x81)
            started = true;
        if (started && static_cast<quint8>(e.frame.at(3)) == 0x85)
            conversation.push_back(e);
    }
    QCOMPARE(conversation.size(), size_t(6));
    for (size_t i = 0; i < conversation.size(); ++i)
        QCOMPARE(conversation[i].fromLink, i % 2 == 0);

    const auto rows =
        f.rows(QStringLiteral("SELECT Record_RawData, Record_Progress FROM CloudData_Table ORDER BY rowid"));
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[0], (QStringList{"CALL 1 0101 00:01", "0"}));
    QCOMPARE(rows[2], (QStringList{"CALL 3 0103 00:03", "0"}));
    QVERIFY(device.statusReplies >= 3); // the status poll went on
    QCOMPARE(f.link().session().BufferRecordCount, 0);
    QCOMPARE(f.records().RawViewLines.at(0).left(4), QStringLiteral(" {S}"));
}

void TstOrvelMachines::missingRecordEndsRoundAfter60TicksAndStatusPollGoesOn() {
    LinkFixture f;
    OrvelLink& link = f.link();
    link.session().StatusState = OrvelStatusState::AwaitReply;
    link.session().Process_Orvel_Reply(QStringLiteral("81"), "RECORD 2");
    QCOMPARE(link.session().BufferRecordCount, 2);

    link.Timer_GetRecordsTimer(); // 0 -> 10
    QCOMPARE(link.session().RecordsState, OrvelRecordsState::RequestNext);
    QCOMPARE(link.session().RecordsToFetch, 2);
    link.Timer_GetRecordsTimer(); // request
    QCOMPARE(link.session().RecordsState, OrvelRecordsState::AwaitRecord);
    QCOMPARE(link.session().TxCue.count(), 1);
    QCOMPARE(link.session().TxCue.head(), QByteArray::fromHex("60000085E5"));
    for (int t = 1; t <= 60; ++t) {
        link.Timer_GetRecordsTimer();
        QCOMPARE(link.session().RecordWaitTicks, t);
        QCOMPARE(link.session().RecordsState, OrvelRecordsState::AwaitRecord);
    }
    QCOMPARE(f.view.panels.value(Panel::DevicePoll), QStringLiteral("0-15-59"));
    link.Timer_GetRecordsTimer();
    QCOMPARE(link.session().RecordsState, OrvelRecordsState::RoundEnded);
    QCOMPARE(link.session().RecordWaitTicks, 0);
    for (int t = 0; t < 50; ++t)
        link.Timer_GetRecordsTimer();
    QCOMPARE(link.session().TxCue.count(), 1); // no second request in this round

    // The status poll still asks about two seconds after the last reply.
    for (int t = 0; t < 5; ++t)
        link.Timer_StatusTimer();
    QCOMPARE(link.session().TxCue.count(), 2);
    // The next status reply opens a new round.
    link.session().Process_Orvel_Reply(QStringLiteral("81"), "RECORD 2");
    QCOMPARE(link.session().RecordsState, OrvelRecordsState::Idle);
    link.Timer_GetRecordsTimer();
    link.Timer_GetRecordsTimer();
    QCOMPARE(link.session().TxCue.count(), 3);
}

void TstOrvelMachines::recordIsStoredOnItsReadEventAndTheNextRequestLeavesAtOnce_data() {
    QTest::addColumn<bool>("tcp");
    QTest::newRow("serial") << false;
    QTest::newRow("tcp") << true;
}

void TstOrvelMachines::recordIsStoredOnItsReadEventAndTheNextRequestLeavesAtOnce() {
    QFETCH(bool, tcp);
    LinkFixture f(tcp);
    ScriptedDevice device;
    device.records = {"CALL 1 0101 00:01", "CALL 2 0102 00:02", "CALL 3 0103 00:03", "CALL 4 0104 00:04"};
    auto* dev = &device;
    f.port.device = [dev](const QByteArray& cmd) { return (*dev)(cmd); };
    OrvelLink& link = f.link();
    const auto readEvent = [&] { tcp ? link.deviceSocketDataAvailable() : link.serialPortDataAvailable(); };
    const auto txTick = [&] { tcp ? link.Timer_TCPUnpack_TxCueTimer() : link.Timer_Unpack_TxCueTimer(); };

    // A round of three: the first request goes out on the ticks.
    link.session().Process_Orvel_Reply(QStringLiteral("81"), "RECORD 3");
    link.Timer_GetRecordsTimer();
    link.Timer_GetRecordsTimer();
    txTick();
    txTick();
    QCOMPARE(f.port.countSent(0x85), 1);
    // From here on no timer ticks: every read event commits its record
    // before it returns and sends the next request while the round runs.
    for (int i = 1; i <= 3; ++i) {
        readEvent();
        QCOMPARE(f.rows(QStringLiteral("SELECT COUNT(*) FROM CloudData_Table")).value(0).value(0),
                 QString::number(i));
        QCOMPARE(f.port.countSent(0x85), qMin(i + 1, 3));
    }
    const auto rows = f.rows(QStringLiteral("SELECT Record_RawData FROM CloudData_Table ORDER BY rowid"));
    QCOMPARE(rows, (QList<QStringList>{{"CALL 1 0101 00:01"}, {"CALL 2 0102 00:02"}, {"CALL 3 0103 00:03"}}));
    // The round is over: a read event with nothing waiting sends nothing more.
    readEvent();
    QCOMPARE(f.port.countSent(0x85), 3);
    QCOMPARE(device.records.size(), 1);
}

void TstOrvelMachines::clearBufferStopsBothPollsUntilTheBufferClearedReply() {
    LinkFixture f;
    f.collector->link().Set_Buff_PollTimers(true);
    f.link().session().RecordsToFetch = 7;
    QVERIFY(f.link().Queue_Clear_Buffer());
    QCOMPARE(f.link().session().TxCue.head(), QByteArray::fromHex("60000083E3"));
    QVERIFY(!f.collector->link().statusTimer().isActive());
    QVERIFY(!f.collector->link().getRecordsTimer().isActive());

    f.tick50();
    f.tick50();
    QCOMPARE(f.port.sent.size(), 1);
    f.link().session().Process_Orvel_Reply(QStringLiteral("82"), "DATE_TIME 12/12/2015 14:03:09");
    QVERIFY(!f.collector->link().statusTimer().isActive()); // only "83" switches them on

    f.port.deviceSends(frame(0x83));
    f.tick50();
    QVERIFY(f.collector->link().statusTimer().isActive());
    QVERIFY(f.collector->link().getRecordsTimer().isActive());
    QCOMPARE(f.link().session().RecordsToFetch, 0);
    QCOMPARE(f.records().RawViewLines.at(0), QStringLiteral(" {R}") + QString(5, QChar(5)));
}

void TstOrvelMachines::disabledPlatformFetchesNoRecordsUntilEnabled() {
    LinkFixture f;
    editCloudSettings(*f.collector, [&](CloudSettings& s) { s.Tevrin_Cloud = false; });
    f.link().session().StatusState = OrvelStatusState::AwaitReply;
    f.link().session().Process_Orvel_Reply(QStringLiteral("81"), "RECORD 5");
    for (int t = 0; t < 100; ++t)
        f.link().Timer_GetRecordsTimer();
    QCOMPARE(f.link().session().TxCue.count(), 0);
    QCOMPARE(f.link().session().RecordsState, OrvelRecordsState::Idle);

    editCloudSettings(*f.collector, [&](CloudSettings& s) { s.Tevrin_Cloud = true; });
    f.link().Timer_GetRecordsTimer();
    f.link().Timer_GetRecordsTimer();
    QCOMPARE(f.link().session().TxCue.count(), 1);
    QCOMPARE(f.link().session().TxCue.head(), QByteArray::fromHex("60000085E5"));

    // Switched off in the middle of a round: the round ends without a request.
    editCloudSettings(*f.collector, [&](CloudSettings& s) { s.Tevrin_Cloud = false; });
    f.link().session().Process_Orvel_Reply(QStringLiteral("85"), "CALL A");
    f.link().Timer_GetRecordsTimer();
    QCOMPARE(f.link().session().RecordsState, OrvelRecordsState::RoundEnded);
    QCOMPARE(f.link().session().TxCue.count(), 1);
}

void TstOrvelMachines::recordArrivingAfterPlatformWasDisabledIsStillStored() {
    LinkFixture f;
    editCloudSettings(*f.collector, [&](CloudSettings& s) { s.Tevrin_Cloud = false; });
    f.link().session().Process_Orvel_Reply(QStringLiteral("85"), "CALL IN FLIGHT");
    const auto rows = f.rows(QStringLiteral("SELECT Record_RawData FROM CloudData_Table"));
    QCOMPARE(rows, (QList<QStringList>{{"CALL IN FLIGHT"}}));
    QCOMPARE(f.records().RawViewLines.at(0), QStringLiteral("CALL IN FLIGHT"));
    QCOMPARE(f.link().session().RecordsState, OrvelRecordsState::RequestNext);
}

void TstOrvelMachines::fullQueueRefusesCommandAndReportsIt() {
    LinkFixture f;
    for (int i = 0; i < OrvelTxCue::Capacity; ++i)
        QVERIFY(f.link().Queue_Orvel_Command(OrvelSession::Build_Orvel_Next_Record()));
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("command queue full.*Queue_Orvel_Command")));
    QVERIFY(!f.link().Queue_Orvel_Command(OrvelSession::Build_Orvel_Settings_Request()));
    QCOMPARE(f.link().session().TxCue.count(), 128);
    QCOMPARE(f.link().session().TxCue.head(), QByteArray::fromHex("60000085E5"));
}

namespace {
QStringList g_logged;
void collectMessages(QtMsgType, const QMessageLogContext&, const QString& msg) {
    g_logged << msg;
}
} // namespace

void TstOrvelMachines::refusedPasswordCommandNeverReachesTheLog() {
    LinkFixture f;
    for (int i = 0; i < OrvelTxCue::Capacity; ++i)
        QVERIFY(f.link().Queue_Orvel_Command(OrvelSession::Build_Orvel_Next_Record()));
    QLoggingCategory::setFilterRules(QStringLiteral("tevrin.*=true"));
    g_logged.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collectMessages);
    const bool queued =
        f.link().Queue_Orvel_Command(f.link().session().Build_Orvel_LAN_Parm(8, QStringLiteral("SECRET1")));
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
    QVERIFY(!queued);
    QVERIFY(!g_logged.isEmpty());
    const QString secretHex = QString::fromLatin1(QByteArray("SECRET1").toHex(' '));
    for (const QString& line : g_logged) {
        QVERIFY2(!line.contains(QStringLiteral("SECRET1")), qPrintable(line));
        QVERIFY2(!line.contains(secretHex, Qt::CaseInsensitive), qPrintable(line));
    }
}

static QByteArray recordBurst(int count, QList<QByteArray>* payloads) {
    QByteArray burst;
    for (int i = 0; i < count; ++i) {
        const QByteArray p =
            "REC " + QByteArray::number(i).rightJustified(6, '0') + " " + QByteArray(84, 'x');
        payloads->append(p);
        burst += Orvel::BuildFrame(0x85, p);
    }
    return burst;
}

void TstOrvelMachines::serialProducerTakesOnlyWhatFitsAndLosesNothing() {
    LinkFixture f;
    QList<QByteArray> payloads;
    // 400 frames of 100 bytes: nearly ten rings' worth at once.
    f.port.incoming = recordBurst(400, &payloads);
    const int perEvent = OrvelLink::MaxPassesPerRead * RxRing::Capacity;
    // One read event takes a ring at a time and unpacks it, never more than
    // fits; what is left waits in the port.
    f.link().serialPortDataAvailable();
    QCOMPARE(f.port.incoming.size(), 40000 - perEvent);
    QCOMPARE(f.rows(QStringLiteral("SELECT COUNT(*) FROM CloudData_Table")).value(0).value(0),
             QString::number(perEvent / 100));
    f.link().Timer_Unpack_RxBufferTimer();
    QVERIFY(f.port.incoming.isEmpty());
    const auto rows = f.rows(QStringLiteral("SELECT Record_RawData FROM CloudData_Table ORDER BY rowid"));
    QCOMPARE(rows.size(), 400);
    for (int i = 0; i < 400; ++i)
        QCOMPARE(rows[i].at(0).toLatin1(), payloads[i]);
}

void TstOrvelMachines::tcpProducerTakesOnlyWhatFitsAndLosesNothing() {
    LinkFixture f(true);
    QList<QByteArray> payloads;
    f.port.incoming = recordBurst(400, &payloads);
    // More than the ring holds: taken and unpacked in two passes of one read event.
    f.link().deviceSocketDataAvailable();
    QVERIFY(f.port.incoming.isEmpty());
    QVERIFY(f.link().session().TCP_RxBuffer.isEmpty());
    QCOMPARE(f.rows(QStringLiteral("SELECT COUNT(*) FROM CloudData_Table")).value(0).value(0),
             QStringLiteral("400"));
    QCOMPARE(f.rows(QStringLiteral("SELECT Record_RawData FROM CloudData_Table ORDER BY rowid DESC LIMIT 1"))
                 .value(0)
                 .value(0)
                 .toLatin1(),
             payloads.last());
}

void TstOrvelMachines::serialReadErrorIsReported() {
    LinkFixture f;
    f.port.incoming = frame(0x81, "RECORD 4");
    f.port.failRead = true;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                                           "frmMain \\| fake port error \\| TriggerAvail Exception \\?")));
    f.link().serialPortDataAvailable();
    QVERIFY(f.link().session().RxBuffer.isEmpty());
    f.port.failRead = false;
    f.link().Timer_Unpack_RxBufferTimer();
    QCOMPARE(f.link().session().BufferRecordCount, 4);
}

void TstOrvelMachines::txBufferAndQueueWrapWithoutLosingABytes() {
    LinkFixture f;
    f.port.device = [](const QByteArray& cmd) { return Orvel::BuildFrame(static_cast<quint8>(cmd.at(3))); };
    QByteArray expected;
    int queued = 0;
    bool txWrapped = false;
    bool cueWrapped = false;
    while (queued < 300) {
        for (int i = 0; i < 100 && queued < 300; ++i, ++queued) {
            const QByteArray cmd = OrvelSession::Build_Orvel_LAN_Parm(
                queued % 9, QString::number(queued).rightJustified(15, QLatin1Char('0')));
            QVERIFY(f.link().Queue_Orvel_Command(cmd));
            expected += cmd;
        }
        while (!f.link().session().TxCue.isEmpty() || f.link().session().TxState != OrvelTxState::Idle) {
            const int txPos = f.link().session().TxBuffer.writePosition();
            const int cuePos = f.link().session().TxCue.ReadPos;
            f.tick50();
            txWrapped = txWrapped || f.link().session().TxBuffer.writePosition() < txPos;
            cueWrapped = cueWrapped || f.link().session().TxCue.ReadPos < cuePos;
        }
    }
    QVERIFY(txWrapped);
    QVERIFY(cueWrapped);
    QCOMPARE(f.port.written.size(), expected.size());
    QCOMPARE(f.port.written, expected);
}

void TstOrvelMachines::closedPortSendsNothingAndKeepsBytesForNextDrain() {
    LinkFixture f;
    f.port.open = false;
    f.linkStart();
    f.tick50();
    f.tick50();
    QVERIFY(f.port.written.isEmpty());
    QCOMPARE(f.link().session().TxBuffer.used(), 5);
    QCOMPARE(f.link().session().TxState, OrvelTxState::AwaitReply);
    f.port.open = true;
    f.link().Send_TxBuffer_ComPort();
    QCOMPARE(f.port.written, QByteArray::fromHex("60000082E2"));
    QVERIFY(f.link().session().TxBuffer.isEmpty());
}

void TstOrvelMachines::serialOutBufferWithoutRoomKeepsBytesAndTellsOperatorOnce() {
    LinkFixture f;
    f.port.room = 2;
    f.link().Queue_Orvel_Command(OrvelSession::Build_Orvel_Status_Request());
    f.tick50();
    f.tick50();
    QCOMPARE(f.port.written, QByteArray::fromHex("6000"));
    f.port.room = 0;
    f.link().Send_TxBuffer_ComPort();
    QCOMPARE(f.msgs.texts(), QStringList{QStringLiteral("Error... No Space in ApdComPort1.OutBuffer Size.")});
    QCOMPARE(f.link().session().TxBuffer.used(), 3);
    f.port.room = 100;
    f.link().Send_TxBuffer_ComPort();
    QCOMPARE(f.port.written, QByteArray::fromHex("60000081E1"));
    QCOMPARE(f.msgs.shown.size(), size_t(1));
}

void TstOrvelMachines::resetKeepsAwaitingReplyCountersAndRecordCount() {
    LinkFixture f;
    OrvelLink& l = f.link();
    l.session().TxState = OrvelTxState::GivenUp;
    l.session().StatusState = OrvelStatusState::AwaitReply;
    l.session().RecordsState = OrvelRecordsState::AwaitRecord;
    l.session().TxBusy = l.session().StatusBusy = l.session().RecordsBusy = true;
    l.session().InFlight.timeouts = 4;
    l.session().InFlight.awaitingReply = true;
    l.session().InFlight.waitedTicks = 33;
    l.session().RecordWaitTicks = 12;
    l.session().RecordsToFetch = 3;
    l.session().BufferRecordCount = 9;
    l.session().StatusTickCount = 2;
    l.session().RxBuffer.put("\x60\x00", 2);
    l.Timer_Unpack_RxBufferTimer();
    QVERIFY(l.session().frameState().InFrame);
    l.session().Reset_Orvel_Link();
    QCOMPARE(l.session().TxState, OrvelTxState::Idle);
    QCOMPARE(l.session().StatusState, OrvelStatusState::Counting);
    QCOMPARE(l.session().RecordsState, OrvelRecordsState::Idle);
    QVERIFY(!l.session().TxBusy && !l.session().StatusBusy && !l.session().RecordsBusy);
    QCOMPARE(l.session().InFlight.timeouts, 0);
    QVERIFY(!l.session().frameState().InFrame);
    QVERIFY(l.session().InFlight.awaitingReply);
    QCOMPARE(l.session().InFlight.waitedTicks, 33);
    QCOMPARE(l.session().RecordWaitTicks, 12);
    QCOMPARE(l.session().RecordsToFetch, 3);
    QCOMPARE(l.session().BufferRecordCount, 9);
    QCOMPARE(l.session().StatusTickCount, 2);
}

QTEST_GUILESS_MAIN(TstOrvelMachines)
#include "tst_orvelmachines.moc"
