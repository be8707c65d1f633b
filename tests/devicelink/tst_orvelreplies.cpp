// The reply decoders and the device clock on the session alone; records
// from the device reaching the store on a collector with a real SQLite
// database (the store's own decisions are tst_callrecordstore's).
#include "core/formats.h"
#include "linkfixture.h"
#include "sessionharness.h"
#include "support/settingsedits.h"

#include <QRegularExpression>
#include <QSignalSpy>

// Drives the ORVEL session through the sessionharness `Harness` for the reply decoders and the
// clock check. The last two cases use `LinkFixture` instead, so that a record from the device
// travels through the link into the collector's SQLite table.
class TstOrvelReplies : public QObject {
    Q_OBJECT
private slots:
    void statusReplyStampsActivityLabelAndRestartsPolls();
    void recordCountKeepsOnlyDigits_data();
    void recordCountKeepsOnlyDigits();
    void lastPowerItemFoundWins();
    void modelTable_data();
    void modelTable();
    void settingsKeysArePlainSubstrings();
    void settingsKeyWithEmptyValueSetsEmptyField();
    void clockCheck_data();
    void clockCheck();
    void emptyDeviceClockQueuesSetClockWithoutAudit();
    void undecodableDeviceClockComparesPreviousValue_data();
    void undecodableDeviceClockComparesPreviousValue();
    void everyAcceptedFrameClearsAwaitingReply_data();
    void everyAcceptedFrameClearsAwaitingReply();

    void captureKeepsEveryByteValue();
    void failedAppendIsRetriedByItself();
};

// This test first brings a record round to RoundEnded and puts a status request in flight, then
// checks what a status reply does to both polls. It ends by showing that a round still waiting for
// its record is not reset by such a reply.
void TstOrvelReplies::statusReplyStampsActivityLabelAndRestartsPolls() {
    Harness h;
    // A status request waits for its reply, and a round has ended unanswered.
    h.feed(frame(0x81, "RECORD 1"));
    // The first tick begins the round and the second queues its request. RecordWaitLimit ticks
    // then wait, and the one extra tick ends the round, which is the same sequence
    // recordRoundEndsWhenNoRecordComes walks step by step.
    for (int t = 0; t < 2 + OrvelSession::RecordWaitLimit + 1; ++t)
        h.s.recordTick(true, true);
    QCOMPARE(h.s.snapshot().RecordsState, OrvelRecordsState::RoundEnded);
    // StatusDueTick + 1 ticks are needed to reach the due tick and queue the request, which leaves
    // the status poll in AwaitReply.
    for (int t = 0; t <= OrvelSession::StatusDueTick; ++t)
        h.s.statusTick();
    QCOMPARE(h.s.snapshot().StatusState, OrvelStatusState::AwaitReply);

    // The payload has no item the decoder knows. The reply still stamps the activity label from
    // the harness clock, returns the status poll to Counting, and moves the ended round back to
    // Idle with its wait count at zero.
    h.feed(frame(0x81, "nothing known"));
    const QString label = h.labels.value(QStringLiteral("lblLabel_QXDActivity"));
    QCOMPARE(label, Formats::weekdayFirst(h.clock.now()) + QStringLiteral(" -->"));
    QVERIFY(label.contains(QStringLiteral("12 Dec 2015 14:03:09 -->")));
    QCOMPARE(h.s.snapshot().StatusState, OrvelStatusState::Counting);
    QCOMPARE(h.s.snapshot().RecordsState, OrvelRecordsState::Idle);
    QCOMPARE(h.s.snapshot().RecordWaitTicks, 0);
    // The status poll runs again: its next request comes on the due tick.
    for (int t = 0; t <= OrvelSession::StatusDueTick; ++t)
        h.s.statusTick();
    QCOMPARE(h.s.snapshot().StatusState, OrvelStatusState::AwaitReply);

    // A round still running is left alone.
    for (int t = 0; t < 2 + 4; ++t)
        h.s.recordTick(true, true);
    QCOMPARE(h.s.snapshot().RecordsState, OrvelRecordsState::AwaitRecord);
    QCOMPARE(h.s.snapshot().RecordWaitTicks, 4);
    // This reply comes while the round is in AwaitRecord, so neither the state nor the wait count
    // changes.
    h.feed(frame(0x81, "RECORD 3"));
    QCOMPARE(h.s.snapshot().RecordsState, OrvelRecordsState::AwaitRecord);
    QCOMPARE(h.s.snapshot().RecordWaitTicks, 4);
}

