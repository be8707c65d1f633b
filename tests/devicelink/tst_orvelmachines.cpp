// The device link around its session: what its ports, timers and the
// call-record store make of the machines, against a fake port that records
// every frame. The machines themselves are tested on the session alone.
#include "linkfixture.h"
#include "support/settingsedits.h"

#include <QRegularExpression>

namespace {

// A device with a store of records that answers every command at once.
struct ScriptedDevice {
    // Records the device hands out, one per 0x85 request, in list order.
    QList<QByteArray> records;
    // Sent as DATE_TIME in the settings reply.
    QString clockText = QStringLiteral("12/12/2015 14:03:09");
    // When false, record requests get an empty reply.
    bool answerRecords = true;
    // Counts status replies, so a case can check that status polling went on.
    int statusReplies = 0;

    // Answers by the code byte at offset 3, after the start byte and two length bytes; the status
    // reply's RECORD count is the number of records still unsent, and any other code is echoed as
    // a frame with no payload.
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
    void statusReplyOfThreeRecordsFetchesExactlyThreeOneAtATime();
    void recordIsStoredOnItsReadEventAndTheNextRequestLeavesAtOnce_data();
    void recordIsStoredOnItsReadEventAndTheNextRequestLeavesAtOnce();
    void clearBufferStopsBothPollsUntilTheBufferClearedReply();
    void disabledPlatformFetchesNoRecordsUntilEnabled();
    void recordArrivingAfterPlatformWasDisabledIsStillStored();
    void producerTakesOnlyWhatFitsAndLosesNothing_data();
    void producerTakesOnlyWhatFitsAndLosesNothing();
    void serialReadErrorIsReported();
    void txBufferAndQueueWrapWithoutLosingABytes();
    void closedPortSendsNothingAndKeepsBytesForNextDrain();
    void serialOutBufferWithoutRoomKeepsBytesAndTellsOperatorOnce();
};

void TstOrvelMachines::statusReplyOfThreeRecordsFetchesExactlyThreeOneAtATime() {
    LinkFixture f;
    ScriptedDevice device;
    device.records = {"CALL 1 0101 00:01", "CALL 2 0102 00:02", "CALL 3 0103 00:03"};
    auto* dev = &device;
    // The port calls the device through a pointer, so the records it takes come out of this same
    // object that the checks read.
    f.port.device = [dev](const QByteArray& cmd) { return (*dev)(cmd); };
    f.linkStart();
    f.runMs(15000);

    // Exactly three record requests for three records: none is sent once the count is used up.
    QCOMPARE(f.port.countSent(0x85), 3);
    // From the first status reply on: request, record, request, record, ...
    std::vector<FakeOrvelPort::Event> conversation;
    // Keeps only 0x85 frames from the device's first status reply onward.
    bool started = false;
    for (const auto& e : f.port.events) {
        if (!e.fromLink && static_cast<quint8>(e.frame.at(3)) == 0x81)
            started = true;
        if (started && static_cast<quint8>(e.frame.at(3)) == 0x85)
            conversation.push_back(e);
    }
    // Six frames alternating link then device shows no request was sent before the previous record
    // came back.
    QCOMPARE(conversation.size(), size_t(6));
    for (size_t i = 0; i < conversation.size(); ++i)
        QCOMPARE(conversation[i].fromLink, i % 2 == 0);

    // Rows in insert order; Record_Progress starts at "0" for each new record.
    const auto rows =
        f.rows(QStringLiteral("SELECT Record_RawData, Record_Progress FROM CloudData_Table ORDER BY rowid"));
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[0], (QStringList{"CALL 1 0101 00:01", "0"}));
    QCOMPARE(rows[2], (QStringList{"CALL 3 0103 00:03", "0"}));
    // The status poll keeps running while records are fetched, so more replies follow the first
    // one.
    QVERIFY(device.statusReplies >= 3); // the status poll went on
    QCOMPARE(f.link().session().snapshot().BufferRecordCount, 0);
    QCOMPARE(f.records().RawViewLines.at(0).left(4), QStringLiteral(" {S}"));
}

// The rows of a case that runs on either transport.
static void transportRows() {
    QTest::addColumn<bool>("tcp");
    QTest::newRow("serial") << false;
    QTest::newRow("tcp") << true;
}

void TstOrvelMachines::recordIsStoredOnItsReadEventAndTheNextRequestLeavesAtOnce_data() {
    transportRows();
}

