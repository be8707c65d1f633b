// The PABX session alone: fed bytes and ticks with their times, no socket, no
// timer, no database. Each case is a script of inputs and checks of what came
// out.
#include "transport/pbxsession.h"

#include <QTest>
#include <functional>
#include <vector>

using namespace std::chrono_literals;
using Lines = QList<QByteArray>;
using Ms = std::chrono::milliseconds;

namespace {

// The password the login answers with; the cases check that it reaches what is sent but never a
// record, the raw view or an error text.
const QByteArray kPassword = "KWTNBLQ";
// Three records that differ in their times, sequence numbers, extensions and amounts, so a glued,
// split or repeated record shows up in a comparison; each holds digits, which a later case relies
// on.
const QByteArray kRecordA = "13/12/26 08:00:07 00000001 0201 T02 0412000001 00:00:01 0.01";
const QByteArray kRecordB = "13/12/26 08:00:14 00000002 0202 T03 0412000002 00:00:02 0.02";
const QByteArray kRecordC = "13/12/26 08:00:21 00000003 0203 T04 0412000003 00:00:03 0.03";

// The SMDR login of the feed: "-" then SMDR, "Enter Password:" then the password.
QList<PbxLoginStep> smdrLogin() {
    // The flag is set only on the step whose answer is the stored password, as
    // settingsFromTheStoredRecord shows by building this same list from a "{password}"
    // placeholder.
    return {{"-", "SMDR", false}, {"Enter Password:", kPassword, true}};
}

// Collects every output callback of one session into plain lists, so a step can compare what came
// out so far; t is the only clock the session sees, passed to every call.
struct Harness {
    PbxSession s;
    // Starts at zero and moves only through at, later, settle or a step that adds to it directly.
    Ms t{0};
    // Every send is appended, so expectSent compares the whole history of the connection, not the
    // last answer.
    QByteArray sent;
    Lines records;
    Lines rawView;
    QList<PbxLinkState> states;
    QList<int> audits;
    QStringList errors;
    QList<Ms> reconnects;
    // An empty string stands for a successful login and any other text for a failure;
    // expectLoginResults counts on that split.
    QStringList loginResults;
    // The skip rule that kept each skipped line out.
    Lines skipped;
    // Counts close requests only; the harness never disconnects by itself, so a script can still
    // feed bytes after a close and must call disconnect to end the connection.
    int closes = 0;

