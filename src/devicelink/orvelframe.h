#pragma once

#include "core/bytering.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <array>
#include <functional>
#include <utility>

// ORVEL frames: 0x60, 16-bit big-endian payload length, code byte, payload,
// XOR checksum of every byte before it. The same layout both ways.
namespace Orvel {

constexpr char StartByte = 0x60;
// A received header that announces more than this abandons its frame.
constexpr int MaxPayload = 1024;

// Command codes.
constexpr quint8 StatusRequest = 0x81;
constexpr quint8 SettingsRequest = 0x82;
constexpr quint8 ClearBuffer = 0x83;
constexpr quint8 NextRecord = 0x85;
constexpr quint8 SetClock = 0x88;

// What a reply frame is, by its code byte (a reply bears the code of the
// command it answers; 0x87 says no record is left).
enum class Reply : quint8 {
    Status = 0x81,
    Settings = 0x82,
    BufferCleared = 0x83,
    Record = 0x85,
    NoRecord = 0x87,
    Other = 0x00, // any other code: answers its command, nothing more
};
Reply ReplyOf(int code);

// Code text of a code byte: lowercase hexadecimal without leading zeros
// (0x81 -> "81", 0x0A -> "a").
QString CodeText(quint8 code);

// A complete frame with the given code and payload (length taken modulo 65536).
QByteArray BuildFrame(quint8 code, const QByteArray& payload = {});

// The twelve set-clock digits DDMMYYhhmmss of a date-time.
QByteArray SetClockDigits(const QDateTime& dt);

// LAN parameter type (0 to 8) to its command code; 0 for an unknown type.
quint8 LanParmCode(int type);

} // namespace Orvel

// XOR of every byte of the text; 0 for an empty text.
quint8 Calc_Orvel_Checksum(const QByteArray& text);

// The transmit buffer, and the receive ring of whichever port is open: a
// whole burst of a fast TCP link fits in it.
using TxRing = ByteRing<4096>;
using ReceiveRing = ByteRing<32000>;

// Frame assembly state, shared by the serial and the TCP unpacker.
struct OrvelFrameState {
    bool InFrame = false;
    QByteArray FrameText;
    QString CodeText;
    QByteArray PayloadText;
    qint32 PayloadLength = 0;
    quint8 ChecksumByte = 0;
};

// Cuts a byte stream into frames. One pass takes every byte waiting in a ring
// and hands every accepted frame, NUL bytes of its payload turned into
// spaces, to the sink.
//
// Nothing that may hold a record is merged into another frame. Bytes that
// began like a frame but cannot be a whole reply (a header announcing too
// long a payload, a frame cut short that then lies idle, a frame whose XOR
// fails on a device whose replies have so far always matched, or one that
// holds the start of a complete valid frame, or the header of a frame that
// runs past its end) go to the broken-frame sink, and
// the hunt for the next start byte resumes at the byte after the false start,
// so a frame that began inside them is still found. A device whose replies
// do not carry the XOR keeps having every complete frame accepted.
class OrvelUnpacker {
public:
    using Sink = std::function<void(const QString& codeText, const QByteArray& payload)>;
    using BrokenSink = std::function<void(const QByteArray& bytes, const QString& reason)>;

    // What the replies so far say about the device's checksums.
    enum class ChecksumRule {
        Unknown,     // too few replies yet
        Xor,         // every reply so far carried the XOR of its bytes
        NotComputed, // the device puts something else there: any byte accepted
    };
    // Replies with a matching XOR (or without) that settle the rule.
    static constexpr int XorTrustedAfter = 2;
    // Matching replies in a row that show a device does compute the XOR.
    static constexpr int XorRelearnedAfter = 8;
    // Mismatches in a row after which a device is taken to have stopped
    // computing the XOR.
    static constexpr int BrokenInARowUntrusts = 3;
    // Unpack passes without a byte after which a frame begun counts as cut short.
    static constexpr int IdlePassesCutShort = 20;

    void Reset_Orvel_Frame();
    void setBrokenSink(BrokenSink sink) { m_broken = std::move(sink); }

    template <class Ring> void unpackPass(Ring& ring, const Sink& sink) {
        const bool idle = ring.isEmpty();
        while (!ring.isEmpty())
            takeByte(ring.take(), sink);
        if (idle)
            idlePass(sink);
        else
            m_idlePasses = 0;
    }

    // Handles one byte (and any bytes a false start gives back).
    void takeByte(char byte, const Sink& sink);
    // A pass in which no byte arrived.
    void idlePass(const Sink& sink);

    ChecksumRule checksumRule() const { return m_rule; }

    ::OrvelFrameState OrvelFrameState;

private:
    // One byte; returns the bytes to hunt through again after a false start.
    QByteArray step(char byte, const Sink& sink);
    QByteArray falseStart(const QString& reason);
    void feed(QByteArray bytes, const Sink& sink);
    void learnChecksum(bool xorMatches);

    BrokenSink m_broken;
    ChecksumRule m_rule = ChecksumRule::Unknown;
    int m_xorMatches = 0;
    int m_xorMismatches = 0;
    int m_xorMatchesInARow = 0;
    int m_brokenByXorInARow = 0;
    int m_idlePasses = 0;
};

// Where in the bytes (from index 1 on) a complete frame with a matching XOR
// starts; -1 when none does.
qsizetype FindInnerOrvelFrame(const QByteArray& bytes);
// Where in the payload and checksum of a complete frame (from index 4 on) the
// header of another frame starts that runs past the end of the bytes: the
// next frame, begun before this one was whole, so this one was cut short.
// -1 when there is none.
qsizetype FindUnfinishedOrvelFrame(const QByteArray& bytes);

// The command queue: 129 slots of at most 50 bytes, positions 0 to 128.
// Equal positions mean empty; a queue holding 128 commands is full and
// refuses more (a command is never overwritten).
class OrvelTxCue {
public:
    static constexpr int TopPosition = 128;
    static constexpr int SlotBytes = 50;
    static constexpr int Capacity = TopPosition; // commands it can hold at once

    bool isEmpty() const { return WritePos == ReadPos; }
    int count() const {
        return WritePos >= ReadPos ? WritePos - ReadPos : WritePos + TopPosition + 1 - ReadPos;
    }
    bool isFull() const { return count() >= Capacity; }

    // Stores the command, cut to its first 50 bytes; false when full.
    bool push(const QByteArray& command);
    // The command at the read position.
    const QByteArray& head() const { return m_slots[static_cast<size_t>(ReadPos)]; }
    void advance() { ReadPos = ReadPos >= TopPosition ? 0 : ReadPos + 1; }
    // Empties every slot and sets both positions to 0.
    void clear();
    const QByteArray& slot(int index) const { return m_slots[static_cast<size_t>(index)]; }

    qint32 WritePos = 0;
    qint32 ReadPos = 0;

private:
    std::array<QByteArray, TopPosition + 1> m_slots;
};
