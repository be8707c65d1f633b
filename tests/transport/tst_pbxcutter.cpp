// The PABX link's byte-level pieces without a socket or a database: the line
// cutter in each framing mode and the telnet filter, fed tables of bytes.

#include "transport/pbxframing.h"

#include <QtTest>

using Lines = QList<QByteArray>;
using Mode = PbxLineEnding;
// Registering both types as metatypes lets QTest data columns hold them; addColumn and QFETCH need
// a registered type for each column.
Q_DECLARE_METATYPE(Lines)
Q_DECLARE_METATYPE(PbxLineEnding)

namespace {

// Each int is narrowed to char, so bytes above 0x7F can be written as plain numbers in the tables;
// for example, bytes({'a', 255}) gives two bytes, the second being 0xFF.
QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values)
        out.append(static_cast<char>(v));
    return out;
}

// The texts of the lines a cutter makes of the chunks, fed one after another.
Lines cut(Mode mode, const Lines& chunks, QByteArray* pending = nullptr) {
    // One cutter takes every chunk in turn, so its state carries across chunk boundaries and a
    // break split between two chunks still counts as one break.
    PbxLineCutter cutter(mode);
    QList<PbxLine> lines;
    for (const QByteArray& chunk : chunks)
        cutter.feed(chunk, lines);
    // The bytes still held after the last chunk are read here, while the cutter is still alive.
    if (pending)
        *pending = cutter.pending();
    // Only each line's text is kept and its kind is dropped, so tests that check Overlong,
    // Complete or Partial drive a cutter directly.
    Lines out;
    for (const PbxLine& line : lines)
        out << line.text;
    return out;
}

// Every framing mode the loops below run over, Detect included.
const Mode kAllModes[] = {Mode::TwoBreaks, Mode::CrLf, Mode::Lf, Mode::Cr, Mode::AnyBreak, Mode::Detect};

} // namespace

// Each private slot is a test; a slot ending in _data fills the table of rows that its partner
// slot then runs once per row.
class TestPbxCutter : public QObject {
    Q_OBJECT
private slots:
    void linesAreCutByTheChosenEnding_data();
    void linesAreCutByTheChosenEnding();
    void everySplitOfAStreamGivesTheSameRecords_data();
    void everySplitOfAStreamGivesTheSameRecords();
    void detectChoosesFromTheFirstBreakAndSaysSo_data();
    void detectChoosesFromTheFirstBreakAndSaysSo();
    void aLineWithoutEndIsCutAtTheLimitAndNothingIsLost();
    void theEndOfTheStreamGivesThePartialLine();
    void endingsHaveTheirNamesAndStoredValues();
    void telnetNegotiationIsDeclinedAndNeverReachesData_data();
    void telnetNegotiationIsDeclinedAndNeverReachesData();
    void aStraySubNegotiationStartSwallowsNothing();
};