    explicit Harness(const PbxSessionSettings& settings) {
        PbxSession::Outputs out;
        out.send = [this](const QByteArray& bytes) { sent += bytes; };
        out.record = [this](const QByteArray& line) { records << line; };
        out.rawViewLine = [this](const QByteArray& line) { rawView << line; };
        // Only the state is kept; its detail text is dropped.
        out.state = [this](PbxLinkState state, const QString&) { states << state; };
        out.audit = [this](int id, const QString&) { audits << id; };
        // The two parts are joined with " / ", so a check on the start of the text tests the what
        // part alone.
        out.error = [this](const QString& what, const QString& action) { errors << what + " / " + action; };
        out.reconnectAfter = [this](Ms pause) { reconnects << pause; };
        out.close = [this] { ++closes; };
        out.loginResult = [this](const QString& failure) { loginResults << failure; };
        out.skipped = [this](const QByteArray& rule) { skipped << rule; };
        s.setOutputs(std::move(out));
        s.setSettings(settings);
    }
};

using Step = std::function<void(Harness&)>;

// Sets the clock to a fixed time, where later moves it on from where it stands.
Step at(Ms when) {
    return [when](Harness& h) { h.t = when; };
}
Step later(Ms by) {
    return [by](Harness& h) { h.t += by; };
}
Step connectNow() {
    // Host and port are fixed; only the time varies between calls.
    return [](Harness& h) { h.s.connected("10.1.1.1", "2300", h.t); };
}
Step recv(const QByteArray& bytes) {
    return [bytes](Harness& h) { h.s.received(bytes, h.t); };
}
Step tick() {
    return [](Harness& h) { h.s.tick(h.t); };
}
Step disconnect() {
    return [](Harness& h) { h.s.disconnected(h.t); };
}
// The feed's SMDR dialogue up to the password, answered by the session; the
// exchange echoes what it is sent when echo is set.
Step smdrDialogue(const QByteArray& lineEnd, bool echo) {
    // With lineEnd "\r\n" and echo on, the session gets "\r\n-", then "SMDR\r\n\r\nEnter
    // Password:", then the password and "\r\n"; without echo the second chunk is only "\r\nEnter
    // Password:" and the third is not sent.
    return [lineEnd, echo](Harness& h) {
        h.s.received(lineEnd + "-", h.t);
        h.s.received((echo ? QByteArray("SMDR\r\n") : QByteArray()) + lineEnd + "Enter Password:", h.t);
        if (echo)
            h.s.received(kPassword + "\r\n", h.t);
    };
}
// Lets the login check run out.
Step settle() {
    // Moves the clock by exactly LoginSettle and ticks once, so a check held open for that time
    // ends on this tick.
    return [](Harness& h) {
        h.t += PbxSession::LoginSettle;
        h.s.tick(h.t);
    };
}

// Each expectation reads the harness at the moment its step runs, so its place in the script
// decides what it sees.
Step expectRecords(const Lines& lines) {
    return [lines](Harness& h) { QCOMPARE(h.records, lines); };
}
Step expectSent(const QByteArray& bytes) {
    return [bytes](Harness& h) { QCOMPARE(h.sent, bytes); };
}
Step expectCloses(int n) {
    return [n](Harness& h) { QCOMPARE(h.closes, n); };
}
Step expectReconnects(const QList<Ms>& pauses) {
    return [pauses](Harness& h) { QCOMPARE(h.reconnects, pauses); };
}
Step expectLoginResults(int failures, int successes) {
    // With results {"", "bad password"} this expects one failure and one success.
    return [failures, successes](Harness& h) {
        QCOMPARE(h.loginResults.count(QString()), successes);
        QCOMPARE(h.loginResults.size() - h.loginResults.count(QString()), failures);
    };
}
Step expectFraming(PbxLineEnding ending) {
    return [ending](Harness& h) { QCOMPARE(h.s.cutter().framing(), ending); };
}
Step expectPhase(PbxSession::Phase phase) {
    return [phase](Harness& h) { QCOMPARE(h.s.phase(), phase); };
}
Step expectNothingHolds(const QByteArray& text) {
    // What was sent is left out of the check, because it must hold the password.
    return [text](Harness& h) {
        for (const QByteArray& line : h.records + h.rawView)
            QVERIFY2(!line.contains(text), line.constData());
        for (const QString& e : h.errors)
            QVERIFY2(!e.contains(QString::fromLatin1(text)), qPrintable(e));
    };
}
Step expectAudit(int id, int times) {
    return [id, times](Harness& h) { QCOMPARE(h.audits.count(id), times); };
}

// The name becomes the data row's name, settings edits a default-constructed PbxSessionSettings,
// and steps run in order against one harness.
struct Case {
    const char* name;
    std::function<void(PbxSessionSettings&)> settings;
    std::vector<Step> steps;
};

// Edits the settings in place; the copy it returns is unused by the cases.
PbxSessionSettings crlf(PbxSessionSettings& s) {
    s.ending = PbxLineEnding::CrLf;
    return s;
}

const std::vector<Case>& cases() {
    // Built once on the first call and shared by script_data and script, which find a case by its
    // index.
    static const std::vector<Case> table = {
        {"records without a login are taken as they come",
         [](PbxSessionSettings& s) { crlf(s); },
         {connectNow(), recv(kRecordA + "\r\n" + kRecordB.left(10)), expectRecords({kRecordA}),
          recv(kRecordB.mid(10) + "\r\n"), expectRecords({kRecordA, kRecordB}), expectAudit(722, 1)}},
        {"telnet offers are declined and carry no data",
         [](PbxSessionSettings& s) { crlf(s); },
         {connectNow(), recv(QByteArray("\xff\xfb\x01\xff\xfd\x18", 6) + kRecordA + "\r\n"),
          expectSent(QByteArray("\xff\xfe\x01\xff\xfc\x18", 6)), expectRecords({kRecordA})}},
        {"ignored texts reach the raw view but are no record",
         [](PbxSessionSettings& s) {
             // The ignore text sits in the middle of the header line, not at its start, yet the
             // line is kept out of the records; both lines still reach the raw view.
             crlf(s);
             s.ignore = {"Date     Time"};
         },
         {connectNow(), recv("  Date     Time   Ext\r\n" + kRecordA + "\r\n"), expectRecords({kRecordA}),
          [](Harness& h) { QCOMPARE(h.rawView.size(), 2); }}},
        {"each line a skip rule keeps out is counted under the rule that matched",
         [](PbxSessionSettings& s) {
             crlf(s);
             s.ignore = {"PAGE", "Date"};
         },
         {connectNow(), recv("PAGE 1\r\n  Date  Time\r\n" + kRecordA + "\r\nPAGE 2 Date\r\n"),
          expectRecords({kRecordA}),
          [](Harness& h) {
              // "PAGE 2 Date" fits both rules but is counted once, under "PAGE", which is both
              // listed first and found first in the line.
              QCOMPARE(h.skipped, (Lines{"PAGE", "Date", "PAGE"}));
          }}},
        {"a line the connection ends in the middle of is a record of its own",
         [](PbxSessionSettings& s) { crlf(s); },
         {connectNow(), recv(kRecordA + "\r\n" + "HALF"), disconnect(), expectRecords({kRecordA, "HALF"}),
          [](Harness& h) { QCOMPARE(h.errors.size(), 1); }, expectAudit(723, 1), expectAudit(726, 1),
          expectReconnects({1000ms})}},
        {"a good login: the answers go out, the dialogue is no record",
         [](PbxSessionSettings& s) {
             // The session answers each prompt with its answer and "\r\n"; record A, arriving
             // while the login is checked, is held back and only reaches the records on the settle
             // tick, when the phase turns to Receiving.
             crlf(s);
             s.login = smdrLogin();
         },
         {connectNow(), expectPhase(PbxSession::Phase::LoggingIn), smdrDialogue("\r\n", false),
          expectSent("SMDR\r\n" + kPassword + "\r\n"), expectPhase(PbxSession::Phase::CheckingLogin),
          recv("\r\n" + kRecordA + "\r\n"), expectRecords({}), settle(), expectRecords({kRecordA}),
          expectPhase(PbxSession::Phase::Receiving), expectLoginResults(0, 1), recv(kRecordB + "\r\n"),
          expectRecords({kRecordA, kRecordB})}},
        {"enough records end the login check early",
         [](PbxSessionSettings& s) {
             crlf(s);
             s.login = smdrLogin();
         },
         {connectNow(), smdrDialogue("\r\n", false),
          [](Harness& h) {
              // SettleLines records with no tick and no time passing are enough to leave the
              // check, and all of them are kept.
              for (int i = 0; i < PbxSession::SettleLines; ++i)
                  h.s.received(kRecordA + "\r\n", h.t);
          },
          expectPhase(PbxSession::Phase::Receiving),
          [](Harness& h) { QCOMPARE(h.records.size(), PbxSession::SettleLines); }}},
        {"echo of the command and of the password is never a record",
         [](PbxSessionSettings& s) {
             // The dialogue ends its lines with CR LF while the records use CR alone; the framing
             // chosen is Cr, so the echoed dialogue has no say in the choice.
             s.ending = PbxLineEnding::Detect;
             s.login = smdrLogin();
         },
         {connectNow(), smdrDialogue("\r\n", true), recv("\r\n" + kRecordA + "\r" + kRecordB + "\r"),
          settle(), expectRecords({kRecordA, kRecordB}), expectNothingHolds(kPassword),
          expectNothingHolds("SMDR"), expectFraming(PbxLineEnding::Cr)}},
        {"a password echoed after its prompt on one line is dropped",
         [](PbxSessionSettings& s) {
             // The password line comes after record A in the same chunk, and later the exchange
             // repeats the prompt with the password on the same line; neither becomes a record.
             crlf(s);
             s.login = smdrLogin();
         },
         {connectNow(), recv("\r\n-"), recv("\r\nEnter Password:"),
          recv(kPassword + "\r\n\r\n" + kRecordA + "\r\n"),
          // the exchange repeats its prompt line with the typed text on it
          recv("Enter Password:" + kPassword + "\r\n"), settle(), expectRecords({kRecordA}),
          expectNothingHolds(kPassword)}},
        {"a password echoed as stars is dropped",
         [](PbxSessionSettings& s) {
             // The line of stars has the password's length, seven characters, and is dropped like
             // the password itself.
             crlf(s);
             s.login = smdrLogin();
         },
         {connectNow(), smdrDialogue("\r\n", false), recv("*******\r\n" + kRecordA + "\r\n"), settle(),
          expectRecords({kRecordA})}},
        {"a wrong password: failure text, nothing stored, closed, paced",
         [](PbxSessionSettings& s) {
             // A failure text closes at once and gives one failed result; then each failed try
             // doubles the reconnect pause, from 1000 ms to 2000 ms and 4000 ms, until a good
             // login clears the failure and resets the pause.
             crlf(s);
             s.login = smdrLogin();
         },
         {connectNow(), smdrDialogue("\r\n", true), recv("\r\nInvalid Password\r\n-"), expectCloses(1),
          expectLoginResults(1, 0), expectAudit(727, 1), expectRecords({}),
          [](Harness& h) {
              // Not even the failure text reaches the raw view: nothing of a failed dialogue is
              // shown.
              QCOMPARE(h.rawView, Lines{});
              QCOMPARE(h.errors.size(), 1);
              QVERIFY(h.errors.first().startsWith("PABX login failed"));
          },
          // more of the dialogue before the close takes effect: still nothing
          recv("Invalid Password\r\n"), disconnect(), expectRecords({}), expectReconnects({1000ms}),
          // the next tries fail too: the pause grows
          connectNow(), smdrDialogue("\r\n", false), recv("\r\nInvalid Password\r\n-"), disconnect(),
          connectNow(), smdrDialogue("\r\n", false), recv("\r\nPassword incorrect\r\n"), disconnect(),
          expectReconnects({1000ms, 2000ms, 4000ms}), expectLoginResults(3, 0),
          // then the right password: logged in, records, the pause starts afresh
          connectNow(), smdrDialogue("\r\n", false), recv("\r\n" + kRecordA + "\r\n"), settle(),
          expectLoginResults(3, 1), expectRecords({kRecordA}), expectAudit(728, 1),
          [](Harness& h) {
              // A successful login clears the text of the earlier failures.
              QVERIFY(h.s.loginFailure().isEmpty());
              QCOMPARE(h.s.reconnectPause(), PbxSession::FirstReconnectPause);
          }}},
        {"failure texts match in any case",
         [](PbxSessionSettings& s) {
             // "ACCESS DENIED" matches the default text "denied", which is stored in lower case,
             // so the match ignores case.
             crlf(s);
             s.login = smdrLogin();
         },
         {connectNow(), smdrDialogue("\r\n", false), recv("\r\nACCESS DENIED\r\n"), expectCloses(1),
          expectLoginResults(1, 0)}},
        {"failure texts of the settings replace the usual ones",
         [](PbxSessionSettings& s) {
             // Only "go away" is listed, so "Go Away now" closes the connection in mixed case; the
             // default texts no longer apply.
             crlf(s);
             s.login = smdrLogin();
             s.failureTexts = {"go away"};
         },
         {connectNow(), smdrDialogue("\r\n", false), recv("\r\nGo Away now\r\n"), expectCloses(1)}},
        {"the password prompt coming back is a failed login",
         [](PbxSessionSettings& s) {
             // A prompt without a line end is not judged at once: a tick at the same moment leaves
             // the link open, and the close comes only after PromptQuiet with nothing more.
             crlf(s);
             s.login = smdrLogin();
         },
         {connectNow(), smdrDialogue("\r\n", false), recv("\r\nEnter Password:"), tick(), expectCloses(0),
          later(PbxSession::PromptQuiet), tick(), expectCloses(1), expectLoginResults(1, 0), disconnect(),
          expectRecords({})}},
        {"the first prompt coming back is a failed login",
         [](PbxSessionSettings& s) {
             // The first step's prompt "-" coming back counts just as the password prompt would.
             crlf(s);
             s.login = smdrLogin();
         },
         {connectNow(), smdrDialogue("\r\n", false), recv("\r\n-"), later(PbxSession::PromptQuiet), tick(),
          expectCloses(1)}},
        {"a prompt repeated faster than the quiet time is a failed login",
         [](PbxSessionSettings& s) {
             // The prompt comes every 100 ms, faster than PromptQuiet, so the quiet rule alone
             // would never fire; the repeat itself is the failure.
             crlf(s);
             s.login = smdrLogin();
         },
         {connectNow(), smdrDialogue("\r\n", false),
          [](Harness& h) {
              // Stops feeding at the first close; the cap of 40 rounds keeps the loop bounded at 4
              // s if no close comes.
              for (int i = 0; i < 40 && h.closes == 0; ++i) {
                  h.t += 100ms;
                  h.s.received("\r\nEnter Password:", h.t);
                  h.s.tick(h.t);
              }
          },
          expectCloses(1), expectLoginResults(1, 0), expectAudit(727, 1), expectAudit(728, 0),
          [](Harness& h) {
              // caught at the second prompt, long before the check time is up
              QVERIFY(h.t <= 200ms);
              // The failure text names the step whose prompt came back, here the second of the two
              // login steps.
              QVERIFY(h.s.loginFailure().contains("login step 2 of 2"));
          },
          disconnect(), expectRecords({}), [](Harness& h) { QCOMPARE(h.rawView, Lines{}); },
          expectReconnects({1000ms})}},
        {"a prompt said over and over without a line end is a failed login",
         [](PbxSessionSettings& s) {
             // No tick and no time pass: the second bare prompt closes the link at once.
             crlf(s);
             s.login = smdrLogin();
         },
         {connectNow(), smdrDialogue("\r\n", false), recv("Enter Password:"), expectCloses(0),
          recv("Enter Password:"), expectCloses(1), expectLoginResults(1, 0), disconnect(), expectRecords({})}},
        {"a flood of prompts in one block stores nothing",
         [](PbxSessionSettings& s) {
             // The block holds 50000 lines of 17 bytes each, 850000 bytes; the session closes,
             // stores nothing, and records only one failure for the whole block.
             crlf(s);
             s.login = smdrLogin();
         },
         {connectNow(), smdrDialogue("\r\n", false),
          [](Harness& h) {
              QByteArray flood;
              for (int i = 0; i < 50000; ++i)
                  flood += "Enter Password:\r\n";
              h.s.received(flood, h.t);
              // The record sent after the flood, before the disconnect, is not stored either.
              h.s.received(kRecordA + "\r\n", h.t);
          },
          expectCloses(1), disconnect(), expectRecords({}), expectAudit(727, 1)}},
        {"a prompt after a quiet check time is a failed login, never a record",
         [](PbxSessionSettings& s) {
             // After the check, a prompt waiting PromptQuiet less 1 ms is still open; 1 ms more
             // fails the login, giving one success and one failure, while the earlier record
             // stays.
             crlf(s);
             // On the third try the prompt ends in a line break and the link drops without a tick,
             // yet it still counts as a failure and the pause still grows.
             s.login = smdrLogin();
         },
         {connectNow(), smdrDialogue("\r\n", false), settle(), expectPhase(PbxSession::Phase::Receiving),
          recv("\r\n" + kRecordA + "\r\n"), later(2s), tick(),
          // the prompt waits for an answer: once it stays alone, the login failed
          recv("\r\nEnter Password:"), later(PbxSession::PromptQuiet - 1ms), tick(), expectCloses(0),
          later(1ms), tick(), expectCloses(1), expectLoginResults(1, 1), disconnect(),
          expectRecords({kRecordA}), expectAudit(727, 1),
          // every try the same: the pause grows
          connectNow(), smdrDialogue("\r\n", false), settle(), later(5s), recv("\r\nEnter Password:"),
          later(PbxSession::PromptQuiet), tick(), disconnect(), connectNow(), smdrDialogue("\r\n", false),
          settle(), later(5s), recv("\r\nEnter Password:\r\n"), disconnect(),
          expectReconnects({1000ms, 2000ms, 4000ms}), expectLoginResults(3, 3), expectRecords({kRecordA}),
          [](Harness& h) { QVERIFY(!h.s.loginFailure().isEmpty()); }}},
        {"a prompt set as the end of the exchange's prompt line is known when it comes back",
         [](PbxSessionSettings& s) {
             // The step's prompt "Password:" is only the end of the exchange's "Enter Password:",
             // and is still matched in both directions: to answer it, and to notice it after the
             // login.
             crlf(s);
             s.login = {{"Password:", kPassword, true}};
         },
         {connectNow(), recv("Enter Password:"), expectSent(kPassword + "\r\n"), settle(),
          expectPhase(PbxSession::Phase::Receiving), recv(kRecordA + "\r\n"),
          recv("Enter Password:\r\nEnter Password:"), expectCloses(1), disconnect(), expectRecords({kRecordA})}},
        {"a failure text after the login is no record; the prompt after it fails the login",
         [](PbxSessionSettings& s) {
             // " FAILED" holds a failure word, but the line has digits and stays a record; "Login
             // incorrect" has none, so it only reaches the raw view and closes nothing. The prompt
             // after it fails the login.
             crlf(s);
             s.login = smdrLogin();
         },
         {connectNow(), smdrDialogue("\r\n", false), settle(),
          recv(kRecordA + " FAILED\r\n" + "Login incorrect\r\n"), expectCloses(0),
          recv("Enter Password:"), later(PbxSession::PromptQuiet), tick(), expectCloses(1), disconnect(),
          // a record with digits keeps its word; the digitless message is none
          expectRecords({kRecordA + " FAILED"}), expectLoginResults(1, 1),
          [](Harness& h) { QVERIFY(h.rawView.contains("Login incorrect")); }}},
        {"a prompt line after the login ends the connection before what follows",
         [](PbxSessionSettings& s) {
             // Record B came in the same chunk after the prompt line, but the close is requested
             // first and B is never stored, not even on disconnect.
             crlf(s);
             s.login = smdrLogin();
         },
         {connectNow(), smdrDialogue("\r\n", false), settle(),
          recv(kRecordA + "\r\nEnter Password:\r\n" + kRecordB + "\r\n"), expectCloses(1),
          expectRecords({kRecordA}), disconnect(), expectRecords({kRecordA})}},
        {"a prompt the connection ends on after the login is no record",
         [](PbxSessionSettings& s) {
             // The connection ends before PromptQuiet passes: no close is requested, yet the
             // failure is counted and the usual pause of 1000 ms follows.
             crlf(s);
             s.login = smdrLogin();
         },
         {connectNow(), smdrDialogue("\r\n", false), settle(), recv(kRecordA + "\r\nEnter Password:"),
          disconnect(), expectRecords({kRecordA}), expectLoginResults(1, 1), expectCloses(0),
          expectReconnects({1000ms})}},
        {"a prompt after the login in two-break lines is no record",
         [](PbxSessionSettings& s) { s.login = smdrLogin(); },
         {connectNow(), smdrDialogue("\n", false), settle(), recv(kRecordA + "\n\n"),
          recv("Enter Password:\n\n"), expectCloses(1), disconnect(), expectRecords({kRecordA + "\n\n"}),
          expectLoginResults(1, 1)}},
        {"an answered prompt coming back before the next one is a failed login",
         [](PbxSessionSettings& s) {
             // The "-" prompt comes back before the password prompt: SMDR is not sent again, and
             // after PromptQuiet the login fails.
             crlf(s);
             s.login = smdrLogin();
         },
         {connectNow(), recv("\r\n-"), expectSent("SMDR\r\n"), recv("\r\n-"), tick(), expectCloses(0),
          later(PbxSession::PromptQuiet), tick(), expectCloses(1), expectLoginResults(1, 0),
          expectSent("SMDR\r\n"), disconnect(), expectReconnects({1000ms})}},
        {"a page rule after the login is no prompt",
         [](PbxSessionSettings& s) {
             // A rule of 78 dashes contains the first prompt "-" but is a whole line of dashes,
             // kept as a record, not taken for the prompt.
             crlf(s);
             s.login = smdrLogin();
         },
         {connectNow(), smdrDialogue("\r\n", false),
          recv("\r\n" + QByteArray(78, '-') + "\r\n" + kRecordA + "\r\n"), settle(), expectCloses(0),
          expectRecords({QByteArray(78, '-'), kRecordA})}},
        {"an exchange closing during the check keeps its records",
         [](PbxSessionSettings& s) {
             // A record received before the close is kept, and the login counts as a success.
             crlf(s);
             s.login = smdrLogin();
         },
         {connectNow(), smdrDialogue("\r\n", false), recv("\r\n" + kRecordA + "\r\n"), disconnect(),
          expectRecords({kRecordA}), expectLoginResults(0, 1)}},
        {"a connection ending during the check with only dialogue gives no verdict",
         [](PbxSessionSettings& s) {
             // Only echoed dialogue and a blank line came before the disconnect, so there is
             // neither a success nor a failure.
             crlf(s);
             s.login = smdrLogin();
         },
         {connectNow(), smdrDialogue("\r\n", true), recv("\r\n"), disconnect(), expectLoginResults(0, 0),
          expectAudit(728, 0), expectRecords({})}},
        {"a prompt that never comes: closed after the login time, no warning",
         [](PbxSessionSettings& s) {
             // "Welcome" is no known prompt: the close comes exactly at LoginTimeout, with no
             // login result and no records.
             crlf(s);
             s.login = smdrLogin();
         },
         {connectNow(), recv("Welcome\r\n"), later(PbxSession::LoginTimeout - 1ms), tick(), expectCloses(0),
          later(1ms), tick(), expectCloses(1), expectLoginResults(0, 0), disconnect(),
          expectReconnects({1000ms}), expectRecords({})}},
        {"a telnet request repeated before its answer left is answered once",
         [](PbxSessionSettings& s) { crlf(s); },
         {connectNow(),
          [](Harness& h) {
              // 100 repeats of two requests in one block; one answer to each goes out, and the
              // record after them still arrives.
              QByteArray requests;
              for (int i = 0; i < 100; ++i)
                  requests += QByteArray("\xff\xfd\x18\xff\xfb\x01", 6);
              h.s.received(requests + kRecordA + "\r\n", h.t);
          },
          expectSent(QByteArray("\xff\xfc\x18\xff\xfe\x01", 6)), expectRecords({kRecordA}),
          // the answers have left: the next request is answered again
          [](Harness& h) {
              // Reporting zero bytes waiting means the answers have left, so a new request gets a
              // new 3-byte answer.
              h.s.outputWaiting(0, h.t);
              h.s.received(QByteArray("\xff\xfd\x18", 3), h.t);
              QCOMPARE(h.sent, QByteArray("\xff\xfc\x18\xff\xfe\x01\xff\xfc\x18", 9));
          },
          expectCloses(0)}},
        {"an exchange flooding telnet requests is dropped, the pause grows",
         [](PbxSessionSettings& s) { crlf(s); },
         {[](Harness& h) {
              // MaxUnansweredRepeats plus 2 copies of one request, more than allowed without an
              // answer.
              QByteArray flood;
              for (int i = 0; i < PbxSession::MaxUnansweredRepeats + 2; ++i)
                  flood += QByteArray("\xff\xfd\x18", 3);
              for (int round = 0; round < 3; ++round) {
                  h.s.connected("10.1.1.1", "2300", h.t);
                  h.s.received(flood, h.t);
                  // Each round closes once from the flood alone, and each disconnect doubles the
                  // pause.
                  QCOMPARE(h.closes, round + 1);
                  h.s.disconnected(h.t);
              }
              QCOMPARE(h.sent.size(), 3 * 3); // one answer a connection
          },
          expectReconnects({1000ms, 2000ms, 4000ms}), expectLoginResults(0, 0),
          [](Harness& h) { QVERIFY(h.errors.first().contains("telnet options")); }}},
        {"output the exchange never takes drops the connection after the limit",
         [](PbxSessionSettings& s) { crlf(s); },
         {connectNow(), recv(QByteArray("\xff\xfd\x18", 3)), [](Harness& h) { h.s.outputWaiting(3, h.t); },
          later(PbxSession::UnsentLimit / 2), [](Harness& h) { h.s.outputWaiting(0, h.t); },
          [](Harness& h) { h.s.outputWaiting(3, h.t); }, later(PbxSession::UnsentLimit - 1ms), tick(),
          expectCloses(0), recv(kRecordA + "\r\n"), later(1ms), tick(), expectCloses(1),
          recv(kRecordB + "\r\n"), disconnect(), expectRecords({kRecordA, kRecordB}), expectReconnects({1000ms}),
          connectNow(), [](Harness& h) { h.s.outputWaiting(PbxSession::MaxUnsentBytes + 1, h.t); },
          expectCloses(2), disconnect(), connectNow(), disconnect(),
          // a connection that ends as usual starts the pause afresh
          expectReconnects({1000ms, 2000ms, 1000ms})}},
        {"the silence limit is kept to the second",
         [](PbxSessionSettings& s) {
             // The record at 4 s restarts the 10 s count: 13.8 s leaves the link up, 14 s closes
             // it, and the silence pause is used instead of the doubling one.
             crlf(s);
             s.silenceLimit = 10s;
         },
         {at(0ms), connectNow(), later(4s), recv(kRecordA + "\r\n"), later(9800ms), tick(), expectCloses(0),
          later(200ms), tick(), expectCloses(1), disconnect(),
          expectReconnects({PbxSession::SilenceReconnectPause})}},
        {"bytes without a complete line do not keep a link alive",
         [](PbxSessionSettings& s) {
             // "no end" at 3 s is no complete line, so the count from the connect still closes the
             // link at 5 s.
             crlf(s);
             s.silenceLimit = 5s;
         },
         {connectNow(), later(3s), recv("no end"), later(2s), tick(), expectCloses(1)}},
        {"a silence limit of 0 never drops",
         [](PbxSessionSettings& s) { crlf(s); },
         {connectNow(), later(24h), tick(), expectCloses(0)}},
        {"failed connects wait longer each time up to the cap",
         [](PbxSessionSettings& s) { crlf(s); },
         {[](Harness& h) {
              // Nine failed connects give pauses from 1 s doubling to 32 s, then held at the 60 s
              // cap.
              for (int i = 0; i < 9; ++i)
                  h.s.connectFailed("not reached");
          },
          expectReconnects({1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s, 60s})}},
        {"listening: no call again, no login",
         [](PbxSessionSettings& s) {
             // Listening goes straight to Receiving, with no login, and schedules no reconnect
             // after a disconnect.
             crlf(s);
             s.listening = true;
         },
         {connectNow(), expectPhase(PbxSession::Phase::Receiving), recv(kRecordA + "\r\n"), disconnect(),
          expectReconnects({}), expectRecords({kRecordA})}},
    };
    return table;
}

// Detection after a login: each record ending against each ending of the
// login dialogue.
struct DetectCase {
    QByteArray dialogueEnd;
    QByteArray recordEnd;
    PbxLineEnding expected;
};

} // namespace