void TstOrvelMachines::recordIsStoredOnItsReadEventAndTheNextRequestLeavesAtOnce() {
    QFETCH(bool, tcp);
    // The fixture's bool selects the TCP transport.
    LinkFixture f(tcp);
    ScriptedDevice device;
    device.records = {"CALL 1 0101 00:01", "CALL 2 0102 00:02", "CALL 3 0103 00:03", "CALL 4 0104 00:04"};
    auto* dev = &device;
    f.port.device = [dev](const QByteArray& cmd) { return (*dev)(cmd); };
    DeviceLink& link = f.link();

    // A round of three: the first request goes out on the ticks.
    link.session().Process_Orvel_Reply(QStringLiteral("81"), "RECORD 3");
    // Two record-timer ticks and two transmit ticks get the first 0x85 request onto the port; the
    // later requests need neither.
    link.Timer_GetRecordsTimer();
    link.Timer_GetRecordsTimer();
    link.transmitTick();
    link.transmitTick();
    QCOMPARE(f.port.countSent(0x85), 1);
    // From here on no timer ticks: every read event commits its record
    // before it returns and sends the next request while the round runs.
    for (int i = 1; i <= 3; ++i) {
        // Each read event stores exactly one record before returning, so the row count equals i;
        // the request count climbs to 3 and stops there, since the status reply said 3.
        link.portDataAvailable();
        QCOMPARE(f.rows(QStringLiteral("SELECT COUNT(*) FROM CloudData_Table")).value(0).value(0),
                 QString::number(i));
        QCOMPARE(f.port.countSent(0x85), qMin(i + 1, 3));
    }
    const auto rows = f.rows(QStringLiteral("SELECT Record_RawData FROM CloudData_Table ORDER BY rowid"));
    QCOMPARE(rows, (QList<QStringList>{{"CALL 1 0101 00:01"}, {"CALL 2 0102 00:02"}, {"CALL 3 0103 00:03"}}));
    // The round is over: a read event with nothing waiting sends nothing more.
    link.portDataAvailable();
    // Though a fourth record waits on the device, the round of three sends no fourth request and
    // that record stays unsent.
    QCOMPARE(f.port.countSent(0x85), 3);
    QCOMPARE(device.records.size(), 1);
}

void TstOrvelMachines::clearBufferStopsBothPollsUntilTheBufferClearedReply() {
    LinkFixture f;
    // Both timers run before the clear is queued, so the checks below see them stop.
    f.collector->link().Set_Buff_PollTimers(true);
    QVERIFY(f.link().Queue_Clear_Buffer());
    QCOMPARE(f.link().session().snapshot().queued.value(0), QByteArray::fromHex("60000083E3"));
    QVERIFY(!f.collector->link().statusTimer().isActive());
    QVERIFY(!f.collector->link().getRecordsTimer().isActive());

    f.tick50();
    f.tick50();
    // Only the clear-buffer frame leaves; with both polls stopped nothing else is queued.
    QCOMPARE(f.port.sent.size(), 1);
    // A settings reply does not restart the polls.
    f.link().session().Process_Orvel_Reply(QStringLiteral("82"), "DATE_TIME 12/12/2015 14:03:09");
    QVERIFY(!f.collector->link().statusTimer().isActive()); // only "83" switches them on

    // The device's 0x83 reply, unpacked on the next tick, restarts both timers.
    f.port.deviceSends(frame(0x83));
    f.tick50();
    QVERIFY(f.collector->link().statusTimer().isActive());
    QVERIFY(f.collector->link().getRecordsTimer().isActive());
    QCOMPARE(f.records().RawViewLines.at(0), QStringLiteral(" {R}") + QString(5, QChar(5)));
}