// Columns: the mode, the chunks fed in order, the line texts expected, and the bytes the cutter
// must still hold at the end.
void TestPbxCutter::linesAreCutByTheChosenEnding_data() {
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<Lines>("chunks");
    QTest::addColumn<Lines>("lines");
    QTest::addColumn<QByteArray>("rest");

    // Two line breaks: the rule of the first design, unchanged.
    QTest::newRow("two breaks: A B CR LF is one line of four characters")
        << Mode::TwoBreaks << Lines{"AB\r\n"} << Lines{"AB\n\n"} << QByteArray();
    // In two-break mode each break becomes an LF and two in a row close the line, keeping the
    // breaks in its text: "AB\r\n" gives "AB\n\n", and the lone LF after A stays inside the line.
    QTest::newRow("two breaks: A LF B LF LF is one line")
        << Mode::TwoBreaks << Lines{"A\nB\n\n"} << Lines{"A\nB\n\n"} << QByteArray();
    // The first CR LF closes "A" as "A\n\n"; the CR and the LF that follow then each come out as a
    // line of one LF.
    QTest::newRow("two breaks: A CR LF CR LF gives a line and two single breaks")
        << Mode::TwoBreaks << Lines{"A\r\n\r\n"} << Lines{"A\n\n", "\n", "\n"} << QByteArray();
    // No two breaks ever arrive together, so nothing is handed out and every byte stays pending.
    QTest::newRow("two breaks: single LF endings run on")
        << Mode::TwoBreaks << Lines{"one\ntwo\n"} << Lines{} << QByteArray("one\ntwo\n");
    QTest::newRow("two breaks: nothing is trimmed")
        << Mode::TwoBreaks << Lines{"  call  \t\r\n"} << Lines{"  call  \t\n\n"} << QByteArray();

    // Single-break modes: the text before the line end; blank lines skipped.
    QTest::newRow("CR LF: blank lines skipped")
        << Mode::CrLf << Lines{"one\r\n\r\n  \r\ntwo\r\n"} << Lines{"one", "two"} << QByteArray();
    // A CR at the end of a chunk is held until the next chunk shows whether an LF follows, so the
    // pair joins across blocks.
    QTest::newRow("CR LF: a pair split over two blocks")
        << Mode::CrLf << Lines{"one\r", "\ntwo\r", "\n"} << Lines{"one", "two"} << QByteArray();
    QTest::newRow("CR LF: a CR or LF on its own is text")
        << Mode::CrLf << Lines{"a\rb\nc\r\n"} << Lines{"a\rb\nc"} << QByteArray();
    // A trailing CR is neither cut nor handed out; it stays pending because an LF may still come.
    QTest::newRow("CR LF: a CR at the end waits for what follows")
        << Mode::CrLf << Lines{"one\r"} << Lines{} << QByteArray("one\r");
    // Only the LF ends a line here, so the CR before it stays in the text as "two\r".
    QTest::newRow("LF: blank lines skipped, CR kept")
        << Mode::Lf << Lines{"one\n\ntwo\r\n"} << Lines{"one", "two\r"} << QByteArray();
    QTest::newRow("CR: blank lines skipped, LF kept")
        << Mode::Cr << Lines{"one\r\rtwo\r"} << Lines{"one", "two"} << QByteArray();
    // After d, the "\n" ends the line and the "\r\n" that follows is a blank line, which is
    // skipped, so four lines come out.
    QTest::newRow("any break: CR, LF and CR LF alike")
        << Mode::AnyBreak << Lines{"a\rb\nc\r\nd\n\r\n"} << Lines{"a", "b", "c", "d"} << QByteArray();
    // Single-break modes do not trim, so the spaces around a line that is not blank survive.
    QTest::newRow("leading and inner blanks are kept")
        << Mode::Lf << Lines{"  01/02 10:00  201 \n"} << Lines{"  01/02 10:00  201 "} << QByteArray();
    QTest::newRow("Latin-1 and control bytes are kept as received")
        << Mode::CrLf << Lines{bytes({'C', 'a', 'f', 0xE9, 0x01, 0x00, 0x7F, '\r', '\n'})}
        << Lines{bytes({'C', 'a', 'f', 0xE9, 0x01, 0x00, 0x7F})} << QByteArray();
    // Form feed, space and tab alone make a blank line, which is skipped; only "x" comes out.
    QTest::newRow("a line of control characters only is blank")
        << Mode::Lf << Lines{bytes({0x0C, ' ', '\t', '\n', 'x', '\n'})} << Lines{"x"} << QByteArray();
}

void TestPbxCutter::linesAreCutByTheChosenEnding() {
    QFETCH(Mode, mode);
    QFETCH(Lines, chunks);
    QFETCH(Lines, lines);
    QFETCH(QByteArray, rest);
    QByteArray pending;
    QCOMPARE(cut(mode, chunks, &pending), lines);
    QCOMPARE(pending, rest);
}