// Lets PbxLineEnding serve as a data column for QFETCH and QCOMPARE.
Q_DECLARE_METATYPE(PbxLineEnding)

class TestPbxSession : public QObject {
    Q_OBJECT
private slots:
    // One row per case, named by the case and carrying its index into cases().
    void script_data() {
        QTest::addColumn<int>("index");
        for (int i = 0; i < int(cases().size()); ++i)
            QTest::newRow(cases()[size_t(i)].name) << i;
    }
    // QCOMPARE and QVERIFY return only from the step's lambda, so currentTestFailed is checked to
    // stop the script at its first failure.
    void script() {
        QFETCH(int, index);
        const Case& c = cases()[size_t(index)];
        PbxSessionSettings settings;
        c.settings(settings);
        Harness h(settings);
        for (const Step& step : c.steps) {
            step(h);
            if (QTest::currentTestFailed())
                return;
        }
    }

    // Three dialogue endings, three record endings, and echo on or off make 18 rows; the expected
    // framing depends on the record ending alone.
    void detectionStartsAfterTheLogin_data() {
        QTest::addColumn<QByteArray>("dialogueEnd");
        QTest::addColumn<QByteArray>("recordEnd");
        QTest::addColumn<bool>("echo");
        QTest::addColumn<PbxLineEnding>("expected");
        const QList<std::pair<const char*, QByteArray>> endings = {
            {"CR LF", "\r\n"}, {"LF", "\n"}, {"CR", "\r"}};
        // Maps each record ending to the framing the cutter should settle on.
        const QMap<QByteArray, PbxLineEnding> chosen = {
            {"\r\n", PbxLineEnding::CrLf}, {"\n", PbxLineEnding::Lf}, {"\r", PbxLineEnding::Cr}};
        for (const auto& [dialogueName, dialogue] : endings)
            for (const auto& [recordName, record] : endings)
                for (const bool echo : {false, true})
                    QTest::addRow("dialogue %s, records %s%s", dialogueName, recordName, echo ? ", echo" : "")
                        << dialogue << record << echo << chosen.value(record);
    }
    void detectionStartsAfterTheLogin() {
        QFETCH(QByteArray, dialogueEnd);
        QFETCH(QByteArray, recordEnd);
        QFETCH(bool, echo);
        QFETCH(PbxLineEnding, expected);
        PbxSessionSettings settings;
        settings.ending = PbxLineEnding::Detect;
        settings.login = smdrLogin();
        Harness h(settings);
        connectNow()(h);
        smdrDialogue(dialogueEnd, echo)(h);
        // The login ends with the dialogue's line break; records follow in
        // their own, in pieces.
        const QByteArray stream =
            dialogueEnd + kRecordA + recordEnd + kRecordB + recordEnd + kRecordC + recordEnd;
        // Cut at the middle, so a record or its line end may fall across two chunks.
        h.s.received(stream.left(stream.size() / 2), h.t);
        h.s.received(stream.mid(stream.size() / 2), h.t);
        settle()(h);
        QCOMPARE(h.records, (Lines{kRecordA, kRecordB, kRecordC}));
        QCOMPARE(h.s.cutter().framing(), expected);
        // 40 more records after the choice: 3 plus 40 gives 43 in all, 41 of them A, proving lines
        // are still neither glued nor split.
        for (int i = 0; i < 40; ++i)
            h.s.received(kRecordA + recordEnd, h.t);
        QCOMPARE(h.records.size(), 43);
        QCOMPARE(h.records.count(kRecordA), 41);
    }