void TstOrvelReplies::recordCountKeepsOnlyDigits_data() {
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("panel");
    // The count before the reply is 7 (panel "7").
    QTest::newRow("leading zeros") << QByteArray("RECORD 0012") << 12 << "12";
    // Only the digits of the RECORD value are kept, so "1a2" counts as 12. The ID and PERCENTAGE
    // items around it do not disturb the lookup.
    QTest::newRow("letters between digits")
        << QByteArray("ID QXD_9001,RECORD 1a2,PERCENTAGE 5") << 12 << "12";
    QTest::newRow("zero") << QByteArray("RECORD 0") << 0 << "0";
    // 2147483647 is the largest value an int holds, and the row just after it, one higher, leaves
    // the count at 7.
    QTest::newRow("largest") << QByteArray("RECORD 2147483647") << 2147483647 << "2147483647";
    QTest::newRow("no digits: unchanged") << QByteArray("RECORD none,SD YES") << 7 << "7";
    QTest::newRow("empty value: unchanged") << QByteArray("RECORD ,SD YES") << 7 << "7";
    QTest::newRow("too large: unchanged") << QByteArray("RECORD 2147483648") << 7 << "7";
    QTest::newRow("absent: unchanged") << QByteArray("ID QXD_9001") << 7 << "7";
}

void TstOrvelReplies::recordCountKeepsOnlyDigits() {
    QFETCH(QByteArray, payload);
    QFETCH(int, count);
    QFETCH(QString, panel);
    Harness h;
    // This frame seeds the count at 7, so each "unchanged" row can show that the earlier value
    // survived.
    h.feed(frame(0x81, "RECORD 7"));
    // A status request in flight; the reply and one after it in one pass,
    // so that a bad value is seen not to stop the pass.
    QVERIFY(h.s.Queue_Orvel_Command(OrvelSession::Build_Orvel_Status_Request()));
    h.transmitTick();
    h.transmitTick();
    QVERIFY(h.s.awaitingReply());
    // The two frames arrive in one feed. The POWER item in the second frame still reaching its
    // panel proves that a bad RECORD value does not stop the unpacking pass.
    h.feed(frame(0x81, payload) + frame(0x81, "POWER USB"));
    QCOMPARE(h.s.snapshot().BufferRecordCount, count);
    QCOMPARE(h.panel(Panel::RecordCount), panel);
    QCOMPARE(h.panel(Panel::PowerSource), QStringLiteral("Usb"));
    // The first reply clears the awaited flag. InFrame being false shows that both frames were
    // consumed and no partial frame is left.
    QVERIFY(!h.s.awaitingReply());
    QVERIFY(!h.s.frameState().InFrame);
}

// With two POWER items in one payload, the value taken is INTERNAL, the first one in the text. A
// later frame with a single item then replaces it. The panel shows a three-letter form of the
// value.
void TstOrvelReplies::lastPowerItemFoundWins() {
    Harness h;
    h.feed(frame(0x81, "POWER INTERNAL,POWER BATTERY"));
    QCOMPARE(h.panel(Panel::PowerSource), QStringLiteral("Int"));
    QCOMPARE(h.s.snapshot().PowerSource, QStringLiteral("INTERNAL"));
    h.feed(frame(0x81, "POWER BATTERY"));
    QCOMPARE(h.panel(Panel::PowerSource), QStringLiteral("Bat"));
}

void TstOrvelReplies::modelTable_data() {
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("model");
    // Identifiers with either prefix and an underscore map to a hyphenated model name. The row
    // name is the identifier itself.
    const char* table[][2] = {{"KOVA_9000", "QXD-9000"}, {"KOVA_9001", "QXD-9001"}, {"QXD_9000", "QXD-9000"},
                              {"QXD_9001", "QXD-9001"},  {"QXD_9002", "QXD-9002"},  {"QXD_9003", "QXD-9003"},
                              {"QXD_9004", "QXD-9004"},  {"QXD_9005", "QXD-9005"}};
    for (const auto& row : table)
        QTest::newRow(row[0]) << (QByteArray("ID ") + row[0] + ",RECORD 1") << QString::fromLatin1(row[1]);
    QTest::newRow("ID at the very end") << QByteArray("POWER AC,ID QXD_9004") << "QXD-9004";
    QTest::newRow("unknown keeps previous") << QByteArray("ID QXD_9010,RECORD 1") << "QXD-9002";
    QTest::newRow("longer identifier is unknown") << QByteArray("ID QXD_90011") << "QXD-9002";
}

