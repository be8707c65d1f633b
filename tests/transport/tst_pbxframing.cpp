// The PABX link's receive ring, line framing, telnet declining and watchdog
// rule, driven tick by tick without a network.

#include "app/collector.h"
#include "devicelink/orvellink.h"
#include "pbxfixture.h"
#include "storage/callrecordstore.h"
#include "support/collectorfixture.h"
#include "support/fakes.h"
#include "support/testenv.h"
#include "transport/pbxlink.h"

#include <QSqlQuery>
#include <QtTest>

using Lines = QList<QByteArray>;
// Registers QList<QByteArray> so that QTest data columns can hold it.
Q_DECLARE_METATYPE(Lines)

namespace {

using Fixture = PbxFixture;

// Builds bytes from ints so that values such as 0xE9, 0x00 and 0x7F can be written. A string
// literal would stop at 0x00.
QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values)
        out.append(static_cast<char>(v));
    return out;
}

} // namespace

class TestPbxFraming : public QObject {
    Q_OBJECT
private slots:
    void linesEndWhereTwoBreaksMeet_data();
    void linesEndWhereTwoBreaksMeet();
    void completedLineResetsTheIdleCountdown();
    void withThePlatformDisabledLinesReachOnlyTheRawView();
    void ringWrapsAtItsTopAndReadsEveryByteOnce();
    void ringTakesOnlyWhatFits();
    void manyRingFullsOfLinesArriveWholeAndOnce();
    void busyFlagKeepsASecondPassOut();
    void watchdogDropsAfterSixtySilentTicksAndRestartsElevenLater();
    void restartThatFailsToConnectDropsAgainTwelveTicksLater();
    void restartSwitchesTimersWithTheLink();
    void theSilenceLimitSetsTheWatchdogAndZeroNeverDrops();
    void theReconnectPauseGrowsToAMinute();
    void connectRequestWithABadPortTextDoesNothing();
};

// Each chunk is one data event followed by one unpack tick.
void TestPbxFraming::linesEndWhereTwoBreaksMeet_data() {
    // The columns are the chunks fed in order, the complete lines expected in the store, and what
    // must remain in the unfinished line afterwards.
    QTest::addColumn<Lines>("chunks");
    QTest::addColumn<Lines>("lines");
    QTest::addColumn<QByteArray>("rest");

    // CR and LF each count as one break, and a line ends where two breaks are adjacent. It is
    // stored with both breaks as "\n\n", so "AB\r\n" becomes "AB\n\n".
    QTest::newRow("A B CR LF: one line of four characters")
        << Lines{"AB\r\n"} << Lines{"AB\n\n"} << QByteArray();
    QTest::newRow("A LF B LF LF: one line") << Lines{"A\nB\n\n"} << Lines{"A\nB\n\n"} << QByteArray();
    // After "A" takes the first two breaks, each of the remaining two breaks forms a line of its
    // own, "\n".
    QTest::newRow("A CR LF CR LF: a line and two single breaks")
        << Lines{"A\r\n\r\n"} << Lines{"A\n\n", "\n", "\n"} << QByteArray();
    // LF breaks with text between them never form a pair, so nothing is stored and the whole text
    // stays pending.
    QTest::newRow("single LF endings run on until two breaks meet")
        << Lines{"one\ntwo\nthree\n"} << Lines{} << QByteArray("one\ntwo\nthree\n");
    QTest::newRow("CR alone counts as LF") << Lines{"X\r\rY"} << Lines{"X\n\n"} << QByteArray("Y");
    QTest::newRow("empty lines are not skipped")
        << Lines{"\n\n\n\n"} << Lines{"\n\n", "\n", "\n"} << QByteArray();
    QTest::newRow("nothing is trimmed") << Lines{"  call  \t\r\n"} << Lines{"  call  \t\n\n"} << QByteArray();
    // The line is only cut at the tick after the last chunk, which supplies the LF that pairs with
    // the earlier CR.
    QTest::newRow("line split over data events and ticks")
        << Lines{"13/12/26 08:", "00:07 0001 20", "1\r", "\nnext"} << Lines{"13/12/26 08:00:07 0001 201\n\n"}
        << QByteArray("next");
    QTest::newRow("a break pair split over two ticks")
        << Lines{"A\r", "\r"} << Lines{"A\n\n"} << QByteArray();
    QTest::newRow("Latin-1 and control bytes are kept as received")
        << Lines{bytes({'C', 'a', 'f', 0xE9, 0x01, 0x00, 0x7F, '\r', '\n'})}
        << Lines{bytes({'C', 'a', 'f', 0xE9, 0x01, 0x00, 0x7F, '\n', '\n'})} << QByteArray();
    QTest::newRow("two CRLF lines in one event")
        << Lines{"first\r\nsecond\r\n"} << Lines{"first\n\n", "second\n\n"} << QByteArray();
}