    // A choice the records contradict is made again; records are never glued.
    void aContradictedChoiceIsMadeAgain_data() {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<PbxLineEnding>("first");
        QTest::addColumn<PbxLineEnding>("then");
        QTest::newRow("CR LF, then CR") << kRecordA + "\r\n" + kRecordB + "\r" + kRecordC + "\r"
                                        << PbxLineEnding::CrLf << PbxLineEnding::Cr;
        QTest::newRow("CR, then CR LF") << kRecordA + "\r" + kRecordB + "\r\n" + kRecordC + "\r\n"
                                        << PbxLineEnding::Cr << PbxLineEnding::CrLf;
        QTest::newRow("LF, then CR") << kRecordA + "\n" + kRecordB + "\r" + kRecordC + "\r"
                                     << PbxLineEnding::Lf << PbxLineEnding::Cr;
        QTest::newRow("CR, then LF") << kRecordA + "\r" + kRecordB + "\n" + kRecordC + "\n"
                                     << PbxLineEnding::Cr << PbxLineEnding::Lf;
    }
    void aContradictedChoiceIsMadeAgain() {
        QFETCH(QByteArray, stream);
        QFETCH(PbxLineEnding, first);
        QFETCH(PbxLineEnding, then);
        // The cutter alone, fed one byte at a time with no session around it.
        PbxLineCutter cutter(PbxLineEnding::Detect);
        QList<PbxLine> out;
        QList<PbxLineEnding> said;
        for (const char ch : stream) {
            // A true push means a whole line is ready to take.
            if (cutter.push(ch))
                out << cutter.takeLine();
            // Every detection is logged, so a choice made again shows up as a second entry.
            if (cutter.takeDetected())
                said << cutter.framing();
        }
        QCOMPARE(said, (QList<PbxLineEnding>{first, then}));
        // After the second choice, previousFraming still holds the first.
        QCOMPARE(cutter.previousFraming(), first);
        Lines texts;
        for (const PbxLine& l : out)
            texts << l.text;
        QCOMPARE(texts, (Lines{kRecordA, kRecordB, kRecordC}));
    }