void TstOrvelReplies::modelTable() {
    QFETCH(QByteArray, payload);
    QFETCH(QString, model);
    Harness h;
    h.feed(frame(0x81, "ID QXD_9002"));
    h.feed(frame(0x81, payload));
    QCOMPARE(h.s.model(), model);
}

// Keys are found as plain substrings, and the first occurrence in the payload wins. "SUBNET_MASK"
// and "GATEWAY" therefore match inside the DHCP items listed before them.
void TstOrvelReplies::settingsKeysArePlainSubstrings() {
    Harness h;
    h.feed(frame(0x82,
                 "DHCP_ENABLE 1,DHCP_IP 10.1.1.9,DHCP_SUBNET_MASK 255.255.0.0,SUBNET_MASK 255.255.255.0,"
                 "DHCP_GATEWAY 10.1.1.1,GATEWAY 192.168.1.1,LOCAL_IP 192.168.1.50,LOCAL_PORT 2101,"
                 "PABX_IP 192.168.1.20,PABX_PORT 1752,PABX_PASSWORD x"));
    const BuffLanReport r = h.s.lanReport();
    QCOMPARE(r.DHCP_Enable, QStringLiteral("1"));
    QCOMPARE(r.DHCP_IP, QStringLiteral("10.1.1.9"));
    QCOMPARE(r.Local_IP, QStringLiteral("192.168.1.50"));
    QCOMPARE(r.Local_Port, QStringLiteral("2101"));
    QCOMPARE(r.PABX_IP, QStringLiteral("192.168.1.20"));
    QCOMPARE(r.PABX_Port, QStringLiteral("1752"));
    // The DHCP items come first, so the plain keys find them.
    QCOMPARE(r.Subnet_Mask, QStringLiteral("255.255.0.0"));
    QCOMPARE(r.DHCP_Subnet_Mask, QStringLiteral("255.255.0.0"));
    QCOMPARE(r.Gateway, QStringLiteral("10.1.1.1"));
    QCOMPARE(r.DHCP_Gateway, QStringLiteral("10.1.1.1"));

    // With the plain key written first, each key finds its own item. LOCAL_IP, which is absent
    // from this frame, keeps its earlier value.
    h.feed(frame(0x82, "GATEWAY 192.168.1.1,DHCP_GATEWAY 10.1.1.1"));
    QCOMPARE(h.s.lanReport().Gateway, QStringLiteral("192.168.1.1"));
    QCOMPARE(h.s.lanReport().DHCP_Gateway, QStringLiteral("10.1.1.1"));
    QCOMPARE(h.s.lanReport().Local_IP, QStringLiteral("192.168.1.50")); // absent: unchanged
}

// A key followed only by a space sets its field to an empty string rather than keeping the
// previous value.
void TstOrvelReplies::settingsKeyWithEmptyValueSetsEmptyField() {
    Harness h;
    h.feed(frame(0x82, "LOCAL_PORT 2101,PABX_IP 1.2.3.4"));
    h.feed(frame(0x82, "LOCAL_PORT ,PABX_IP "));
    QCOMPARE(h.s.lanReport().Local_Port, QString());
    QCOMPARE(h.s.lanReport().PABX_IP, QString());
}

void TstOrvelReplies::clockCheck_data() {
    QTest::addColumn<QTime>("pcTime");
    QTest::addColumn<int>("auditId"); // 0: none
    // The device clock decodes to 14:03:09 in every row. PC 14:06:00 is therefore 171 s ahead, PC
    // 14:09:00 is 351 s ahead, and PC 13:57:00 is 369 s behind. A PC lead of exactly 300 s already
    // triggers a correction.
    QTest::newRow("PC 171 s ahead: left alone") << QTime(14, 6, 0) << 0;
    QTest::newRow("PC 351 s ahead: 900") << QTime(14, 9, 0) << 900;
    QTest::newRow("device 299 s ahead: left alone") << QTime(13, 58, 10) << 0;
    QTest::newRow("device 369 s ahead: 901") << QTime(13, 57, 0) << 901;
    QTest::newRow("PC exactly 300 s ahead: 900") << QTime(14, 8, 9) << 900;
    QTest::newRow("same time") << QTime(14, 3, 9) << 0;
}