// A stream of records with blank lines between them, in each of the three
// endings, cut whole and split in two at every byte position: the same
// records each time, and those of the mode's rule.
void TestPbxCutter::everySplitOfAStreamGivesTheSameRecords_data() {
    // Rows come from a loop over each mode and each of three endings; a combination a single-break
    // mode does not accept gets no row.
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<QByteArray>("ending");
    QTest::addColumn<Lines>("expected");

    // The test slot rebuilds its stream from its own copy of these records, so the two lists must
    // stay identical.
    const Lines records = {"13/12/26 08:00:07 0001 201", " 02 T01 0412000001 00:01:05 0.10", "X"};
    const QList<QPair<const char*, QByteArray>> endings = {{"CR LF", "\r\n"}, {"LF", "\n"}, {"CR", "\r"}};
    for (const Mode mode : kAllModes) {
        for (const auto& [name, ending] : endings) {
            Lines expected;
            // True where a mode should give back the records as they are: AnyBreak and Detect
            // accept all three endings, and a single-break mode accepts only its own.
            const bool matches = mode == Mode::AnyBreak || mode == Mode::Detect ||
                                 (mode == Mode::CrLf && ending == "\r\n") ||
                                 (mode == Mode::Lf && ending == "\n") || (mode == Mode::Cr && ending == "\r");
            if (mode == Mode::TwoBreaks) {
                // Today's rule: each break counts as an LF. A record's CR LF
                // ends it; the blank line's CR LF then gives two lines of
                // one LF each. A single-character ending closes the record
                // with the blank line's break.
                for (const QByteArray& r : records) {
                    expected << r + "\n\n";
                    // With CR LF, "X\r\n\r\n" gives "X\n\n", "\n", "\n"; with LF or CR, "X\n\n" or
                    // "X\r\r" gives only "X\n\n".
                    if (ending.size() == 2)
                        expected << "\n"
                                 << "\n";
                }
            } else if (matches) {
                expected = records;
            } else {
                continue; // an ending the mode does not take: nothing to compare with
            }
            // Rows are named by the mode's display name and the ending, for example "CR LF with LF
            // endings".
            QTest::addRow("%s with %s endings", qPrintable(lineEndingName(mode)), name)
                << mode << ending << expected;
        }
    }
}

void TestPbxCutter::everySplitOfAStreamGivesTheSameRecords() {
    QFETCH(Mode, mode);
    QFETCH(QByteArray, ending);
    QFETCH(Lines, expected);
    const Lines records = {"13/12/26 08:00:07 0001 201", " 02 T01 0412000001 00:01:05 0.10", "X"};
    QByteArray stream;
    for (const QByteArray& r : records)
        stream += r + ending + ending; // each record followed by a blank line
    QCOMPARE(cut(mode, {stream}), expected);
    // The split point runs from 0 to the stream size inclusive, so an empty first chunk and an
    // empty last chunk are tried too; each split must match the whole-stream result.
    for (qsizetype at = 0; at <= stream.size(); ++at)
        QVERIFY2(cut(mode, {stream.left(at), stream.mid(at)}) == expected,
                 qPrintable(QStringLiteral("split at byte %1").arg(at)));
    // One byte per block as well.
    Lines single;
    // One byte per chunk puts a boundary inside every break pair at once.
    for (const char ch : stream)
        single << QByteArray(1, ch);
    QCOMPARE(cut(mode, single), expected);
}

// The choice comes from the first record's break; a choice the records
// contradict is made again (see tst_pbxsession).
void TestPbxCutter::detectChoosesFromTheFirstBreakAndSaysSo_data() {
    QTest::addColumn<Lines>("chunks");
    QTest::addColumn<Mode>("chosen");
    QTest::addColumn<Lines>("lines");
    // The CR at the end of the first chunk only settles as CrLf once the LF arrives.
    QTest::newRow("CR LF") << Lines{"a\r", "\nb\r\n"} << Mode::CrLf << Lines{"a", "b"};
    QTest::newRow("LF") << Lines{"a\nb\n"} << Mode::Lf << Lines{"a", "b"};
    // The CR LF pairs of the blank lines before "a" do not fix the mode; the first record's lone
    // CR does.
    QTest::newRow("breaks of empty lines decide nothing")
        << Lines{"\r\n\r\n", "a\rb\r"} << Mode::Cr << Lines{"a", "b"};
    QTest::newRow("CR") << Lines{"a\r", "b\rc\r"} << Mode::Cr << Lines{"a", "b", "c"};
    // In Cr mode the second CR after "a" makes a blank line, which is skipped.
    QTest::newRow("CR then CR") << Lines{"a\r\rb\r"} << Mode::Cr << Lines{"a", "b"};
}

void TestPbxCutter::detectChoosesFromTheFirstBreakAndSaysSo() {
    QFETCH(Lines, chunks);
    QFETCH(Mode, chosen);
    QFETCH(Lines, lines);
    // The cutter is driven byte by byte with push, which returns true when a line is ready for
    // takeLine; takeDetected is polled after every byte and must report the choice once in the
    // whole stream.
    PbxLineCutter cutter(Mode::Detect);
    QCOMPARE(cutter.framing(), Mode::Detect);
    QList<PbxLine> out;
    int said = 0;
    for (const QByteArray& chunk : chunks) {
        for (const char ch : chunk) {
            if (cutter.push(ch))
                out << cutter.takeLine();
            said += cutter.takeDetected() ? 1 : 0;
        }
    }
    QCOMPARE(said, 1);
    QCOMPARE(cutter.framing(), chosen);
    Lines texts;
    for (const PbxLine& l : out)
        texts << l.text;
    QCOMPARE(texts, lines);
    // A new connection chooses again.
    cutter.reset();
    QCOMPARE(cutter.framing(), Mode::Detect);
}