// Each chunk must be taken whole, which the returned count shows, before its tick runs. The
// session count must then equal the number of stored lines.
void TestPbxFraming::linesEndWhereTwoBreaksMeet() {
    QFETCH(Lines, chunks);
    QFETCH(Lines, lines);
    QFETCH(QByteArray, rest);
    Fixture f;
    for (const QByteArray& chunk : chunks) {
        QCOMPARE(f.pbx().IdTelnet_PBX_TCPIPDataAvailable(chunk), chunk.size());
        f.pbx().Timer_PBX_TCPIPUnpack_RxBufferTimer();
    }
    QCOMPARE(f.stored(), lines);
    QCOMPARE(f.pbx().PBX_RxLine(), rest);
    QCOMPARE(f.pbx().PBX_SessionCount, lines.size());
    // The raw view has the same lines, newest first.
    for (qsizetype i = 0; i < lines.size(); ++i)
        QCOMPARE(f.c.records().RawViewLines.at(i).toLatin1(), lines.at(lines.size() - 1 - i));
}

void TestPbxFraming::completedLineResetsTheIdleCountdown() {
    Fixture f;
    // The countdown is set below its reset value so that a reset becomes visible.
    f.pbx().PBX_IdleCountdown = 5;
    f.pbx().IdTelnet_PBX_TCPIPDataAvailable("AB\r");
    f.pbx().Timer_PBX_TCPIPUnpack_RxBufferTimer();
    QCOMPARE(f.pbx().PBX_IdleCountdown, 5); // no line yet
    f.pbx().IdTelnet_PBX_TCPIPDataAvailable("\n");
    f.pbx().Timer_PBX_TCPIPUnpack_RxBufferTimer();
    QCOMPARE(f.stored(), Lines{"AB\n\n"});
    // A completed line sets the countdown to 60 ticks with the fixture's settings.
    QCOMPARE(f.pbx().PBX_IdleCountdown, 60);
}

void TestPbxFraming::withThePlatformDisabledLinesReachOnlyTheRawView() {
    Fixture f;
    // With the platform flag off, the line is cut and shown but not stored.
    f.c.Cloud.Tevrin_Cloud = false;
    f.pbx().IdTelnet_PBX_TCPIPDataAvailable("call\r\n");
    f.pbx().Timer_PBX_TCPIPUnpack_RxBufferTimer();
    QVERIFY(f.stored().isEmpty());
    QCOMPARE(f.c.records().RawViewLines.first(), QStringLiteral("call\n\n"));
}

void TestPbxFraming::ringWrapsAtItsTopAndReadsEveryByteOnce() {
    Fixture f;
    // Moves both ring indices to 31990. Eighteen bytes then end at position 8, which implies a
    // ring of 32000 slots (31990 + 18 − 32000 = 8).
    f.pbx().PBX_RxBuffer.restartAt(31990);
    const QByteArray line = "0123456789ABCDEF\r\n"; // 18 bytes: crosses the top
    QCOMPARE(f.pbx().IdTelnet_PBX_TCPIPDataAvailable(line), line.size());
    QCOMPARE(f.pbx().PBX_RxBuffer.writePosition(), 8);
    QCOMPARE(f.pbx().PBX_RxCount(), 18);
    f.pbx().Timer_PBX_TCPIPUnpack_RxBufferTimer();
    // The read index catches up with the write index after the wrap, so the ring is empty again.
    QCOMPARE(f.pbx().PBX_RxBuffer.readPosition(), 8);
    QCOMPARE(f.stored(), Lines{"0123456789ABCDEF\n\n"});
    // A second pass finds nothing to read again.
    f.pbx().Timer_PBX_TCPIPUnpack_RxBufferTimer();
    QCOMPARE(f.stored().size(), 1);
    QVERIFY(f.pbx().PBX_RxLine().isEmpty());
}