void TstOrvelReplies::clockCheck() {
    QFETCH(QTime, pcTime);
    QFETCH(int, auditId);
    Harness h;
    const QDateTime pc(QDate(2015, 12, 12), pcTime);
    h.clock.set(pc);
    // The DATE_TIME item sits between other items, which shows it is found in mid-payload.
    h.feed(frame(0x82, "SERIAL_NUMBER 77,DATE_TIME 12/12/2015 14:03:09,MAC 00:11"));
    QCOMPARE(h.s.snapshot().Buff_DateTime, QDateTime(QDate(2015, 12, 12), QTime(14, 3, 9)));
    if (auditId == 0) {
        QVERIFY(h.s.snapshot().queued.isEmpty());
        QVERIFY(h.audits.isEmpty());
        return;
    }
    // A correction queues exactly one 0x88 frame carrying the PC time. It also writes one audit
    // entry: 900 with "-" when the PC is ahead, and 901 with "+" when the device is ahead.
    QCOMPARE(h.s.snapshot().queued, QList<QByteArray>{frame(0x88, Orvel::SetClockDigits(pc))});
    const QString sign = auditId == 900 ? QStringLiteral("-") : QStringLiteral("+");
    QCOMPARE(h.audits, (QList<std::pair<int, QString>>{
                           {auditId, QStringLiteral("Sync Buffer[%1] TDateTime: ").arg(sign) +
                                         Formats::auditText(pc)}}));
}

void TstOrvelReplies::emptyDeviceClockQueuesSetClockWithoutAudit() {
    Harness h;
    // A DATE_TIME value made only of whitespace still queues a set-clock frame but writes no
    // audit. The LOCAL_IP item after it is still decoded.
    h.feed(frame(0x82, QByteArray("DATE_TIME  \t\r,LOCAL_IP 1.2.3.4")));
    QCOMPARE(h.s.snapshot().queued.size(), 1);
    // The bytes are compared in hex form so that a mismatch prints byte by byte.
    QCOMPARE(h.s.snapshot().queued.value(0).toHex(' '),
             QByteArray::fromHex("60000C88313231323135313430333039EF").toHex(' '));
    QVERIFY(h.audits.isEmpty());
    QCOMPARE(h.s.lanReport().Local_IP, QStringLiteral("1.2.3.4"));
}

void TstOrvelReplies::undecodableDeviceClockComparesPreviousValue_data() {
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("reportsError");
    // A 16-character value fails to decode without a warning. An impossible day or letters in the
    // value log the decode warning instead.
    QTest::newRow("16 characters") << QByteArray("2015-12-12 14:03") << false;
    QTest::newRow("invalid date") << QByteArray("31/02/2015 14:03:09") << true;
    QTest::newRow("letters") << QByteArray("ab/12/2015 14:03:09") << true;
}

void TstOrvelReplies::undecodableDeviceClockComparesPreviousValue() {
    QFETCH(QByteArray, value);
    QFETCH(bool, reportsError);
    Harness h;
    // Never decoded before: the previous value is 30 Dec 1899, far behind.
    if (reportsError)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                                               "Encode DateTime Error: Decode_Buff_DateTime\\(Value\\)")));
    // An undecodable value leaves Buff_DateTime at its previous value. That previous value is
    // compared with the PC, so a set-clock frame and audit 900 follow.
    h.feed(frame(0x82, "DATE_TIME " + value));
    QCOMPARE(h.s.snapshot().Buff_DateTime, QDateTime(QDate(1899, 12, 30), QTime(0, 0)));
    QCOMPARE(h.s.snapshot().queued.size(), 1);
    QCOMPARE(h.audits.value(0).first, 900);

    // With a good previous value close to the PC, nothing happens.
    h.feed(frame(0x82, "DATE_TIME 12/12/2015 14:02:00"));
    QCOMPARE(h.s.snapshot().queued.size(), 1);
    if (reportsError)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Decode_Buff_DateTime")));
    // An undecodable value now keeps the good stored time, which is close to the PC, so no command
    // or audit is added.
    h.feed(frame(0x82, "DATE_TIME " + value));
    QCOMPARE(h.s.snapshot().Buff_DateTime, QDateTime(QDate(2015, 12, 12), QTime(14, 2, 0)));
    QCOMPARE(h.s.snapshot().queued.size(), 1);
    QCOMPARE(h.audits.size(), 1);
}