void TestPbxCutter::aLineWithoutEndIsCutAtTheLimitAndNothingIsLost() {
    for (const Mode mode : kAllModes) {
        PbxLineCutter cutter(mode);
        const qsizetype limit = PbxLineCutter::MaxLineLength;
        // With limit L, the input is 2L+100 bytes and has no break: two Overlong lines of exactly
        // L bytes come out, and the last 100 bytes stay pending.
        QByteArray big(limit * 2 + 100, 'x');
        // Marking the first byte checks that the first cut begins at the start of the stream, with
        // nothing dropped before it.
        big[0] = 'A';
        QList<PbxLine> out;
        cutter.feed(big, out);
        QCOMPARE(out.size(), 2);
        for (const PbxLine& l : out) {
            QCOMPARE(l.kind, PbxLine::Kind::Overlong);
            QCOMPARE(l.text.size(), limit);
        }
        QCOMPARE(out.at(0).text.at(0), 'A');
        QCOMPARE(cutter.pending().size(), qsizetype(100));
        // The first break closes the 100 held bytes as a Complete line at index 2. Single-break
        // modes skip the second pair as a blank line, giving 3 lines; two-break mode also hands
        // out two single-LF lines, giving 5.
        cutter.feed("\r\n\r\n", out);
        // Two line breaks hands on the break pairs of the blank line too.
        QCOMPARE(out.size(), mode == Mode::TwoBreaks ? 5 : 3);
        QCOMPARE(out.at(2).kind, PbxLine::Kind::Complete);
        QVERIFY(out.at(2).text.startsWith(QByteArray(100, 'x')));
    }
}

void TestPbxCutter::theEndOfTheStreamGivesThePartialLine() {
    PbxLineCutter cutter(Mode::CrLf);
    QList<PbxLine> out;
    cutter.feed("whole\r\nhalf a li", out);
    QCOMPARE(out.size(), 1);
    // Flush hands out the unended text as a Partial line and clears it, as the next feed shows.
    const auto partial = cutter.flush();
    QVERIFY(partial);
    QCOMPARE(partial->text, QByteArray("half a li"));
    QCOMPARE(partial->kind, PbxLine::Kind::Partial);
    // Starts afresh: the next session's text is not joined to it.
    cutter.feed("next\r\n", out);
    QCOMPARE(out.last().text, QByteArray("next"));
    // Nothing but blanks left: nothing to hand on.
    cutter.feed("  \r", out);
    QVERIFY(!cutter.flush());

    PbxLineCutter two(Mode::TwoBreaks);
    two.feed("A\nB\n", out);
    // In two-break mode, flush gives the held bytes unchanged, single LFs included.
    const auto rest = two.flush();
    QVERIFY(rest);
    QCOMPARE(rest->text, QByteArray("A\nB\n"));
}

void TestPbxCutter::endingsHaveTheirNamesAndStoredValues() {
    const QStringList names = {QStringLiteral("Two line breaks"),
                               QStringLiteral("CR LF"),
                               QStringLiteral("LF"),
                               QStringLiteral("CR"),
                               QStringLiteral("Any line break"),
                               QStringLiteral("Detect")};
    // Each stored int below PbxLineEndingCount must map to an ending with that same int value and
    // the name at that index, so the names list must follow the stored order.
    for (int i = 0; i < PbxLineEndingCount; ++i) {
        QCOMPARE(lineEndingName(lineEndingFromStored(i)), names.at(i));
        QCOMPARE(static_cast<int>(lineEndingFromStored(i)), i);
    }
    // Stored values out of range on either side fall back to TwoBreaks.
    QCOMPARE(lineEndingFromStored(-1), Mode::TwoBreaks);
    QCOMPARE(lineEndingFromStored(99), Mode::TwoBreaks);
}