void TestPbxFraming::ringTakesOnlyWhatFits() {
    Fixture f;
    // The ring holds one byte less than its slots: equal indices mean empty.
    QByteArray block(40000, 'x');
    // Of 40000 bytes the ring takes RxBufferSize − 1; the caller must offer the rest again later.
    QCOMPARE(f.pbx().IdTelnet_PBX_TCPIPDataAvailable(block), qsizetype(PbxLink::RxBufferSize - 1));
    QCOMPARE(f.pbx().PBX_RxFree(), 0);
    // A full ring takes 0 bytes rather than overwriting unread data.
    QCOMPARE(f.pbx().IdTelnet_PBX_TCPIPDataAvailable("more"), qsizetype(0));
    QCOMPARE(f.pbx().PBX_RxBuffer.readPosition(), 0); // nothing unread was overwritten
    f.pbx().Timer_PBX_TCPIPUnpack_RxBufferTimer();
    // The block has no breaks, so the whole ring's contents move into the unfinished line and free
    // space returns to its maximum.
    QCOMPARE(f.pbx().PBX_RxLine().size(), PbxLink::RxBufferSize - 1);
    QCOMPARE(f.pbx().PBX_RxFree(), PbxLink::RxBufferSize - 1);
}

void TestPbxFraming::manyRingFullsOfLinesArriveWholeAndOnce() {
    Fixture f;
    // About three ring-fulls of numbered lines, pushed in odd-sized pieces.
    QByteArray stream;
    Lines expected;
    for (int i = 1; i <= 300; ++i) {
        // Each line is 5 + 6 + 300 = 311 bytes plus CR LF, 313 bytes in all. The 300 lines make
        // 93,900 bytes, more than twice the ring.
        const QByteArray text = QByteArray("call ") + QByteArray::number(i).rightJustified(6, '0') +
                                QByteArray(300, char('a' + i % 26));
        stream += text + "\r\n";
        expected << text + "\n\n";
    }
    QVERIFY(stream.size() > 2 * PbxLink::RxBufferSize);
    qsizetype pos = 0;
    int piece = 1;
    while (pos < stream.size()) {
        // The piece sizes vary between 1 and 7001 bytes: the first is 997 % 7001 + 1 = 998, the
        // second 1995. The final piece is clipped to what is left of the stream.
        const qsizetype want = std::min<qsizetype>(stream.size() - pos, 997 * piece++ % 7001 + 1);
        const qsizetype took =
            f.pbx().IdTelnet_PBX_TCPIPDataAvailable(QByteArrayView(stream).sliced(pos, want));
        // The position advances only by what the ring took, so refused bytes are offered again
        // with the next piece.
        pos += took;
        // A tick runs when the ring refused part of a piece, which frees it for the next offer,
        // and otherwise after every fifth piece.
        if (took < want || piece % 5 == 0)
            f.pbx().Timer_PBX_TCPIPUnpack_RxBufferTimer();
    }
    // A last tick cuts whatever the loop left in the ring.
    f.pbx().Timer_PBX_TCPIPUnpack_RxBufferTimer();
    QCOMPARE(f.stored(), expected);
}

void TestPbxFraming::busyFlagKeepsASecondPassOut() {
    Fixture f;
    f.pbx().IdTelnet_PBX_TCPIPDataAvailable("AB\r\n");
    // While the flag is set a tick must leave the ring untouched; the four bytes stay counted.
    f.pbx().PBX_UnpackBusy = true;
    f.pbx().Timer_PBX_TCPIPUnpack_RxBufferTimer();
    QVERIFY(f.stored().isEmpty());
    QCOMPARE(f.pbx().PBX_RxCount(), 4);
    f.pbx().PBX_UnpackBusy = false;
    f.pbx().Timer_PBX_TCPIPUnpack_RxBufferTimer();
    QCOMPARE(f.stored(), Lines{"AB\n\n"});
    // The pass that ran clears the flag again, so later ticks are not kept out.
    QVERIFY(!f.pbx().PBX_UnpackBusy);
}

