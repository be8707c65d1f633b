#include "transport/pbxframing.h"

// ---------------------------------------------------------------------------
// Telnet filter

QByteArray PbxTelnetFilter::feed(QByteArrayView block, QByteArray& reply) {
    QByteArray data;
    data.reserve(block.size());
    for (const char ch : block) {
        const auto b = static_cast<unsigned char>(ch);
        switch (m_state) {
        case State::Data:
            if (b == IAC)
                m_state = State::Command;
            else
                data.append(ch);
            break;
        case State::Command:
            if (b == IAC) {
                data.append(ch); // an escaped 0xFF is data
                m_state = State::Data;
            } else if (b >= WILL && b <= DONT) {
                m_verb = b;
                m_state = State::Option;
            } else if (b == SB) {
                m_sub = QByteArray();
                m_sub.append(static_cast<char>(IAC)).append(static_cast<char>(SB));
                m_state = State::SubNegotiation;
            } else {
                m_state = State::Data; // NOP, GA, AYT ... carry no data
            }
            break;
        case State::Option:
            // Offers are refused, requests declined; refusals need no answer.
            if (m_verb == WILL || m_verb == DO) {
                const size_t slot = (m_verb == WILL ? 0 : 256) + b;
                if (m_waitingAnswers.test(slot)) {
                    ++m_unansweredRepeats;
                } else {
                    m_waitingAnswers.set(slot);
                    reply.append(static_cast<char>(IAC))
                        .append(static_cast<char>(m_verb == WILL ? DONT : WONT))
                        .append(ch);
                }
            }
            m_state = State::Data;
            break;
        case State::SubNegotiation:
        case State::SubNegotiationIac:
            m_sub.append(ch);
            if (m_state == State::SubNegotiationIac && b == SE) {
                m_sub.clear();
                m_state = State::Data;
                break;
            }
            m_state = (m_state == State::SubNegotiation && b == IAC) ? State::SubNegotiationIac
                                                                     : State::SubNegotiation;
            if (m_sub.size() > MaxSubNegotiation) {
                // Too long for a negotiation: it was data all along.
                data.append(m_sub);
                m_sub.clear();
                m_state = State::Data;
            }
            break;
        }
    }
    return data;
}

QByteArray PbxTelnetFilter::flush() {
    QByteArray held = m_sub;
    reset();
    return held;
}

void PbxTelnetFilter::reset() {
    m_state = State::Data;
    m_sub.clear();
    m_waitingAnswers = {};
    m_unansweredRepeats = 0;
}

// ---------------------------------------------------------------------------
// Line endings

QString lineEndingName(PbxLineEnding ending) {
    switch (ending) {
    case PbxLineEnding::TwoBreaks:
        return QStringLiteral("Two line breaks");
    case PbxLineEnding::CrLf:
        return QStringLiteral("CR LF");
    case PbxLineEnding::Lf:
        return QStringLiteral("LF");
    case PbxLineEnding::Cr:
        return QStringLiteral("CR");
    case PbxLineEnding::AnyBreak:
        return QStringLiteral("Any line break");
    case PbxLineEnding::Detect:
        return QStringLiteral("Detect");
    }
    return {};
}

PbxLineEnding lineEndingFromStored(int value) {
    if (value < 0 || value >= PbxLineEndingCount)
        return PbxLineEnding::TwoBreaks;
    return static_cast<PbxLineEnding>(value);
}

bool isBlankLine(QByteArrayView line) {
    for (const char ch : line)
        if (static_cast<unsigned char>(ch) > 0x20)
            return false;
    return true;
}

// ---------------------------------------------------------------------------
// Line cutter

void PbxLineCutter::setMode(PbxLineEnding mode) {
    m_mode = mode;
    reset();
}

void PbxLineCutter::reset() {
    m_framing = m_mode;
    m_chosen = PbxLineEnding::Detect;
    m_previous = PbxLineEnding::Detect;
    m_crEndedRecord = false;
    m_line.clear();
    m_lastChar = 0;
    m_pendingCr = false;
    m_detected = false;
}

