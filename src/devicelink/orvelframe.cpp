/*
 * Builds outgoing frames and cuts incoming bytes back into frames. On the way out, BuildFrame
 * writes the header, payload and XOR byte, and the clock and LAN helpers supply payloads and
 * codes. On the way in, OrvelUnpacker passes each byte to step, which grows the shared
 * OrvelFrameState until the announced length is reached. A rejected frame goes through falseStart,
 * and feed hunts through the bytes it gives back again. learnChecksum decides from the replies
 * seen whether a bad XOR rejects a frame.
 */
#include "devicelink/orvelframe.h"

#include "core/logging.h"

namespace Orvel {

// Only the five listed codes map to themselves; every other value, 0 included, gives Other.
Reply ReplyOf(int code) {
    switch (code) {
    case int(Reply::Status):
    case int(Reply::Settings):
    case int(Reply::BufferCleared):
    case int(Reply::Record):
    case int(Reply::NoRecord):
        return static_cast<Reply>(code);
    default:
        return Reply::Other;
    }
}

QString CodeText(quint8 code) {
    return QString::number(code, 16);
}

// Example: code 0x81 with an empty payload gives 60 00 00 81 E1, where E1 is 0x60 XOR 0x81.
QByteArray BuildFrame(quint8 code, const QByteArray& payload) {
    QByteArray frame;
    frame.reserve(payload.size() + 5);
    const int n = static_cast<int>(payload.size());
    frame.append(StartByte);
    frame.append(static_cast<char>((n >> 8) & 0xFF));
    frame.append(static_cast<char>(n & 0xFF));
    frame.append(static_cast<char>(code));
    frame.append(payload);
    frame.append(static_cast<char>(Calc_Orvel_Checksum(frame)));
    return frame;
}

QByteArray SetClockDigits(const QDateTime& dt) {
    const QDate d = dt.date();
    const QTime t = dt.time();
    // The year is taken modulo 100 and every field is padded to two digits, so 9:05:07 ends the
    // text with 090507.
    return QStringLiteral("%1%2%3%4%5%6")
        .arg(d.day(), 2, 10, QLatin1Char('0'))
        .arg(d.month(), 2, 10, QLatin1Char('0'))
        .arg(d.year() % 100, 2, 10, QLatin1Char('0'))
        .arg(t.hour(), 2, 10, QLatin1Char('0'))
        .arg(t.minute(), 2, 10, QLatin1Char('0'))
        .arg(t.second(), 2, 10, QLatin1Char('0'))
        .toLatin1();
}

quint8 LanParmCode(int type) {
    // The array is indexed by the type value; the range check keeps the index inside its nine
    // entries.
    static constexpr quint8 codes[] = {0x93, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0x9B, 0xA0};
    if (type < 0 || type > 8)
        return 0;
    return codes[type];
}

} // namespace Orvel

quint8 Calc_Orvel_Checksum(const QByteArray& text) {
    quint8 sum = 0;
    for (char c : text)
        sum ^= static_cast<quint8>(c);
    return sum;
}

void OrvelUnpacker::Reset_Orvel_Frame() {
    OrvelFrameState = {};
    m_idlePasses = 0;
}

// Both totals count over the unpacker's life, not in a row. In Unknown, the sequence match,
// mismatch, match settles on Xor at the third reply.
void OrvelUnpacker::learnChecksum(bool xorMatches) {
    if (xorMatches) {
        ++m_xorMatches;
        ++m_xorMatchesInARow;
        m_brokenByXorInARow = 0;
    } else {
        ++m_xorMismatches;
        m_xorMatchesInARow = 0;
    }
    switch (m_rule) {
    case ChecksumRule::Unknown:
        if (m_xorMatches >= XorTrustedAfter)
            m_rule = ChecksumRule::Xor;
        else if (m_xorMismatches >= XorTrustedAfter)
            m_rule = ChecksumRule::NotComputed;
        break;
    case ChecksumRule::NotComputed:
        // A run no device without the XOR could produce by chance.
        if (m_xorMatchesInARow >= XorRelearnedAfter)
            m_rule = ChecksumRule::Xor;
        break;
    case ChecksumRule::Xor:
        break;
    }
}

void OrvelUnpacker::takeByte(char byte, const Sink& sink) {
    feed(QByteArray(1, byte), sink);
}

// A re-hunted suffix starts after the first byte of its frame, so it is shorter than the bytes it
// came from and the loop ends.
void OrvelUnpacker::feed(QByteArray bytes, const Sink& sink) {
    while (!bytes.isEmpty()) {
        const char byte = bytes.front();
        bytes.remove(0, 1);
        const QByteArray again = step(byte, sink);
        if (!again.isEmpty())
            bytes.prepend(again);
    }
}

// Only passes spent inside a frame count; the twentieth in a row abandons the frame.
void OrvelUnpacker::idlePass(const Sink& sink) {
    if (!OrvelFrameState.InFrame) {
        m_idlePasses = 0;
        return;
    }
    if (++m_idlePasses < IdlePassesCutShort)
        return;
    feed(falseStart(QStringLiteral("frame cut short")), sink);
}

