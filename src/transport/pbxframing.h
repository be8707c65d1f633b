#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <bitset>
#include <optional>

// The byte-level pieces of the PABX link, free of sockets, timers and the
// database: the telnet filter and the line cutter. Both are fed bytes and
// hand back what they made of them.

// Telnet negotiation on the PABX stream. The PABX endpoint may be a telnet
// server: every option it offers or asks for is declined (DONT for WILL, WONT
// for DO), sub-negotiations and commands are dropped, and a doubled 0xFF is
// one data byte. Only data bytes leave the filter; a sequence split over two
// blocks is carried over to the next one.
//
// A sub-negotiation that does not end within MaxSubNegotiation bytes is not
// one: it is given up and every byte of it, IAC SB included, is data. So a
// stray FF FA in the stream never swallows what follows.
//
// At most one answer per option waits to be sent: a request repeated before
// the answer to the first one has left is not answered again (and counted),
// so an exchange that asks without end and never reads cannot pile answers
// up here.
class PbxTelnetFilter {
public:
    static constexpr unsigned char IAC = 255;
    static constexpr unsigned char DONT = 254;
    static constexpr unsigned char DO = 253;
    static constexpr unsigned char WONT = 252;
    static constexpr unsigned char WILL = 251;
    static constexpr unsigned char SB = 250;
    static constexpr unsigned char SE = 240;
    static constexpr qsizetype MaxSubNegotiation = 256;

    // Returns the data bytes of block; answers to send back are appended to reply.
    QByteArray feed(QByteArrayView block, QByteArray& reply);
    // The end of the stream: bytes held in an unfinished sub-negotiation are
    // handed back as data, and the filter starts clean.
    QByteArray flush();
    // Forgets a sequence left open (a new connection starts clean).
    void reset();
    // Every answer handed out so far has left: the next request of an
    // option is answered again.
    void answersSent() { m_waitingAnswers = {}; }
    // Requests since the last reset that were not answered because their
    // option's answer had not left yet.
    qint64 unansweredRepeats() const { return m_unansweredRepeats; }

private:
    enum class State { Data, Command, Option, SubNegotiation, SubNegotiationIac };
    State m_state = State::Data;
    unsigned char m_verb = 0;
    // IAC SB and everything after it, while a sub-negotiation is open.
    QByteArray m_sub;
    // Options whose answer waits to be sent: DONT answers in the first 256,
    // WONT answers in the second.
    std::bitset<512> m_waitingAnswers;
    qint64 m_unansweredRepeats = 0;
};

// How the PABX ends its call-record lines. The numbers are the stored values
// and the positions in PABX Setup's list.
enum class PbxLineEnding {
    TwoBreaks = 0, // a line ends where two breaks meet; CR counts as LF; kept
    CrLf = 1,
    Lf = 2,
    Cr = 3,
    AnyBreak = 4, // CR, LF or CR LF
    Detect = 5,   // cut at any break; CR LF, LF or CR noted from the records
};
inline constexpr int PbxLineEndingCount = 6;

// "Two line breaks", "CR LF", "LF", "CR", "Any line break", "Detect".
QString lineEndingName(PbxLineEnding ending);
// The stored value as an ending; an unknown value gives the default.
PbxLineEnding lineEndingFromStored(int value);

// One line the cutter has made.
struct PbxLine {
    enum class Kind {
        Complete, // ended by its line end
        Overlong, // cut at MaxLineLength without an end
        Partial,  // the stream ended before its line end
    };
    QByteArray text;
    Kind kind = Kind::Complete;

    bool operator==(const PbxLine&) const = default;
};

// Cuts a byte stream into call-record lines.
//
// "Two line breaks" keeps the rule of the first design: CR becomes LF, a line
// ends where a second break follows directly on another and keeps both
// breaks, empty lines are lines too. Every other mode hands on the text before
// the line end, without the line end, and skips lines that hold nothing but
// blanks and control characters. A CR LF split over two blocks is one line
// end. A line that reaches MaxLineLength without an end is handed on as it
// stands and assembly starts afresh.
class PbxLineCutter {
public:
    static constexpr qsizetype MaxLineLength = 64 * 1024;

    explicit PbxLineCutter(PbxLineEnding mode = PbxLineEnding::TwoBreaks) : m_mode(mode) {}

    // Takes the mode and starts afresh (Detect chooses again).
    void setMode(PbxLineEnding mode);
    PbxLineEnding mode() const { return m_mode; }
    // The ending in force: the mode, or in Detect mode the chosen ending
    // (Detect while nothing was chosen yet).
    PbxLineEnding framing() const { return m_framing == PbxLineEnding::Detect ? m_chosen : m_framing; }
    // In Detect mode, the ending chosen before the last change (Detect when
    // the last change was the first choice).
    PbxLineEnding previousFraming() const { return m_previous; }

    // Takes one byte; true when it completed a line (take it with takeLine()).
    bool push(char byte);
    PbxLine takeLine();
    // The stream has ended: the line under assembly, if it holds anything
    // but blanks, as a partial line. The cutter starts afresh either way.
    std::optional<PbxLine> flush();
    // Starts afresh without handing anything on (a new connection).
    void reset();

    // In Detect mode: true once, right after the ending was chosen or
    // chosen again.
    bool takeDetected();
    // The line under assembly, as received so far.
    QByteArray pending() const {
        return m_pendingCr && m_mode == PbxLineEnding::CrLf ? m_line + '\r' : m_line;
    }

    // Feeds a whole block; the lines it completed are appended to out.
    void feed(QByteArrayView block, QList<PbxLine>& out);

private:
    bool pushTwoBreaks(char byte);
    bool pushSingle(char byte);
    bool pushDetect(char byte);
    bool complete(PbxLine::Kind kind);
    void decide(PbxLineEnding ending);

    PbxLineEnding m_mode;
    PbxLineEnding m_framing = m_mode;
    QByteArray m_line;
    PbxLine m_ready;
    char m_lastChar = 0;
    bool m_pendingCr = false;
    bool m_detected = false;
    // Detect mode: the choice, the one before it, and whether the CR just
    // taken ended a record (and not an empty line).
    PbxLineEnding m_chosen = PbxLineEnding::Detect;
    PbxLineEnding m_previous = PbxLineEnding::Detect;
    bool m_crEndedRecord = false;
};

// True when a line holds nothing but blanks and control characters.
bool isBlankLine(QByteArrayView line);