bool PbxLineCutter::takeDetected() {
    const bool was = m_detected;
    m_detected = false;
    return was;
}

PbxLine PbxLineCutter::takeLine() {
    PbxLine line = std::move(m_ready);
    m_ready = {};
    return line;
}

bool PbxLineCutter::complete(PbxLine::Kind kind) {
    if (m_framing != PbxLineEnding::TwoBreaks && isBlankLine(m_line)) {
        m_line.clear();
        return false;
    }
    m_ready = {m_line, kind};
    m_line.clear();
    return true;
}

bool PbxLineCutter::push(char byte) {
    const bool done = m_framing == PbxLineEnding::TwoBreaks ? pushTwoBreaks(byte) : pushSingle(byte);
    if (done)
        return true;
    if (m_line.size() >= MaxLineLength)
        return complete(PbxLine::Kind::Overlong);
    return false;
}

bool PbxLineCutter::pushTwoBreaks(char byte) {
    const char ch = byte == '\r' ? '\n' : byte;
    m_line.append(ch);
    const bool ends = ch == '\n' && m_lastChar == '\n';
    m_lastChar = ch;
    return ends && complete(PbxLine::Kind::Complete);
}

bool PbxLineCutter::pushSingle(char byte) {
    switch (m_framing) {
    case PbxLineEnding::CrLf:
        if (m_pendingCr) {
            m_pendingCr = false;
            if (byte == '\n')
                return complete(PbxLine::Kind::Complete);
            m_line.append('\r'); // a CR on its own is text
        }
        if (byte == '\r')
            m_pendingCr = true;
        else
            m_line.append(byte);
        return false;
    case PbxLineEnding::Lf:
        if (byte == '\n')
            return complete(PbxLine::Kind::Complete);
        m_line.append(byte);
        return false;
    case PbxLineEnding::Cr:
        if (byte == '\r')
            return complete(PbxLine::Kind::Complete);
        m_line.append(byte);
        return false;
    case PbxLineEnding::AnyBreak:
        // CR LF ends a line and then an empty one, which is skipped.
        if (byte == '\r' || byte == '\n')
            return complete(PbxLine::Kind::Complete);
        m_line.append(byte);
        return false;
    case PbxLineEnding::Detect:
        return pushDetect(byte);
    case PbxLineEnding::TwoBreaks:
        break;
    }
    return false;
}

// Detect mode cuts at every line break (CR, LF or CR LF), so records are never
// glued together whatever was chosen, and notes which ending the records
// use. A break that only ends an empty line (the end of a dialogue, an echo,
// a blank line) decides nothing. A record ended otherwise than the choice
// (a lone CR while CR LF was chosen, or the like) makes the choice again.
bool PbxLineCutter::pushDetect(char byte) {
    if (m_pendingCr) {
        m_pendingCr = false;
        if (byte == '\n') {
            if (m_crEndedRecord)
                decide(PbxLineEnding::CrLf);
            return false; // the CR has ended the line already
        }
        if (m_crEndedRecord)
            decide(PbxLineEnding::Cr);
    }
    if (byte == '\r') {
        m_pendingCr = true;
        m_crEndedRecord = !isBlankLine(m_line);
        return complete(PbxLine::Kind::Complete);
    }
    if (byte == '\n') {
        if (!isBlankLine(m_line))
            decide(PbxLineEnding::Lf);
        return complete(PbxLine::Kind::Complete);
    }
    m_line.append(byte);
    return false;
}

void PbxLineCutter::decide(PbxLineEnding ending) {
    if (m_chosen == ending)
        return;
    m_previous = m_chosen;
    m_chosen = ending;
    m_detected = true;
}

std::optional<PbxLine> PbxLineCutter::flush() {
    std::optional<PbxLine> out;
    if (!isBlankLine(m_line))
        out = PbxLine{m_line, PbxLine::Kind::Partial};
    // A CR held back in Detect mode ended the line; in CR LF mode it was text
    // with nothing after it.
    reset();
    return out;
}

void PbxLineCutter::feed(QByteArrayView block, QList<PbxLine>& out) {
    for (const char ch : block)
        if (push(ch))
            out << takeLine();
}