void TstOrvelReplies::everyAcceptedFrameClearsAwaitingReply_data() {
    QTest::addColumn<quint8>("code");
    QTest::addColumn<int>("rawLines"); // raw view lines added
    // Every code answers the command in flight. Only status (0x81) and record (0x85) frames add a
    // raw view line.
    QTest::newRow("unknown 84") << quint8(0x84) << 0;
    QTest::newRow("87 not interpreted") << quint8(0x87) << 0;
    QTest::newRow("set clock answer 88") << quint8(0x88) << 0;
    QTest::newRow("status 81") << quint8(0x81) << 1;
    QTest::newRow("record 85") << quint8(0x85) << 1;
}

void TstOrvelReplies::everyAcceptedFrameClearsAwaitingReply() {
    QFETCH(quint8, code);
    QFETCH(int, rawLines);
    Harness h;
    // A set-clock command in flight: whatever comes back answers it.
    QVERIFY(h.s.Queue_Orvel_Command(h.s.Build_Orvel_Set_BufferDateTime()));
    h.transmitTick();
    h.transmitTick();
    QVERIFY(h.s.awaitingReply());
    // The payload "X" is the same for every code, so only the frame code varies between rows.
    h.feed(frame(code, "X"));
    QVERIFY(!h.s.awaitingReply());
    QCOMPARE(h.rawView.size(), rawLines);
}

void TstOrvelReplies::captureKeepsEveryByteValue() {
    LinkFixture f;
    QByteArray line;
    // The payload carries each byte value from 1 to 255 once, in ascending order.
    for (int b = 1; b <= 255; ++b)
        line.append(static_cast<char>(b));
    // Through the link, as a record from the device (the store's own
    // handling of every byte is tst_callrecordstore's).
    f.port.deviceSends(Orvel::BuildFrame(0x85, line));
    f.link().receiveTick();
    const auto rows = f.rows(QStringLiteral("SELECT Record_RawData FROM CloudData_Table ORDER BY rowid"));
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].at(0).toLatin1().toHex(), line.toHex());
    QCOMPARE(f.records().RawViewLines.at(0).toLatin1(), line);
}

// Creating the trigger makes every insert into CloudData_Table abort, and dropping it restores
// inserts. Both calls use the trigger name no_rows, so a drop without an earlier create fails the
// QVERIFY.
static void breakAppends(LinkFixture& f, bool broken) {
    QSqlQuery q(f.collector->db().handle());
    QVERIFY(q.exec(broken ? QStringLiteral("CREATE TRIGGER no_rows BEFORE INSERT ON CloudData_Table "
                                           "BEGIN SELECT RAISE(ABORT, 'disk is full'); END")
                          : QStringLiteral("DROP TRIGGER no_rows")));
}

void TstOrvelReplies::failedAppendIsRetriedByItself() {
    LinkFixture f;
    breakAppends(f, true);
    // The failed append must log this warning. QTest fails the case if the warning never appears.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("kept, written again later")));
    f.port.deviceSends(Orvel::BuildFrame(0x85, "DEVICE RECORD"));
    f.link().receiveTick();
    // The record is held as one pending row while inserts are refused.
    QCOMPARE(f.records().pendingRowCount(), 1);
    breakAppends(f, false);
    // No further receive tick is called here. QTRY_COMPARE_WITH_TIMEOUT runs the event loop for up
    // to 10 s, so the retry must come from the collector on its own.
    QTRY_COMPARE_WITH_TIMEOUT(f.records().pendingRowCount(), 0, 10000);
    QCOMPARE(f.rows(QStringLiteral("SELECT Record_RawData FROM CloudData_Table")),
             (QList<QStringList>{{"DEVICE RECORD"}}));
}

QTEST_GUILESS_MAIN(TstOrvelReplies)
#include "tst_orvelreplies.moc"