void TestPbxFraming::watchdogDropsAfterSixtySilentTicksAndRestartsElevenLater() {
    Fixture f;
    // The link is switched on towards a port text that never connects, so
    // the restart is visible only through the timers it starts.
    f.c.PBXHost_Settings_Record.PBX_Communicate = true;
    f.c.PBXHost_Settings_Record.PBX_IPAddress = QStringLiteral("127.0.0.1");
    f.c.PBXHost_Settings_Record.PBX_Port = QStringLiteral("none");
    f.pbx().PBX_IdleCountdown = 60;
    // Ticks 1 to 59 only count down; the link must not drop before the countdown is spent.
    for (int tick = 1; tick <= 59; ++tick) {
        f.pbx().Timer_VT50_TCPIP_KeepAliveTimer();
        QVERIFY(!f.pbx().PBX_ReconnectWait);
    }
    QCOMPARE(f.pbx().PBX_IdleCountdown, 1);
    f.pbx().Timer_VT50_TCPIP_KeepAliveTimer(); // tick 60: dropped
    QVERIFY(f.pbx().PBX_ReconnectWait);
    // The drop stops the unpack timer for the whole wait.
    QVERIFY(!f.c.Timer_PBX_TCPIPUnpack_RxBuffer.isActive());
    for (int tick = 1; tick <= 10; ++tick)
        f.pbx().Timer_VT50_TCPIP_KeepAliveTimer();
    QVERIFY(f.pbx().PBX_ReconnectWait);
    QVERIFY(!f.c.Timer_PBX_TCPIPUnpack_RxBuffer.isActive());
    f.pbx().Timer_VT50_TCPIP_KeepAliveTimer(); // eleven ticks after the drop
    QVERIFY(!f.pbx().PBX_ReconnectWait);
    QVERIFY(f.c.Timer_PBX_TCPIPUnpack_RxBuffer.isActive());
    QVERIFY(f.c.Timer_VT50_TCPIP_KeepAlive.isActive());
    // The restarted link gets a 12-tick countdown, which the next test shows dropping it again
    // when no connection comes.
    QCOMPARE(f.pbx().PBX_IdleCountdown, 12);
}

void TestPbxFraming::restartThatFailsToConnectDropsAgainTwelveTicksLater() {
    Fixture f;
    f.c.PBXHost_Settings_Record.PBX_Communicate = true;
    f.c.PBXHost_Settings_Record.PBX_Port = QStringLiteral("none");
    f.pbx().PBX_IdleCountdown = 12;
    // The countdown is 12 ticks, so the eleventh tick is still short of the drop and the twelfth
    // causes it.
    for (int tick = 1; tick <= 11; ++tick)
        f.pbx().Timer_VT50_TCPIP_KeepAliveTimer();
    QVERIFY(!f.pbx().PBX_ReconnectWait);
    f.pbx().Timer_VT50_TCPIP_KeepAliveTimer();
    QVERIFY(f.pbx().PBX_ReconnectWait);
}

void TestPbxFraming::restartSwitchesTimersWithTheLink() {
    Fixture f;
    f.c.PBXHost_Settings_Record.PBX_Communicate = false;
    // With the link switched off, a restart stops both timers, leaves the socket unconnected and
    // shows no panel.
    f.c.pbx().Restart_PBX_Link();
    QVERIFY(!f.c.Timer_PBX_TCPIPUnpack_RxBuffer.isActive());
    QVERIFY(!f.c.Timer_VT50_TCPIP_KeepAlive.isActive());
    QCOMPARE(f.pbx().IdTelnet_PBX_TCPIP.state(), QAbstractSocket::UnconnectedState);
    QVERIFY(!f.view.panels.contains(4)); // no connection attempt, nothing shown

    f.c.PBXHost_Settings_Record.PBX_Communicate = true;
    f.c.PBXHost_Settings_Record.PBX_Port = QStringLiteral("none");
    // The timers start even though the port text "none" can never connect, so the watchdog can
    // still act.
    f.c.pbx().Restart_PBX_Link();
    QVERIFY(f.c.Timer_PBX_TCPIPUnpack_RxBuffer.isActive());
    QVERIFY(f.c.Timer_VT50_TCPIP_KeepAlive.isActive());

    f.c.PBXHost_Settings_Record.PBX_Communicate = false;
    f.c.pbx().Restart_PBX_Link();
    QVERIFY(!f.c.Timer_PBX_TCPIPUnpack_RxBuffer.isActive());
    QVERIFY(!f.c.Timer_VT50_TCPIP_KeepAlive.isActive());
}

