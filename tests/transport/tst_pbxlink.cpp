// The PABX link against the pabx-feed tool on 127.0.0.1, with the real timers.

#include "app/collector.h"
#include "core/formats.h"
#include "devicelink/devicelink.h"
#include "pbxfixture.h"
#include "platform/tcpsockets.h"
#include "storage/callrecordstore.h"
#include "support/collectorfixture.h"
#include "support/errorlog.h"
#include "support/fakes.h"
#include "support/testenv.h"
#include "support/toolprocess.h"
#include "transport/pbxlink.h"

#include <QProcess>
#include <QSqlQuery>
#include <QtTest>

using Lines = QList<QByteArray>;
// Registers the enum so that it can be used as a QTest data column.
Q_DECLARE_METATYPE(PbxLineEnding)

namespace {

// Timeout in milliseconds for a feed to report its port and for most QTRY waits.
constexpr int kWait = 20000;

// One running pabx-feed.
class Feed : public ToolProcess {
public:
    // Asks for port 0 so that the tool chooses a free port. It stores the reported port and fails
    // the start when that port is 0.
    bool start(const QStringList& args) {
        ToolProcess::start(QStringLiteral(TEVRIN_BINARY_DIR "/bin/pabx-feed"),
                           args + QStringList{QStringLiteral("--port"), QStringLiteral("0")});
        port = waitForReadyPort(kWait);
        return port != 0;
    }
    // The port as text, the form that PBX_Port in the settings takes.
    QString portText() const { return QString::number(port); }
    // All bytes the tool received on one connection, as hex pairs.
    QString received(int connection) {
        QStringList hex;
        const QString prefix = QStringLiteral("RECEIVED %1 ").arg(connection);
        for (const QString& line : output().split(QLatin1Char('\n')))
            if (line.startsWith(prefix))
                hex << line.mid(prefix.size()).trimmed();
        return hex.join(QLatin1Char(' '));
    }

    // Stays 0 until start has succeeded.
    quint16 port = 0;
};

// A pabx-feed that calls the collector.
class Caller : public ToolProcess {
public:
    // Starts the tool in --connect mode, dialling the collector's listening port on 127.0.0.1. It
    // does not wait for any output; callers wait on what the tool says later.
    Caller(quint16 port, const QStringList& args) {
        start(QStringLiteral(TEVRIN_BINARY_DIR "/bin/pabx-feed"),
              args + QStringList{QStringLiteral("--connect"), QStringLiteral("127.0.0.1:%1").arg(port)});
    }
};

struct Fixture : PbxFixture {
    // Client-mode settings aimed at the feed, then a restart so that they take effect. The default
    // framing is TwoBreaks.
    void switchOn(const Feed& feed, PbxLineEnding ending = PbxLineEnding::TwoBreaks) {
        settings.PBX_Communicate = true;
        settings.PBX_IPAddress = QStringLiteral("127.0.0.1");
        settings.PBX_Port = feed.portText();
        settings.PBX_LineEnding = static_cast<int>(ending);
        pbx().Restart_PBX_Link();
    }
    // Listening mode on a free port, the PABX allowed from allowed.
    quint16 listen(const QString& allowed, PbxLineEnding ending = PbxLineEnding::CrLf) {
        // Passive mode on a free port. PBX_IPAddress then names the only peer allowed to call.
        // Returns 0 when the link did not start listening.
        const quint16 port = TestEnv::freePort();
        settings.PBX_Communicate = true;
        settings.PBX_Active = false;
        settings.PBX_Passive = true;
        settings.PBX_IPAddress = allowed;
        settings.PBX_Port = QString::number(port);
        settings.PBX_LineEnding = static_cast<int>(ending);
        pbx().Restart_PBX_Link();
        return pbx().isListening() ? port : 0;
    }
    // The link's audit entries, oldest first, as "id text".
    QStringList linkAudit() {
        QStringList out;
        QSqlQuery q(c.db().handle());
        if (!q.exec(
                QStringLiteral("SELECT AuditID, AuditText FROM Audit_Trail WHERE AuditID IN (722, 723, 726) "
                               "ORDER BY rowid")))
            return out;
        while (q.next())
            out << q.value(0).toString() + QLatin1Char(' ') + q.value(1).toString();
        return out;
    }
    // Panel 4 is the one the link sets to Online and Offline.
    QString panel() const { return view.panels.value(4); }
    bool connected() { return pbx().clientState() == QAbstractSocket::ConnectedState; }
};

// The sequence numbers of generated feed lines, checking their form on the way.
QList<int> sequenceOf(const Lines& lines) {
    // Matches a whole generated line ending in "\n\n" and captures its eight-digit sequence
    // number. The regex is static, so it is compiled once.
    static const QRegularExpression form(QStringLiteral(
        "^\\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d (\\d{8}) \\d{4} T\\d\\d 0412\\d{6} \\d\\d:\\d\\d:\\d\\d "
        "\\d+\\.\\d\\d\n\n$"));
    QList<int> out;
    for (const QByteArray& line : lines) {
        const auto m = form.match(QString::fromLatin1(line));
        // A line that does not match gives -1, so the comparison with range() points at the bad
        // position.
        out << (m.hasMatch() ? m.captured(1).toInt() : -1);
    }
    return out;
}

// The same for records stored without their line end.
QList<int> sequenceOfRecords(const Lines& lines) {
    Lines ended;
    for (const QByteArray& line : lines)
        ended << line + "\n\n";
    return sequenceOf(ended);
}

// Inclusive on both ends; the list is empty when first > last.
QList<int> range(int first, int last) {
    QList<int> out;
    for (int i = first; i <= last; ++i)
        out << i;
    return out;
}

} // namespace