// Example: for FrameText 60 00 05 81 60 00 00 82 E2, the next start is at index 4. The first four
// bytes go to the broken sink, and the last five come back to be read as a whole frame.
QByteArray OrvelUnpacker::falseStart(const QString& reason) {
    const QByteArray bytes = OrvelFrameState.FrameText;
    const qsizetype next = bytes.indexOf(Orvel::StartByte, 1);
    const QByteArray broken = next < 0 ? bytes : bytes.left(next);
    Reset_Orvel_Frame();
    if (m_broken)
        m_broken(broken, reason);
    return next < 0 ? QByteArray() : bytes.mid(next);
}

// A candidate needs five bytes to be read. A length above MaxPayload, or one running past the end,
// moves the search to the next start byte.
qsizetype FindInnerOrvelFrame(const QByteArray& bytes) {
    for (qsizetype at = bytes.indexOf(Orvel::StartByte, 1); at >= 0;
         at = bytes.indexOf(Orvel::StartByte, at + 1)) {
        if (bytes.size() - at < 5)
            return -1;
        const int n = static_cast<quint8>(bytes.at(at + 1)) * 256 + static_cast<quint8>(bytes.at(at + 2));
        if (n > Orvel::MaxPayload || at + n + 5 > bytes.size())
            continue;
        const QByteArray inner = bytes.mid(at, n + 5);
        if (Calc_Orvel_Checksum(inner.left(n + 4)) == static_cast<quint8>(inner.at(n + 4)))
            return at;
    }
    return -1;
}

// The search starts at index 4 so the outer header is skipped. A candidate that fits wholly inside
// the bytes is skipped, because it is complete and not unfinished.
qsizetype FindUnfinishedOrvelFrame(const QByteArray& bytes) {
    for (qsizetype at = bytes.indexOf(Orvel::StartByte, 4); at >= 0;
         at = bytes.indexOf(Orvel::StartByte, at + 1)) {
        const qsizetype left = bytes.size() - at;
        if (left < 3)
            return -1;
        const int n = static_cast<quint8>(bytes.at(at + 1)) * 256 + static_cast<quint8>(bytes.at(at + 2));
        if (n > Orvel::MaxPayload || at + n + 5 <= bytes.size())
            continue;
        // Every code of this protocol has the high bit set.
        if (left >= 4 && static_cast<quint8>(bytes.at(at + 3)) < 0x80)
            continue;
        return at;
    }
    return -1;
}

QByteArray OrvelUnpacker::step(char byte, const Sink& sink) {
    auto& st = OrvelFrameState;
    if (!st.InFrame) {
        if (byte == Orvel::StartByte) {
            st.InFrame = true;
            st.FrameText = QByteArray(1, byte);
        }
        return {};
    }
    st.FrameText.append(byte);
    const qsizetype size = st.FrameText.size();
    // With length n, payload bytes arrive at sizes 5 to n+4 and the checksum arrives at size n+5.
    // For n=0 the fifth byte is the checksum.
    if (size == 4) {
        st.PayloadLength =
            static_cast<quint8>(st.FrameText.at(1)) * 256 + static_cast<quint8>(st.FrameText.at(2));
        st.CodeText = Orvel::CodeText(static_cast<quint8>(st.FrameText.at(3)));
        if (st.PayloadLength > Orvel::MaxPayload)
            return falseStart(QStringLiteral("header announces %1 payload bytes").arg(st.PayloadLength));
    } else if (size >= 5 && size <= st.PayloadLength + 4) {
        st.PayloadText.append(byte);
    }
    if (size < 5 || size != st.PayloadLength + 5)
        return {};

    // Complete.
    st.ChecksumByte = static_cast<quint8>(byte);
    const bool xorMatches = Calc_Orvel_Checksum(st.FrameText.left(size - 1)) == st.ChecksumByte;
    // A mismatch is still accepted when the rule is not Xor and the bytes hold no other frame.
    if (!xorMatches) {
        const bool trusted = m_rule == ChecksumRule::Xor;
        const bool holdsAnother =
            FindInnerOrvelFrame(st.FrameText) >= 0 || FindUnfinishedOrvelFrame(st.FrameText) >= 0;
        if (trusted || holdsAnother) {
            // A device that stopped computing the XOR would otherwise lose
            // every reply: after a few mismatches in a row it is taken as one
            // that never computes it.
            if (trusted && ++m_brokenByXorInARow >= BrokenInARowUntrusts) {
                m_rule = ChecksumRule::NotComputed;
                m_xorMatchesInARow = 0;
            }
            return falseStart(trusted ? QStringLiteral("checksum does not match")
                                      : QStringLiteral("holds the start of another frame"));
        }
    }
    // Only accepted frames are learned from, so a rejected mismatch never moves the rule towards
    // NotComputed.
    learnChecksum(xorMatches);
    QByteArray payload = st.PayloadText;
    payload.replace('\0', ' ');
    const QString code = st.CodeText;
    Reset_Orvel_Frame();
    sink(code, payload);
    return {};
}

bool OrvelTxCue::push(const QByteArray& command) {
    if (isFull())
        return false;
    m_slots[static_cast<size_t>(WritePos)] = command.left(SlotBytes);
    // Positions wrap from 128 to 0. Example: WritePos 2 and ReadPos 127 give a count of 2 + 129 -
    // 127 = 4.
    WritePos = WritePos >= TopPosition ? 0 : WritePos + 1;
    return true;
}

void OrvelTxCue::clear() {
    for (QByteArray& s : m_slots)
        s.clear();
    WritePos = 0;
    ReadPos = 0;
}