void TstOrvelMachines::disabledPlatformFetchesNoRecordsUntilEnabled() {
    LinkFixture f;
    // With Tevrin_Cloud off, a known count of 5 records and 100 record ticks queue nothing and
    // leave the records machine Idle.
    editCloudSettings(*f.collector, [&](CloudSettings& s) { s.Tevrin_Cloud = false; });
    f.link().session().Process_Orvel_Reply(QStringLiteral("81"), "RECORD 5");
    for (int t = 0; t < 100; ++t)
        f.link().Timer_GetRecordsTimer();
    QCOMPARE(f.link().session().snapshot().queued.size(), 0);
    QCOMPARE(f.link().session().snapshot().RecordsState, OrvelRecordsState::Idle);

    // Switched on again, two ticks queue the plain record request 60 00 00 85 E5.
    editCloudSettings(*f.collector, [&](CloudSettings& s) { s.Tevrin_Cloud = true; });
    f.link().Timer_GetRecordsTimer();
    f.link().Timer_GetRecordsTimer();
    QCOMPARE(f.link().session().snapshot().queued.size(), 1);
    QCOMPARE(f.link().session().snapshot().queued.value(0), QByteArray::fromHex("60000085E5"));

    // Switched off in the middle of a round: the round ends without a request.
    editCloudSettings(*f.collector, [&](CloudSettings& s) { s.Tevrin_Cloud = false; });
    // The record answering that request is processed, then the next tick ends the round instead of
    // queueing another request; the queue still holds only the earlier one.
    f.link().session().Process_Orvel_Reply(QStringLiteral("85"), "CALL A");
    f.link().Timer_GetRecordsTimer();
    QCOMPARE(f.link().session().snapshot().RecordsState, OrvelRecordsState::RoundEnded);
    QCOMPARE(f.link().session().snapshot().queued.size(), 1);
}

void TstOrvelMachines::recordArrivingAfterPlatformWasDisabledIsStillStored() {
    LinkFixture f;
    editCloudSettings(*f.collector, [&](CloudSettings& s) { s.Tevrin_Cloud = false; });
    // A record reply arriving while Tevrin_Cloud is off is still written to CloudData_Table and
    // shown in RawViewLines, and the state is RequestNext.
    f.link().session().Process_Orvel_Reply(QStringLiteral("85"), "CALL IN FLIGHT");
    const auto rows = f.rows(QStringLiteral("SELECT Record_RawData FROM CloudData_Table"));
    QCOMPARE(rows, (QList<QStringList>{{"CALL IN FLIGHT"}}));
    QCOMPARE(f.records().RawViewLines.at(0), QStringLiteral("CALL IN FLIGHT"));
    QCOMPARE(f.link().session().snapshot().RecordsState, OrvelRecordsState::RequestNext);
}

static QByteArray recordBurst(int count, QList<QByteArray>* payloads) {
    QByteArray burst;
    for (int i = 0; i < count; ++i) {
        // Each payload is "REC ", six digits, a space and 84 x's, 95 bytes, so every frame is 100
        // bytes and record i is told apart by its digits.
        const QByteArray p =
            "REC " + QByteArray::number(i).rightJustified(6, '0') + " " + QByteArray(84, 'x');
        payloads->append(p);
        burst += Orvel::BuildFrame(0x85, p);
    }
    return burst;
}

void TstOrvelMachines::producerTakesOnlyWhatFitsAndLosesNothing_data() {
    transportRows();
}

void TstOrvelMachines::producerTakesOnlyWhatFitsAndLosesNothing() {
    QFETCH(bool, tcp);
    LinkFixture f(tcp);
    // Frames of 100 bytes, more at once than one read event takes.
    const int perEvent = DeviceLink::MaxPassesPerRead * OrvelSession::ReceiveCapacity;
    // 400 frames more than one read event can take, where perEvent is MaxPassesPerRead rings of
    // ReceiveCapacity bytes, so the port must still hold bytes after the event.
    const int count = perEvent / 100 + 400;
    QList<QByteArray> payloads;
    f.port.incoming = recordBurst(count, &payloads);
    // One read event takes a ring at a time and unpacks it, never more than
    // fits; what is left waits in the port.
    f.link().portDataAvailable();
    // The port keeps exactly count * 100 - perEvent bytes, so the event took perEvent and no more;
    // receivedBytes 0 shows every taken byte was unpacked.
    QCOMPARE(f.port.incoming.size(), count * 100 - perEvent);
    QCOMPARE(f.link().session().snapshot().receivedBytes, 0);
    // Only whole frames from the taken bytes become rows, perEvent / 100 of them.
    QCOMPARE(f.rows(QStringLiteral("SELECT COUNT(*) FROM CloudData_Table")).value(0).value(0),
             QString::number(perEvent / 100));
    // One receive tick takes the rest; every record is then stored once and in order.
    f.link().receiveTick();
    QVERIFY(f.port.incoming.isEmpty());
    const auto rows = f.rows(QStringLiteral("SELECT Record_RawData FROM CloudData_Table ORDER BY rowid"));
    QCOMPARE(rows.size(), count);
    for (int i = 0; i < count; ++i)
        QCOMPARE(rows[i].at(0).toLatin1(), payloads[i]);
}