    // The stored settings as the session takes them.
    void settingsFromTheStoredRecord() {
        // PBX_Login holds one step per line, with a tab between prompt and answer; "{password}" is
        // filled from PBX_LoginPassword, and the trailing "\r\n" adds no step.
        PBXHostSettingsRecord r;
        r.PBX_LineEnding = int(PbxLineEnding::Cr);
        r.PBX_SilenceLimit = 42;
        r.PBX_Login = "-\tSMDR\nEnter Password:\t{password}\r\n";
        r.PBX_LoginPassword = QString::fromLatin1(kPassword);
        // The line of spaces is dropped from the ignore list.
        r.PBX_Ignore = "Date\n  \nPage";
        PbxSessionSettings s = PbxSessionSettings::from(r);
        QCOMPARE(s.ending, PbxLineEnding::Cr);
        QCOMPARE(s.silenceLimit, 42s);
        QCOMPARE(s.login, smdrLogin());
        QCOMPARE(s.ignore, (Lines{"Date", "Page"}));
        // With PBX_LoginFailure unset, these four lower-case texts are used.
        QCOMPARE(s.failureTexts, (Lines{"incorrect", "invalid", "denied", "failed"}));
        // Stored failure texts are lowered and blank lines dropped: "Go Away" becomes "go away".
        r.PBX_LoginFailure = "Go Away\n\nNOT ALLOWED";
        QCOMPARE(PbxSessionSettings::from(r).failureTexts, (Lines{"go away", "not allowed"}));
        // Listening: no login even when one is stored.
        r.PBX_Active = false;
        r.PBX_Passive = true;
        // A stored login is not used when the record says passive and not active.
        QVERIFY(PbxSessionSettings::from(r).login.isEmpty());
    }
};

// The session needs no application object or event loop, since time comes only from the tests.
QTEST_APPLESS_MAIN(TestPbxSession)
#include "tst_pbxsession.moc"