class TestPbxLink : public QObject {
    Q_OBJECT
private slots:
    void everyLineIsStoredOnceAndShownInTheRawView_data();
    void everyLineIsStoredOnceAndShownInTheRawView();
    void connectAndDisconnectLeaveAuditEntriesInOrder();
    void aSessionWithoutLinesReportsZero();
    void aBurstBeyondRingAndSocketBufferLosesNothing();
    void switchingTheLinkOffLeavesThePanelOffline();
    void aNewAddressAppliedWhileConnectedWaitsForTheNextConnection();
    void watchdogDropsASilentLinkAndMakesItAgain();
    void aRefusedConnectionChangesNothing();
    void telnetOptionsAreDeclinedOnTheWire();
    void eachFramingModeStoresEveryRecordOnce_data();
    void eachFramingModeStoresEveryRecordOnce();
    void listeningTakesRecordsOnlyFromTheAllowedAddress();
    void aNewCallFromThePabxReplacesTheOldConnection();
    void theLoginRunsAndNoPromptOrPageHeaderIsStored();
    void aLoginThatDoesNotCompleteIsRetried();
    void aHalfLineAtTheCloseIsItsOwnRecordAndThePabxIsCalledAgain();
    void aTenMegabyteLineWithoutEndIsStoredInPieces();
    void whileTheDatabaseRefusesRowsNothingIsReadAndNothingIsLost();
    void drainForStopStoresWhatWasReceived();
    void everyDeliberateCloseKeepsWhatTheExchangeLetGoOf_data();
    void everyDeliberateCloseKeepsWhatTheExchangeLetGoOf();
    void restartSwitchesTimersWithTheLink();
    void connectRequestWithABadPortTextDoesNothing();
};

void TestPbxLink::everyLineIsStoredOnceAndShownInTheRawView_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("count");
    // Three ways of sending: all at once, paced with --rate, and with telnet negotiation ahead of
    // the lines.
    QTest::newRow("burst") << QStringList{QStringLiteral("--count"), QStringLiteral("300")} << 300;
    QTest::newRow("steady") << QStringList{QStringLiteral("--count"), QStringLiteral("15"),
                                           QStringLiteral("--rate"), QStringLiteral("100")}
                            << 15;
    QTest::newRow("telnet server") << QStringList{QStringLiteral("--count"), QStringLiteral("40"),
                                                  QStringLiteral("--telnet")}
                                   << 40;
}