void TestPbxCutter::telnetNegotiationIsDeclinedAndNeverReachesData_data() {
    // Columns: the chunks fed in order, the data bytes that must come out, and the bytes the
    // filter writes back as its reply.
    QTest::addColumn<Lines>("chunks");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("reply");
    const int IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240, NOP = 241;

    // A WILL is answered with DONT and a DO with WONT, each for the same option byte that
    // followed.
    QTest::newRow("offer refused") << Lines{bytes({'A', IAC, WILL, 1, 'B'})} << QByteArray("AB")
                                   << bytes({IAC, DONT, 1});
    QTest::newRow("request declined")
        << Lines{bytes({IAC, DO, 24, 'x'})} << QByteArray("x") << bytes({IAC, WONT, 24});
    QTest::newRow("refusals need no answer")
        << Lines{bytes({IAC, WONT, 1, IAC, DONT, 3, 'y'})} << QByteArray("y") << QByteArray();
    // IAC IAC inside data stands for a single 0xFF data byte.
    QTest::newRow("doubled 0xFF is one data byte")
        << Lines{bytes({'a', IAC, IAC, 'b'})} << bytes({'a', 0xFF, 'b'}) << QByteArray();
    QTest::newRow("sub-negotiation dropped")
        << Lines{bytes({'a', IAC, SB, 24, 1, 'j', 'u', 'n', 'k', IAC, SE, 'b'})} << QByteArray("ab")
        << QByteArray();
    // Inside a sub-negotiation, IAC IAC does not end it; only IAC SE does.
    QTest::newRow("sub-negotiation with an escaped 0xFF dropped")
        << Lines{bytes({'a', IAC, SB, 31, IAC, IAC, 0, IAC, SE, 'b'})} << QByteArray("ab") << QByteArray();
    // Commands such as NOP are removed, while CR LF passes through because the filter does not cut
    // lines.
    QTest::newRow("commands dropped")
        << Lines{bytes({'a', IAC, NOP, '\r', '\n'})} << QByteArray("a\r\n") << QByteArray();
    // The chunks split IAC from WILL, WILL from its option, and IAC from SE, so the filter must
    // keep its state between feed calls.
    QTest::newRow("sequence split over blocks")
        << Lines{bytes({'A', 'B', IAC}), bytes({WILL}), bytes({3, 'C', IAC}), bytes({SB, 1, IAC}),
                 bytes({SE, 'D'})}
        << QByteArray("ABCD") << bytes({IAC, DONT, 3});
}

void TestPbxCutter::telnetNegotiationIsDeclinedAndNeverReachesData() {
    QFETCH(Lines, chunks);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, reply);
    PbxTelnetFilter filter;
    QByteArray gotData;
    QByteArray gotReply;
    // Feed returns the data bytes of the chunk and appends any reply bytes to gotReply.
    for (const QByteArray& chunk : chunks)
        gotData += filter.feed(chunk, gotReply);
    QCOMPARE(gotData, data);
    QCOMPARE(gotReply, reply);
}

void TestPbxCutter::aStraySubNegotiationStartSwallowsNothing() {
    // FF FA in the middle of call records, never closed by FF F0.
    QByteArray stream = "first call\r\n" + bytes({0xFF, 0xFA}) + "second";
    QByteArray lines;
    for (int i = 0; i < 50; ++i)
        lines += "call " + QByteArray::number(i) + "\r\n";
    stream += lines;
    PbxTelnetFilter filter;
    QByteArray reply;
    QByteArray data;
    for (const char ch : stream) // one byte at a time: the worst split
        data += filter.feed(QByteArrayView(&ch, 1), reply);
    data += filter.flush();
    // FF FA with no closing FF F0 must not hide the 50 lines after it: with flush at the end, the
    // output equals the input byte for byte and no reply is written.
    QCOMPARE(data, stream);
    QVERIFY(reply.isEmpty());

    // Cut short by the end of the connection: the held bytes are data too.
    PbxTelnetFilter cut;
    // Right after FF FA the filter holds what follows, so feed returns only "a" and keeps the
    // rest.
    QByteArray held = cut.feed("a" + bytes({0xFF, 0xFA}) + "bc\r\n", reply);
    QCOMPARE(held, QByteArray("a"));
    // Flush gives the held bytes back as data and starts afresh, so the next feed passes "x"
    // straight through.
    QCOMPARE(cut.flush(), bytes({0xFF, 0xFA}) + "bc\r\n");
    QCOMPARE(cut.feed("x", reply), QByteArray("x"));
}

// The .moc include after this is needed because the Q_OBJECT class is declared in this source
// file.
QTEST_GUILESS_MAIN(TestPbxCutter)
#include "tst_pbxcutter.moc"