void TstOrvelMachines::serialReadErrorIsReported() {
    LinkFixture f;
    f.port.incoming = frame(0x81, "RECORD 4");
    // The failing read leaves the status frame waiting in the port.
    f.port.failRead = true;
    // The read error must be logged as a warning matching this pattern; QTest fails the case if it
    // never appears.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                                           "frmMain \\| fake port error \\| TriggerAvail Exception \\?")));
    f.link().portDataAvailable();
    // Nothing was taken from the failed read.
    QCOMPARE(f.link().session().snapshot().receivedBytes, 0);
    f.port.failRead = false;
    // The next receive tick reads the same frame, and its RECORD 4 sets the buffered count.
    f.link().receiveTick();
    QCOMPARE(f.link().session().snapshot().BufferRecordCount, 4);
}

void TstOrvelMachines::txBufferAndQueueWrapWithoutLosingABytes() {
    LinkFixture f;
    // The device answers each command with an empty frame of the same code, so the transmit
    // machine gets a reply for every command.
    f.port.device = [](const QByteArray& cmd) { return Orvel::BuildFrame(static_cast<quint8>(cmd.at(3))); };
    QByteArray expected;
    int queued = 0;
    while (queued < 300) {
        for (int i = 0; i < 100 && queued < 300; ++i, ++queued) {
            // Types cycle 0 to 8 with a 15-digit value, so every command is a 20-byte frame and
            // 300 of them make 6000 bytes.
            const QByteArray cmd = OrvelSession::Build_Orvel_LAN_Parm(
                queued % 9, QString::number(queued).rightJustified(15, QLatin1Char('0')));
            QVERIFY(f.link().Queue_Orvel_Command(cmd));
            expected += cmd;
        }
        // Ticks until the queue is empty and the transmit machine is Idle before the next 100 are
        // queued, keeping each batch under the queue's 128 slots.
        while (!f.link().session().snapshot().queued.isEmpty() ||
               f.link().session().snapshot().TxState != OrvelTxState::Idle)
            f.tick50();
    }
    // More commands than the queue has slots, more bytes than the transmit
    // buffer holds: both went round.
    QVERIFY(queued > OrvelTxCue::TopPosition + 1);
    QVERIFY(expected.size() > TxRing::Capacity + 1);
    // The port must have received every byte once, in queue order.
    QCOMPARE(f.port.written.size(), expected.size());
    QCOMPARE(f.port.written, expected);
}

void TstOrvelMachines::closedPortSendsNothingAndKeepsBytesForNextDrain() {
    LinkFixture f;
    f.port.open = false;
    // With the port closed, start queues the settings request and two ticks move its five bytes
    // out of the queue, but they stay in the outgoing buffer while the machine awaits a reply.
    f.linkStart();
    f.tick50();
    f.tick50();
    QVERIFY(f.port.written.isEmpty());
    QCOMPARE(f.link().session().snapshot().outgoingBytes, 5);
    QCOMPARE(f.link().session().snapshot().TxState, OrvelTxState::AwaitReply);
    f.port.open = true;
    // Once the port is open, one drain writes the held bytes and empties the buffer.
    f.link().sendOutgoing();
    QCOMPARE(f.port.written, QByteArray::fromHex("60000082E2"));
    QCOMPARE(f.link().session().snapshot().outgoingBytes, 0);
}

void TstOrvelMachines::serialOutBufferWithoutRoomKeepsBytesAndTellsOperatorOnce() {
    LinkFixture f;
    // A room of 2 lets only 60 00 be written; the other three bytes are held.
    f.port.room = 2;
    f.link().Queue_Orvel_Command(OrvelSession::Build_Orvel_Status_Request());
    f.tick50();
    f.tick50();
    QCOMPARE(f.port.written, QByteArray::fromHex("6000"));
    f.port.room = 0;
    // With no room, the operator gets the out-buffer message and the three bytes stay.
    f.link().sendOutgoing();
    QCOMPARE(f.msgs.texts(), QStringList{QStringLiteral("Error... No Space in ApdComPort1.OutBuffer Size.")});
    QCOMPARE(f.link().session().snapshot().outgoingBytes, 3);
    f.port.room = 100;
    // With room again the rest is written, completing 60 00 00 81 E1, and the message was shown
    // only once over both drains.
    f.link().sendOutgoing();
    QCOMPARE(f.port.written, QByteArray::fromHex("60000081E1"));
    QCOMPARE(f.msgs.shown.size(), size_t(1));
}

QTEST_GUILESS_MAIN(TstOrvelMachines)
#include "tst_orvelmachines.moc"