void TestPbxLink::everyLineIsStoredOnceAndShownInTheRawView() {
    QFETCH(QStringList, args);
    QFETCH(int, count);
    Feed feed;
    QVERIFY(feed.start(args));
    Fixture f;
    f.switchOn(feed);
    // Waiting for the tool's "SENT 1" first keeps the count check from racing the start of
    // sending.
    QTRY_VERIFY_WITH_TIMEOUT(feed.output().contains(QLatin1String("SENT 1")), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(f.stored().size(), count, kWait);
    const Lines lines = f.stored();
    QCOMPARE(sequenceOf(lines), range(1, count));
    // The raw view holds the newest sixteen, newest first.
    const QStringList& raw = f.c.records().RawViewLines;
    for (int i = 0; i < std::min(count, 16); ++i)
        QCOMPARE(raw.at(i).toLatin1(), lines.at(count - 1 - i));
    QCOMPARE(f.panel(), QStringLiteral("Online"));
    // Nothing may be left half cut once every line is stored.
    QVERIFY(f.pbx().session().cutter().pending().isEmpty());
}

void TestPbxLink::connectAndDisconnectLeaveAuditEntriesInOrder() {
    Feed feed;
    // One session only: the link calls again at once, and finds nobody.
    QVERIFY(feed.start({QStringLiteral("--count"), QStringLiteral("3"), QStringLiteral("--disconnect-after"),
                        QStringLiteral("3"), QStringLiteral("--sessions"), QStringLiteral("1")}));
    Fixture f;
    f.switchOn(feed);
    // The feed closes after three lines and allows one session, so three audit entries mark the
    // end of the run.
    QTRY_COMPARE_WITH_TIMEOUT(f.linkAudit().size(), 3, kWait);
    const QString endpoint = QStringLiteral("127.0.0.1 [") + feed.portText() + QStringLiteral("]");
    QCOMPARE(f.linkAudit(), (QStringList{QStringLiteral("722 PBX TCPIP Connected: ") + endpoint,
                                         QStringLiteral("723 PBX TCPIP Disconnected. ") + endpoint,
                                         QStringLiteral("726 PBX TCPIP Session Count: [3]")}));
    QCOMPARE(sequenceOf(f.stored()), range(1, 3));
    QCOMPARE(f.panel(), QStringLiteral("Offline"));
    // The first panel change was to Online, before the final Offline.
    QCOMPARE(f.view.panelHistory.front(), std::make_pair(4, QStringLiteral("Online")));
    // Both activity labels carry the fixture clock's time, with " -->" at the connect and " <--"
    // at the disconnect.
    const QString when = Formats::weekdayFirst(f.clock.now());
    QStringList activity;
    for (const auto& [name, text] : f.view.labelHistory)
        if (name == QLatin1String("lblLabel_LastPABX"))
            activity << text;
    QCOMPARE(activity, (QStringList{when + QStringLiteral(" -->"), when + QStringLiteral(" <--")}));
    QVERIFY(f.msgs.shown.empty());
    // The link stays switched on: its timers keep running for the watchdog.
    QVERIFY(f.pbx().rxBufferTimer().isActive());
    QVERIFY(f.pbx().keepAliveTimer().isActive());
}

void TestPbxLink::aSessionWithoutLinesReportsZero() {
    Feed feed;
    QVERIFY(feed.start({QStringLiteral("--count"), QStringLiteral("0"), QStringLiteral("--disconnect-after"),
                        QStringLiteral("0"), QStringLiteral("--sessions"), QStringLiteral("1")}));
    Fixture f;
    f.switchOn(feed);
    QTRY_COMPARE_WITH_TIMEOUT(f.linkAudit().size(), 3, kWait);
    QCOMPARE(f.linkAudit().at(2), QStringLiteral("726 PBX TCPIP Session Count: [0]"));
}

void TestPbxLink::aBurstBeyondRingAndSocketBufferLosesNothing() {
    // 700 lines of about 1 kB: more than the ring and the socket's buffer
    // together, sent at once and followed by the close.
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("calls.txt")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    Lines expected;
    for (int i = 1; i <= 700; ++i) {
        // Each line is 5 + 5 + 1 + 1000 = 1011 bytes plus its ending, about 700 KB in all.
        const QByteArray text = "call " + QByteArray::number(i).rightJustified(5, '0') + ' ' +
                                QByteArray(1000, char('A' + i % 26));
        file.write(text + "\n");
        expected << text + "\n\n";
    }
    file.close();
    Feed feed;
    QVERIFY(feed.start({QStringLiteral("--file"), file.fileName(), QStringLiteral("--disconnect-after"),
                        QStringLiteral("700"), QStringLiteral("--sessions"), QStringLiteral("1")}));
    Fixture f;
    f.switchOn(feed);
    QTRY_COMPARE_WITH_TIMEOUT(f.linkAudit().size(), 3, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(f.stored().size(), 700, kWait);
    // Comparing the whole list checks order and content, not only the count.
    QCOMPARE(f.stored(), expected);
    // The session count equals the lines sent before the close, so none was counted twice.
    QCOMPARE(f.linkAudit().at(2), QStringLiteral("726 PBX TCPIP Session Count: [700]"));
}

void TestPbxLink::switchingTheLinkOffLeavesThePanelOffline() {
    Feed feed;
    QVERIFY(feed.start({QStringLiteral("--count"), QStringLiteral("2")}));
    Fixture f;
    f.switchOn(feed);
    QTRY_COMPARE_WITH_TIMEOUT(f.stored().size(), 2, kWait);
    QCOMPARE(f.panel(), QStringLiteral("Online"));

    // Switching off through the same restart path as the setup dialog.
    f.settings.PBX_Communicate = false;
    f.pbx().Restart_PBX_Link();
    QTRY_COMPARE_WITH_TIMEOUT(f.panel(), QStringLiteral("Offline"), kWait);
    QVERIFY(!f.pbx().rxBufferTimer().isActive());
    QVERIFY(!f.pbx().keepAliveTimer().isActive());
    QTRY_COMPARE_WITH_TIMEOUT(f.pbx().clientState(), QAbstractSocket::UnconnectedState, kWait);
    QTRY_VERIFY_WITH_TIMEOUT(feed.output().contains(QLatin1String("DISCONNECTED 1")), kWait);
    // The closing session still writes its count of two.
    QCOMPARE(f.linkAudit().last(), QStringLiteral("726 PBX TCPIP Session Count: [2]"));
}

void TestPbxLink::aNewAddressAppliedWhileConnectedWaitsForTheNextConnection() {
    Feed first;
    Feed second;
    QVERIFY(first.start({QStringLiteral("--count"), QStringLiteral("1")}));
    QVERIFY(second.start({QStringLiteral("--count"), QStringLiteral("1")}));
    Fixture f;
    f.switchOn(first);
    QTRY_VERIFY_WITH_TIMEOUT(f.connected(), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(f.stored().size(), 1, kWait);

    // Apply in the setup dialog: new port, link restarted.
    f.settings.PBX_Port = second.portText();
    // The restart leaves the live connection on the old port and writes no audit entry. The new
    // port is used only for the next connection.
    f.pbx().Restart_PBX_Link();
    QVERIFY(f.connected());
    QCOMPARE(f.pbx().clientPeerPort(), first.port);
    QCOMPARE(f.linkAudit().size(), 1);

    // The next connection goes to the new address.
    f.pbx().Set_PBX_Connection(false);
    QTRY_COMPARE_WITH_TIMEOUT(f.panel(), QStringLiteral("Offline"), kWait);
    f.pbx().Restart_PBX_Link();
    QTRY_VERIFY_WITH_TIMEOUT(f.connected(), kWait);
    QCOMPARE(f.pbx().clientPeerPort(), second.port);
    QTRY_COMPARE_WITH_TIMEOUT(f.stored().size(), 2, kWait);
    QVERIFY(second.output().contains(QLatin1String("CONNECTED 1")));
    QCOMPARE(f.linkAudit(),
             (QStringList{QStringLiteral("722 PBX TCPIP Connected: 127.0.0.1 [%1]").arg(first.port),
                          QStringLiteral("723 PBX TCPIP Disconnected. 127.0.0.1 [%1]").arg(first.port),
                          QStringLiteral("726 PBX TCPIP Session Count: [1]"),
                          QStringLiteral("722 PBX TCPIP Connected: 127.0.0.1 [%1]").arg(second.port)}));
}

void TestPbxLink::watchdogDropsASilentLinkAndMakesItAgain() {
    Feed feed;
    QVERIFY(feed.start({QStringLiteral("--count"), QStringLiteral("1")}));
    Fixture f;
    // A one-second limit lets the real keep-alive ticks drop the link quickly after the single
    // line.
    f.settings.PBX_SilenceLimit = 1;
    f.switchOn(feed);
    QVERIFY(f.pbx().keepAliveTimer().isActive());
    QTRY_COMPARE_WITH_TIMEOUT(f.stored().size(), 1, kWait);
    // Silent for the limit: dropped by the link's own ticks.
    QTRY_VERIFY_WITH_TIMEOUT(feed.said(QStringLiteral("DISCONNECTED 1")), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(f.panel(), QStringLiteral("Offline"), kWait);
    QCOMPARE(f.pbx().state(), PbxLinkState::WaitingToReconnect);
    QCOMPARE(f.pbx().stateText(), QStringLiteral("PABX silent, link made again soon"));
    // Made again (here at once, as after new settings): the next line comes.
    f.settings.PBX_SilenceLimit = 0;
    // Reconnects at once instead of waiting out the pause. Limit 0 keeps the new session from
    // being dropped again.
    f.pbx().restartWithNewSettings();
    QTRY_VERIFY_WITH_TIMEOUT(feed.said(QStringLiteral("CONNECTED 2")), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(f.stored().size(), 2, kWait);
    QCOMPARE(sequenceOf(f.stored()), range(1, 2));
    // The four entries are connect, disconnect, session count, and the second connect.
    QCOMPARE(f.linkAudit().size(), 4);
}

void TestPbxLink::aRefusedConnectionChangesNothing() {
    const quint16 port = TestEnv::freePort();
    QVERIFY(port != 0);
    Fixture f;
    f.settings.PBX_Communicate = true;
    f.settings.PBX_IPAddress = QStringLiteral("127.0.0.1");
    f.settings.PBX_Port = QString::number(port);
    f.pbx().Restart_PBX_Link();
    // A refused connect leaves no panel change, no audit entry and no message, but the unpack
    // timer keeps running for the next attempt.
    QTRY_COMPARE_WITH_TIMEOUT(f.pbx().clientState(), QAbstractSocket::UnconnectedState, kWait);
    QVERIFY(f.view.panels.isEmpty());
    QVERIFY(f.linkAudit().isEmpty());
    QVERIFY(f.msgs.shown.empty());
    QVERIFY(f.pbx().rxBufferTimer().isActive());
}

void TestPbxLink::telnetOptionsAreDeclinedOnTheWire() {
    Feed feed;
    QVERIFY(feed.start({QStringLiteral("--count"), QStringLiteral("12"), QStringLiteral("--telnet")}));
    Fixture f;
    f.switchOn(feed);
    QTRY_COMPARE_WITH_TIMEOUT(f.stored().size(), 12, kWait);
    // WONT TERMINAL-TYPE, DONT ECHO, DONT SUPPRESS-GO-AHEAD.
    QTRY_COMPARE_WITH_TIMEOUT(feed.received(1), QStringLiteral("ff fc 18 ff fe 01 ff fe 03"), kWait);
    for (const QByteArray& line : f.stored())
        QVERIFY(!line.contains('\xff'));
    QCOMPARE(sequenceOf(f.stored()), range(1, 12));
}

// Each framing mode of the settings reaches the cutter through the link, fed
// over a socket one byte at a time. How every mode cuts every ending, split
// at every byte, is tst_pbxcutter's table.
void TestPbxLink::eachFramingModeStoresEveryRecordOnce_data() {
    QTest::addColumn<PbxLineEnding>("mode");
    QTest::addColumn<QString>("ending");
    using M = PbxLineEnding;
    // Each framing mode is paired with an ending it must cut correctly.
    const QList<QPair<M, QString>> table = {
        {M::TwoBreaks, QStringLiteral("crlf")}, {M::CrLf, QStringLiteral("crlf")},
        {M::Lf, QStringLiteral("lf")},          {M::Cr, QStringLiteral("cr")},
        {M::AnyBreak, QStringLiteral("lf")},    {M::Detect, QStringLiteral("cr")},
    };
    for (const auto& [mode, ending] : table)
        QTest::addRow("%s, %s", qPrintable(lineEndingName(mode)), qPrintable(ending)) << mode << ending;
}

// Records with a blank line after each, written one byte at a time.
void TestPbxLink::eachFramingModeStoresEveryRecordOnce() {
    QFETCH(PbxLineEnding, mode);
    QFETCH(QString, ending);
    constexpr int count = 6;
    Feed feed;
    // --blank-lines adds an empty line after each record, and --chunk 1 writes one byte at a time.
    QVERIFY(feed.start({QStringLiteral("--count"), QString::number(count), QStringLiteral("--ending"), ending,
                        QStringLiteral("--blank-lines"), QStringLiteral("--chunk"), QStringLiteral("1")}));
    Fixture f;
    f.switchOn(feed, mode);
    QTRY_VERIFY_WITH_TIMEOUT(feed.output().contains(QLatin1String("SENT 1")), kWait);
    if (mode == PbxLineEnding::TwoBreaks) {
        // Today's rule: with CR LF the blank line's breaks are lines of their own.
        const bool pairs = ending == QLatin1String("crlf");
        // With CR LF, TwoBreaks turns each record plus its blank line into three rows: the record
        // and two "\n" rows. Six records thus give 18 rows.
        QTRY_COMPARE_WITH_TIMEOUT(f.stored().size(), pairs ? 3 * count : count, kWait);
        Lines records;
        const Lines rows = f.stored();
        for (int i = 0; i < rows.size(); ++i) {
            const QByteArray& row = rows.at(i);
            // Rows 0, 3, 6 and so on are records; all others must be lone breaks.
            if (pairs && i % 3 != 0)
                QCOMPARE(row, QByteArray("\n"));
            else
                records << row;
        }
        QCOMPARE(sequenceOf(records), range(1, count));
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(f.stored().size(), count, kWait);
        QCOMPARE(sequenceOfRecords(f.stored()), range(1, count));
    }
    // A short wait shows that nothing more arrives late, such as a trailing piece after the count
    // was first reached.
    QTest::qWait(300);
    QCOMPARE(f.stored().size(),
             mode == PbxLineEnding::TwoBreaks && ending == QLatin1String("crlf") ? 3 * count : count);
    // The link's own count of records taken must agree with the rows stored.
    QCOMPARE(f.pbx().recordsTaken(), qint64(f.stored().size()));
}

void TestPbxLink::listeningTakesRecordsOnlyFromTheAllowedAddress() {
    Fixture f;
    const quint16 port = f.listen(QStringLiteral("127.0.0.1"));
    QVERIFY(port != 0);
    QCOMPARE(f.pbx().state(), PbxLinkState::Listening);

    // Another address is refused: nothing is stored, the error log says so.
    {
        ErrorLogRecorder log;
        Caller stranger(port,
                        {QStringLiteral("--bind"), QStringLiteral("127.0.0.2"), QStringLiteral("--count"),
                         QStringLiteral("3"), QStringLiteral("--sessions"), QStringLiteral("1")});
        // The refused call may end either as an accepted-then-closed connection or as a failed
        // call, so both outcomes are accepted.
        QTRY_VERIFY_WITH_TIMEOUT(stranger.said(QStringLiteral("DISCONNECTED 1")) ||
                                     stranger.said(QStringLiteral("CALL-FAILED")),
                                 kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!log.lines.isEmpty(), kWait);
        QVERIFY(log.lines.first().contains(QStringLiteral("127.0.0.2")));
        // The wait gives any wrongly accepted lines time to show up before the checks.
        QTest::qWait(300);
        QVERIFY(f.stored().isEmpty());
        QVERIFY(f.linkAudit().isEmpty());
    }

    // The PABX named in the settings delivers every record.
    Caller pabx(port, {QStringLiteral("--count"), QStringLiteral("20"), QStringLiteral("--ending"),
                       QStringLiteral("crlf"), QStringLiteral("--disconnect-after"), QStringLiteral("20"),
                       QStringLiteral("--sessions"), QStringLiteral("1")});
    QTRY_COMPARE_WITH_TIMEOUT(f.linkAudit().size(), 3, kWait);
    QCOMPARE(sequenceOfRecords(f.stored()), range(1, 20));
    const QString endpoint = QStringLiteral("127.0.0.1 [%1]").arg(port);
    QCOMPARE(f.linkAudit(), (QStringList{QStringLiteral("722 PBX TCPIP Connected: ") + endpoint,
                                         QStringLiteral("723 PBX TCPIP Disconnected. ") + endpoint,
                                         QStringLiteral("726 PBX TCPIP Session Count: [20]")}));
    // After the allowed PABX hangs up, the link is back to listening for the next call.
    QCOMPARE(f.pbx().state(), PbxLinkState::Listening);
}

void TestPbxLink::aNewCallFromThePabxReplacesTheOldConnection() {
    Fixture f;
    const quint16 port = f.listen(QStringLiteral("127.0.0.1"));
    QVERIFY(port != 0);
    Caller first(port, {QStringLiteral("--count"), QStringLiteral("2"), QStringLiteral("--sessions"),
                        QStringLiteral("1")});
    QTRY_COMPARE_WITH_TIMEOUT(f.stored().size(), 2, kWait);
    QCOMPARE(f.pbx().state(), PbxLinkState::Connected);
    // The PABX calls again (its old connection is dead to it).
    Caller second(port, {QStringLiteral("--count"), QStringLiteral("2"), QStringLiteral("--sessions"),
                         QStringLiteral("1")});
    // The first caller's connection is closed once the second is taken.
    QTRY_VERIFY_WITH_TIMEOUT(first.said(QStringLiteral("DISCONNECTED 1")), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(f.stored().size(), 4, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(f.linkAudit().size(), 4, kWait);
    // The replaced session still reports its two lines before the new connect entry.
    QCOMPARE(f.linkAudit().at(2), QStringLiteral("726 PBX TCPIP Session Count: [2]"));
    QVERIFY(f.linkAudit().at(3).startsWith(QStringLiteral("722 ")));
}

void TestPbxLink::theLoginRunsAndNoPromptOrPageHeaderIsStored() {
    Feed feed;
    QVERIFY(feed.start({QStringLiteral("--login"), QStringLiteral("KWTNBLQ"), QStringLiteral("--count"),
                        QStringLiteral("12"), QStringLiteral("--page-lines"), QStringLiteral("5")}));
    Fixture f;
    PBXHostSettingsRecord& s = f.settings;
    // Steps are separated by "\n", each a prompt and an answer separated by a tab. "{password}"
    // stands for PBX_LoginPassword, as the bytes the feed received show.
    s.PBX_Login = QStringLiteral("-\tSMDR\nEnter Password:\t{password}");
    s.PBX_LoginPassword = QStringLiteral("KWTNBLQ");
    // Lines starting with these texts are page-header lines. The count of exactly twelve records,
    // all in record form, shows that neither they nor the prompts were stored.
    s.PBX_Ignore = QStringLiteral("------\nDate     Time");
    ErrorLogRecorder log;
    f.switchOn(feed, PbxLineEnding::CrLf);
    QTRY_VERIFY_WITH_TIMEOUT(feed.said(QStringLiteral("LOGGED-IN 1")), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(f.stored().size(), 12, kWait);
    QCOMPARE(sequenceOfRecords(f.stored()), range(1, 12));
    // What the collector said: the command and the password, each with CR LF.
    QCOMPARE(feed.received(1), QString::fromLatin1(QByteArray("SMDR\r\nKWTNBLQ\r\n").toHex(' ')));
    QCOMPARE(f.pbx().state(), PbxLinkState::Connected);
    // The password must appear in no error-log line.
    for (const QString& line : log.lines)
        QVERIFY(!line.contains(QStringLiteral("KWTNBLQ")));
}

void TestPbxLink::aLoginThatDoesNotCompleteIsRetried() {
    Feed feed;
    QVERIFY(feed.start(
        {QStringLiteral("--login"), QStringLiteral("pw"), QStringLiteral("--count"), QStringLiteral("3")}));
    Fixture f;
    PBXHostSettingsRecord& s = f.settings;
    // A prompt this exchange never gives.
    s.PBX_Login = QStringLiteral("Username:\tadmin");
    // Shortened so that the unfinished login gives up within half a second.
    f.pbx().setLoginTimeout(std::chrono::milliseconds(500));
    ErrorLogRecorder log;
    f.switchOn(feed, PbxLineEnding::CrLf);
    // A second connection shows that the link dropped the stuck login and dialled again.
    QTRY_VERIFY_WITH_TIMEOUT(feed.said(QStringLiteral("CONNECTED 2")), kWait);
    QVERIFY(!log.lines.filter(QStringLiteral("PBX login step 1 of 1 not done within 500 ms")).isEmpty());
    // The prompt never became a record.
    QVERIFY(f.stored().isEmpty());
}

void TestPbxLink::aHalfLineAtTheCloseIsItsOwnRecordAndThePabxIsCalledAgain() {
    Feed feed;
    QVERIFY(feed.start({QStringLiteral("--count"), QStringLiteral("3"), QStringLiteral("--disconnect-after"),
                        QStringLiteral("3"), QStringLiteral("--tail"), QStringLiteral("half a li")}));
    Fixture f;
    ErrorLogRecorder log;
    f.switchOn(feed, PbxLineEnding::CrLf);
    // Called back within seconds, not by the silence rule.
    QTRY_VERIFY_WITH_TIMEOUT(feed.said(QStringLiteral("CONNECTED 2")), 10000);
    // Eight rows are three records, the half line, three more records and the second half line.
    QTRY_VERIFY_WITH_TIMEOUT(f.stored().size() >= 8, kWait);
    const Lines rows = f.stored();
    QCOMPARE(rows.at(3), QByteArray("half a li"));
    QCOMPARE(rows.at(7), QByteArray("half a li"));
    // Sequence numbers carry on across the reconnect, 1 to 6, with the half lines left out.
    QCOMPARE(sequenceOfRecords(rows.mid(0, 3) + rows.mid(4, 3)), range(1, 6));
    QVERIFY(log.lines.filter(QStringLiteral("stored as a record of its own")).size() >= 2);
}

void TestPbxLink::aTenMegabyteLineWithoutEndIsStoredInPieces() {
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("long.txt")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QByteArray line(10 * 1024 * 1024, 'x');
    for (qsizetype i = 0; i < line.size(); i += 1000)
        line[i] = char('a' + (i / 1000) % 26);
    file.write(line + "\n");
    file.close();
    Feed feed;
    QVERIFY(feed.start({QStringLiteral("--file"), file.fileName(), QStringLiteral("--ending"),
                        QStringLiteral("lf"), QStringLiteral("--disconnect-after"), QStringLiteral("1"),
                        QStringLiteral("--sessions"), QStringLiteral("1")}));
    Fixture f;
    ErrorLogRecorder log;
    f.switchOn(feed, PbxLineEnding::Lf);
    QTRY_COMPARE_WITH_TIMEOUT(f.linkAudit().size(), 3, 60000);
    const Lines rows = f.stored();
    // 10,485,760 bytes cut into 160 pieces gives 65,536 bytes each, the maximum line length.
    QCOMPARE(rows.size(), 160);
    qsizetype longest = 0;
    for (const QByteArray& row : rows)
        longest = std::max(longest, row.size());
    QCOMPARE(longest, PbxLineCutter::MaxLineLength);
    // The joined pieces equal the line exactly: no byte is lost or repeated, and the final LF is
    // not kept.
    QVERIFY(rows.join() == line);
    // One error-log line for the whole run of pieces.
    QCOMPARE(log.lines.filter(QStringLiteral("without a line end")).size(), 1);
}

void TestPbxLink::whileTheDatabaseRefusesRowsNothingIsReadAndNothingIsLost() {
    constexpr int count = 3000;
    Feed feed;
    QVERIFY(feed.start({QStringLiteral("--count"), QString::number(count), QStringLiteral("--ending"),
                        QStringLiteral("crlf")}));
    Fixture f;
    QSqlQuery q(f.c.db().handle());
    // Renaming the table makes every insert fail until it is renamed back.
    QVERIFY(q.exec(QStringLiteral("ALTER TABLE CloudData_Table RENAME TO CloudData_Away")));
    f.switchOn(feed, PbxLineEnding::CrLf);
    QTRY_VERIFY_WITH_TIMEOUT(feed.said(QStringLiteral("SENT 1")), kWait);
    // The first lines wait for the database; reading stops behind them.
    QTRY_VERIFY_WITH_TIMEOUT(f.pbx().heldBack(), kWait);
    QTest::qWait(1500);
    QVERIFY(f.pbx().heldBack());
    // The link stops reading while rows are held back, so fewer than all 3000 can be pending.
    QVERIFY(f.c.records().pendingRowCount() < count);
    QVERIFY(q.exec(QStringLiteral("ALTER TABLE CloudData_Away RENAME TO CloudData_Table")));
    // Once the table is back, the held rows and the unread socket data are all stored in order.
    QTRY_COMPARE_WITH_TIMEOUT(f.stored().size(), count, 60000);
    QCOMPARE(sequenceOfRecords(f.stored()), range(1, count));
    QVERIFY(!f.pbx().heldBack());
}

void TestPbxLink::drainForStopStoresWhatWasReceived() {
    Feed feed;
    QVERIFY(feed.start({QStringLiteral("--count"), QStringLiteral("10"), QStringLiteral("--rate"),
                        QStringLiteral("40"), QStringLiteral("--ending"), QStringLiteral("crlf")}));
    Fixture f;
    f.switchOn(feed, PbxLineEnding::CrLf);
    QTRY_VERIFY_WITH_TIMEOUT(f.connected(), kWait);
    // No event is handled here until the stop: what the feed sends waits in
    // the system's buffers, acknowledged to the feed.
    QVERIFY(!feed.waitFor(QStringLiteral("FLUSHED 1"), kWait).isNull());
    // Reads what the system buffered, stores it and closes the session in one call, with no event
    // loop running.
    f.pbx().drainForStop();
    QCOMPARE(sequenceOfRecords(f.stored()), range(1, 10));
    QCOMPARE(f.linkAudit().size(), 3);
    QCOMPARE(f.linkAudit().at(2), QStringLiteral("726 PBX TCPIP Session Count: [10]"));
    // The stop leaves the link Off, so it does not call again.
    QCOMPARE(f.pbx().state(), PbxLinkState::Off);
    // Nothing calls again after the stop.
    QTest::qWait(1500);
    QVERIFY(!feed.said(QStringLiteral("CONNECTED 2")));
}

void TestPbxLink::everyDeliberateCloseKeepsWhatTheExchangeLetGoOf_data() {
    // The first column is the kind of close; the second says whether the exchange calls in rather
    // than being called.
    QTest::addColumn<QString>("close");
    QTest::addColumn<bool>("listening");
    QTest::newRow("stop") << QStringLiteral("stop") << false;
    QTest::newRow("settings change") << QStringLiteral("settings") << false;
    QTest::newRow("link switched off") << QStringLiteral("off") << false;
    QTest::newRow("settings change, the PABX calling") << QStringLiteral("settings") << true;
}

void TestPbxLink::everyDeliberateCloseKeepsWhatTheExchangeLetGoOf() {
    // An exchange sending 40 lines a second. Every line its TCP took on the
    // connection is stored, also those still on their way when the close
    // comes and those it sends until it sees the collector's end of the
    // stream.
    QFETCH(QString, close);
    QFETCH(bool, listening);
    const QStringList args{QStringLiteral("--count"),          QStringLiteral("100000"),
                           QStringLiteral("--rate"),           QStringLiteral("40"),
                           QStringLiteral("--ending"),         QStringLiteral("crlf"),
                           QStringLiteral("--report-accepted")};
    Fixture f;
    Feed feed;
    std::unique_ptr<Caller> caller;
    ToolProcess* exchange = &feed;
    if (listening) {
        const quint16 port = f.listen(QStringLiteral("127.0.0.1"));
        QVERIFY(port);
        caller = std::make_unique<Caller>(port, args);
        exchange = caller.get();
    } else {
        QVERIFY(feed.start(args));
        f.switchOn(feed, PbxLineEnding::CrLf);
    }
    // Waits until the exchange has handed at least five lines to its TCP, so the connection is
    // carrying data when the close comes.
    QTRY_VERIFY_WITH_TIMEOUT(exchange->count(QStringLiteral("ACCEPTED 1 ")) >= 5, kWait);
    // The connection's receive buffer is small, as it was at the handshake
    // (the system counts twice what was asked, for its own use).
    const int buffer = TcpSockets::receiveBuffer(f.pbx().connectionDescriptor());
    QVERIFY2(buffer > 0 && buffer <= 2 * PbxLink::KernelReceiveBuffer, qPrintable(QString::number(buffer)));
    // No event is handled from here to the close: what the exchange sends
    // meanwhile waits in the system's buffers.
    QTest::qSleep(150);
    if (close == QLatin1String("stop")) {
        f.pbx().drainForStop();
    } else if (close == QLatin1String("settings")) {
        f.settings.PBX_SilenceLimit = 300;
        f.pbx().restartWithNewSettings();
    } else {
        f.settings.PBX_Communicate = false;
        f.pbx().Restart_PBX_Link();
    }
    QTRY_VERIFY_WITH_TIMEOUT(exchange->said(QStringLiteral("DISCONNECTED 1")), kWait);
    QSet<int> accepted;
    for (const QString& line : exchange->lines())
        if (line.startsWith(QLatin1String("ACCEPTED 1 ")))
            accepted.insert(line.section(QLatin1Char(' '), 2, 2).toInt());
    QSet<int> stored;
    for (const QByteArray& row : f.stored())
        stored.insert(row.split(' ').value(2).toInt());
    QVERIFY(accepted.size() >= 5);
    QVERIFY2(
        stored.contains(accepted),
        qPrintable(QStringLiteral("%1 lines accepted, %2 stored").arg(accepted.size()).arg(stored.size())));
    if (close == QLatin1String("settings")) {
        // The link is made again with the new settings.
        QTRY_VERIFY_WITH_TIMEOUT(exchange->said(QStringLiteral("CONNECTED 2")), kWait);
        // The reconnected session runs with the 300-second limit set just before the restart.
        QCOMPARE(f.pbx().session().settings().silenceLimit, std::chrono::seconds(300));
    }
}

void TestPbxLink::restartSwitchesTimersWithTheLink() {
    Fixture f;
    f.settings.PBX_Communicate = false;
    // Switched off: no timers, no socket, no panel.
    f.pbx().Restart_PBX_Link();
    QVERIFY(!f.pbx().rxBufferTimer().isActive());
    QVERIFY(!f.pbx().keepAliveTimer().isActive());
    QCOMPARE(f.pbx().clientState(), QAbstractSocket::UnconnectedState);
    QVERIFY(!f.view.panels.contains(4)); // no connection attempt, nothing shown

    f.settings.PBX_Communicate = true;
    f.settings.PBX_Port = QStringLiteral("none");
    // The port text "none" cannot connect, yet the timers run so that the link keeps trying.
    f.pbx().Restart_PBX_Link();
    QVERIFY(f.pbx().rxBufferTimer().isActive());
    QVERIFY(f.pbx().keepAliveTimer().isActive());

    f.settings.PBX_Communicate = false;
    f.pbx().Restart_PBX_Link();
    QVERIFY(!f.pbx().rxBufferTimer().isActive());
    QVERIFY(!f.pbx().keepAliveTimer().isActive());
}

void TestPbxLink::connectRequestWithABadPortTextDoesNothing() {
    Fixture f;
    for (const QString& port :
         {QStringLiteral(""), QStringLiteral("12a"), QStringLiteral("70000"), QStringLiteral("-1")}) {
        f.settings.PBX_IPAddress = QStringLiteral("127.0.0.1");
        f.settings.PBX_Port = port;
        f.pbx().Set_PBX_Connection(true);
        QCOMPARE(f.pbx().clientState(), QAbstractSocket::UnconnectedState);
        // Each bad port text leaves the link in BadSettings, with no connection attempt made.
        QCOMPARE(f.pbx().state(), PbxLinkState::BadSettings);
    }
    QVERIFY(f.msgs.shown.empty());
    QVERIFY(f.view.panels.isEmpty());
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestPbxLink)
#include "tst_pbxlink.moc"