void TestPbxFraming::connectRequestWithABadPortTextDoesNothing() {
    Fixture f;
    // The port texts are empty, non-numeric, above 65535 and negative; none may start a
    // connection.
    for (const QString& port :
         {QStringLiteral(""), QStringLiteral("12a"), QStringLiteral("70000"), QStringLiteral("-1")}) {
        f.c.PBXHost_Settings_Record.PBX_IPAddress = QStringLiteral("127.0.0.1");
        f.c.PBXHost_Settings_Record.PBX_Port = port;
        f.pbx().Set_PBX_Connection(true);
        QCOMPARE(f.pbx().IdTelnet_PBX_TCPIP.state(), QAbstractSocket::UnconnectedState);
    }
    // A bad port text is passed over silently: no message box, no panel change.
    QVERIFY(f.msgs.shown.empty());
    QVERIFY(f.view.panels.isEmpty());
}

void TestPbxFraming::theSilenceLimitSetsTheWatchdogAndZeroNeverDrops() {
    Fixture f;
    f.c.PBXHost_Settings_Record.PBX_SilenceLimit = 60;
    f.pbx().IdTelnet_PBX_TCPIPDataAvailable("AB\r\n");
    f.pbx().Timer_PBX_TCPIPUnpack_RxBufferTimer();
    // A 60-second limit becomes a countdown of 12 ticks, 60 / 5.
    QCOMPARE(f.pbx().PBX_IdleCountdown, 12); // 60 s in 5 s ticks
    for (int tick = 1; tick < 12; ++tick)
        f.pbx().Timer_VT50_TCPIP_KeepAliveTimer();
    QVERIFY(!f.pbx().PBX_ReconnectWait);
    f.pbx().Timer_VT50_TCPIP_KeepAliveTimer();
    QVERIFY(f.pbx().PBX_ReconnectWait);

    // A limit of 0 turns the watchdog off: 1000 ticks never drop the link.
    Fixture quiet;
    quiet.c.PBXHost_Settings_Record.PBX_SilenceLimit = 0;
    quiet.pbx().IdTelnet_PBX_TCPIPDataAvailable("AB\r\n");
    quiet.pbx().Timer_PBX_TCPIPUnpack_RxBufferTimer();
    for (int tick = 1; tick <= 1000; ++tick)
        quiet.pbx().Timer_VT50_TCPIP_KeepAliveTimer();
    QVERIFY(!quiet.pbx().PBX_ReconnectWait);
}

void TestPbxFraming::theReconnectPauseGrowsToAMinute() {
    // Nobody listens on the port: every attempt fails and the next one
    // waits twice as long, up to a minute.
    const quint16 port = TestEnv::freePort();
    QVERIFY(port != 0);
    Fixture f;
    f.c.PBXHost_Settings_Record.PBX_Communicate = true;
    f.c.PBXHost_Settings_Record.PBX_IPAddress = QStringLiteral("127.0.0.1");
    f.c.PBXHost_Settings_Record.PBX_Port = QString::number(port);
    // The pause starts at one second and is doubled after each failed attempt.
    QCOMPARE(f.pbx().reconnectPause(), std::chrono::milliseconds(1000));
    f.pbx().Restart_PBX_Link();
    QTRY_COMPARE_WITH_TIMEOUT(f.pbx().state(), PbxLinkState::WaitingToReconnect, 10000);
    QCOMPARE(f.pbx().reconnectPause(), std::chrono::milliseconds(2000));
    QVERIFY(f.pbx().stateText().contains(QStringLiteral("refused")));
    // The state label mirrors the link's own state text word for word.
    QCOMPARE(f.view.labels.value(QStringLiteral("lblLabel_PABXState")), f.pbx().stateText());
    // The first call-back comes after a second.
    QTRY_COMPARE_WITH_TIMEOUT(f.pbx().reconnectPause(), std::chrono::milliseconds(4000), 10000);
    QVERIFY(f.view.panels.isEmpty()); // the record poll's panel is left alone
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestPbxFraming)
#include "tst_pbxframing.moc"
