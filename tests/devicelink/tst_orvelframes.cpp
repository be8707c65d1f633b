// Frames, rings, the unpacker and the command queue, byte for byte.
#include "devicelink/devicelink.h"
#include "devicelink/orvelframe.h"

#include <QTest>

namespace {

// Decodes hex text after stripping its spaces, so "60 00 00 82 E2" becomes five bytes; the
// expected frames below are written this way to show start byte, two length bytes, code, payload
// and checksum.
QByteArray hex(const char* text) {
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// One frame as the unpacker hands it to its sink: the code as lowercase hex text, e.g. "a" for
// 0x0A, and the payload; equality compares both fields.
struct Dispatched {
    QString code;
    QByteArray payload;
    bool operator==(const Dispatched& o) const { return code == o.code && payload == o.payload; }
};

// Feeds chunks into a ring, running one unpack pass after each chunk.
template <class Ring>
QList<Dispatched> unpackChunks(OrvelUnpacker& unpacker, Ring& ring, const QList<QByteArray>& chunks) {
    QList<Dispatched> out;
    // The sink appends in delivery order, so the returned list keeps the order in which frames
    // completed across all chunks.
    const auto sink = [&out](const QString& code, const QByteArray& payload) { out.append({code, payload}); };
    for (const QByteArray& chunk : chunks) {
        // put returns how many bytes the ring accepted; a short count aborts the run, so no
        // expectation below ever rests on bytes the ring refused.
        if (ring.put(chunk.constData(), static_cast<int>(chunk.size())) != chunk.size())
            qFatal("ring overrun in test");
        // One pass per chunk stands in for one receive tick, so splitting a frame over chunks
        // checks that the unpacker keeps a partial frame between passes.
        unpacker.unpackPass(ring, sink);
    }
    return out;
}

} // namespace

// Registers QList<QByteArray> so QTest can use it as a column type in the _data functions.
Q_DECLARE_METATYPE(QList<QByteArray>)

class TstOrvelFrames : public QObject {
    Q_OBJECT
private slots:
    void commandsAreByteExact_data();
    void commandsAreByteExact();
    void checksumOfEmptyTextIsZero();
    void codeTextIsLowercaseHexWithoutLeadingZeros();
    void lanParmWithUnknownTypeGivesEmptyFrame();

    void unpackerYieldsFrames_data();
    void unpackerYieldsFrames();
    void falseStartsAreRecoveredWithoutLosingAFrame_data();
    void falseStartsAreRecoveredWithoutLosingAFrame();
    void frameLeftIdleIsCutShortAndTheRestHuntedAgain();
    void lengthOf1024IsAcceptedAfter1029Bytes();
    void everyByteValueOfAPayloadSurvivesExceptNul();

    void receiveRingWrapsAt32000WithoutLosingOrRepeating();
    void fullRingRefusesBytesInsteadOfOverwriting();

    void queueCutsCommandsTo50Bytes();
    void queueWrapsFrom128To0();
    void fullQueueRefusesAndKeepsQueuedCommands();
};

// Each row pairs a builder's output with its exact wire bytes; the checksum is the XOR of every
// byte before it, e.g. 60 ^ 00 ^ 00 ^ 82 = E2.
void TstOrvelFrames::commandsAreByteExact_data() {
    QTest::addColumn<QByteArray>("built");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("settings request 82")
        << OrvelSession::Build_Orvel_Settings_Request() << hex("60 00 00 82 E2");
    QTest::newRow("status request 81") << OrvelSession::Build_Orvel_Status_Request() << hex("60 00 00 81 E1");
    QTest::newRow("clear buffer 83") << OrvelSession::Build_Orvel_Clear_Buffer() << hex("60 00 00 83 E3");
    QTest::newRow("next record 85") << OrvelSession::Build_Orvel_Next_Record() << hex("60 00 00 85 E5");
    // The clock payload is twelve ASCII digits, day, month, two-digit year, hour, minute, second,
    // so 12 Dec 2015 14:03:09 gives "121215140309" and the length field 00 0C counts those twelve
    // bytes.
    QTest::newRow("set clock 12 Dec 2015 14:03:09")
        << Orvel::BuildFrame(Orvel::SetClock,
                             Orvel::SetClockDigits(QDateTime(QDate(2015, 12, 12), QTime(14, 3, 9))))
        << hex("60 00 0C 88 31 32 31 32 31 35 31 34 30 33 30 39 EF");
    // This row checks SetClockDigits alone, not a frame: each field is zero-padded to two digits,
    // so 2 Jan 2009 03:04:05 gives "020109030405".
    QTest::newRow("set clock pads single digits")
        << Orvel::SetClockDigits(QDateTime(QDate(2009, 1, 2), QTime(3, 4, 5))) << QByteArray("020109030405");
    QTest::newRow("LAN type 1 PABX IP 192.168.1.101")
        << OrvelSession::Build_Orvel_LAN_Parm(1, QStringLiteral("192.168.1.101"))
        << hex("60 00 0D 95 31 39 32 2E 31 36 38 2E 31 2E 31 30 31 D2");
    QTest::newRow("LAN type 6 DHCP 1")
        << OrvelSession::Build_Orvel_LAN_Parm(6, QStringLiteral("1")) << hex("60 00 01 9A 31 CA");
    // An empty value still yields a full five-byte frame with length 00 00, unlike an unknown
    // type, which yields nothing.
    QTest::newRow("LAN type 8 empty password")
        << OrvelSession::Build_Orvel_LAN_Parm(8, QString()) << hex("60 00 00 A0 C0");
    QTest::newRow("LAN type 4 empty local port")
        << OrvelSession::Build_Orvel_LAN_Parm(4, QString()) << hex("60 00 00 98 F8");
    QTest::newRow("LAN type 0 connection type")
        << OrvelSession::Build_Orvel_LAN_Parm(0, QStringLiteral("1")) << hex("60 00 01 93 31 C3");
}

void TstOrvelFrames::commandsAreByteExact() {
    QFETCH(QByteArray, built);
    QFETCH(QByteArray, expected);
    // Comparing spaced hex text makes a mismatch print byte by byte instead of as raw binary.
    QCOMPARE(built.toHex(' '), expected.toHex(' '));
}

void TstOrvelFrames::checksumOfEmptyTextIsZero() {
    // XOR over no bytes leaves the starting value zero; the second check is the checksum byte of
    // the settings request.
    QCOMPARE(Calc_Orvel_Checksum(QByteArray()), quint8(0));
    QCOMPARE(Calc_Orvel_Checksum(hex("60 00 00 82")), quint8(0xE2));
}

void TstOrvelFrames::codeTextIsLowercaseHexWithoutLeadingZeros() {
    // CodeText is the form the sink receives codes in: no leading zero, so 0x0A is "a", never
    // "0a", and zero is still a single "0".
    QCOMPARE(Orvel::CodeText(0x81), QStringLiteral("81"));
    QCOMPARE(Orvel::CodeText(0x0A), QStringLiteral("a"));
    QCOMPARE(Orvel::CodeText(0xA0), QStringLiteral("a0"));
    QCOMPARE(Orvel::CodeText(0x00), QStringLiteral("0"));
}

void TstOrvelFrames::lanParmWithUnknownTypeGivesEmptyFrame() {
    // Types 9 and -1 give an empty array rather than a frame.
    QVERIFY(OrvelSession::Build_Orvel_LAN_Parm(9, QStringLiteral("x")).isEmpty());
    QVERIFY(OrvelSession::Build_Orvel_LAN_Parm(-1, QStringLiteral("x")).isEmpty());
}

// Each row is a list of chunks fed one per pass, with the codes and payloads expected in order.
void TstOrvelFrames::unpackerYieldsFrames_data() {
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QStringList>("codes");
    QTest::addColumn<QList<QByteArray>>("payloads");

    QTest::newRow("82 in one burst") << QList<QByteArray>{hex("60 00 00 82 E2")} << QStringList{"82"}
                                     << QList<QByteArray>{QByteArray()};
    // A 19-byte frame, five bytes of framing around the 14-byte payload; the three-chunk row
    // splits it after the first length byte and again three bytes into the payload.
    const QByteArray rec = Orvel::BuildFrame(0x85, "CALL 0012 0045");
    QTest::newRow("split over three ticks") << QList<QByteArray>{rec.left(2), rec.mid(2, 5), rec.mid(7)}
                                            << QStringList{"85"} << QList<QByteArray>{"CALL 0012 0045"};
    // Nineteen one-byte chunks, so every header and payload step must wait for the next pass.
    QList<QByteArray> byteByByte;
    for (char c : rec)
        byteByByte << QByteArray(1, c);
    QTest::newRow("one byte per tick")
        << byteByByte << QStringList{"85"} << QList<QByteArray>{"CALL 0012 0045"};
    // Bytes other than 0x60 between frames are skipped while hunting for a start byte and are
    // never delivered.
    QTest::newRow("noise before and between frames")
        << QList<QByteArray>{QByteArray("\x01\x02garbage\xFF", 11) + hex("60 00 00 81 E1") + "zz" +
                             hex("60 00 00 83 E3")}
        << QStringList{"81", "83"} << QList<QByteArray>{QByteArray(), QByteArray()};
    // '`' is 0x60; once the length is read, payload bytes are taken by count, so start bytes
    // inside them never restart the hunt.
    QTest::newRow("0x60 inside a payload is payload")
        << QList<QByteArray>{Orvel::BuildFrame(0x85, "a`b``c") + hex("60 00 00 82 E2")}
        << QStringList{"85", "82"} << QList<QByteArray>{"a`b``c", QByteArray()};
    // 60 ^ 00 ^ 01 ^ 85 ^ 84 = 60: this frame's checksum byte is the start byte.
    QTest::newRow("checksum 0x60 followed by a frame")
        << QList<QByteArray>{hex("60 00 01 85 84 60 60 00 00 82 E2")} << QStringList{"85", "82"}
        << QList<QByteArray>{hex("84"), QByteArray()};
    // NUL payload bytes are delivered as spaces; every other byte value passes unchanged, as
    // everyByteValueOfAPayloadSurvivesExceptNul checks.
    QTest::newRow("NUL bytes become spaces")
        << QList<QByteArray>{Orvel::BuildFrame(0x85, QByteArray("A\0B\0\0", 5))} << QStringList{"85"}
        << QList<QByteArray>{"A B  "};
    // With length zero the fifth byte ends the frame whatever its value, so the 00 checksum of the
    // first frame is accepted; code 0x0A then arrives as "a".
    QTest::newRow("zero-length frame complete at fifth byte, any checksum accepted")
        << QList<QByteArray>{hex("60 00 00 84 00"), hex("60 00 00 0A 6A")} << QStringList{"84", "a"}
        << QList<QByteArray>{QByteArray(), QByteArray()};
    // On a fresh unpacker that has seen no earlier frame, a wrong checksum byte (00 here) does not
    // stop the frame from being delivered.
    QTest::newRow("frame with wrong checksum still accepted")
        << QList<QByteArray>{hex("60 00 02 81 41 42 00")} << QStringList{"81"} << QList<QByteArray>{"AB"};
}

void TstOrvelFrames::unpackerYieldsFrames() {
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QStringList, codes);
    QFETCH(QList<QByteArray>, payloads);
    OrvelUnpacker unpacker;
    ReceiveRing ring;
    const QList<Dispatched> out = unpackChunks(unpacker, ring, chunks);
    QCOMPARE(out.size(), codes.size());
    for (int i = 0; i < out.size(); ++i) {
        QCOMPARE(out[i].code, codes[i]);
        QCOMPARE(out[i].payload.toHex(' '), payloads[i].toHex(' '));
    }
    // After the last pass no frame may be left half-read and every byte put into the ring must
    // have been taken.
    QVERIFY(!unpacker.OrvelFrameState.InFrame);
    QVERIFY(ring.isEmpty());
}

// The broken column lists the byte runs the unpacker must hand to its broken sink, in order, while
// every genuine frame around them is still delivered.
void TstOrvelFrames::falseStartsAreRecoveredWithoutLosingAFrame_data() {
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QStringList>("codes");
    QTest::addColumn<QList<QByteArray>>("payloads");
    QTest::addColumn<QList<QByteArray>>("broken");

    // Two good replies first: the device computes the XOR.
    const QByteArray good = hex("60 00 00 81 E1") + hex("60 00 00 82 E2");
    const QByteArray rec1 = Orvel::BuildFrame(0x85, "CALL 0001 0412");
    const QByteArray rec2 = Orvel::BuildFrame(0x85, "CALL 0002 0413");
    // Length 0x0401 is 1025, over the 1024 limit, so only the four header bytes are dropped; "xyz"
    // is then skipped as noise and rec1 is found.
    QTest::newRow("header of more than 1024 bytes, frame right after")
        << QList<QByteArray>{good + hex("60 04 01 85") + "xyz" + rec1} << QStringList{"81", "82", "85"}
        << QList<QByteArray>{{}, {}, "CALL 0001 0412"} << QList<QByteArray>{hex("60 04 01 85")};
    // The stray 0x60 followed by rec1's 60 00 reads as a length of 0x6000 = 24576, over the limit,
    // so only the single stray byte is dropped and the hunt restarts at rec1's own start.
    QTest::newRow("stray 0x60 just before a record")
        << QList<QByteArray>{good + "\x01\x02" + QByteArray(1, '\x60') + rec1}
        << QStringList{"81", "82", "85"} << QList<QByteArray>{{}, {}, "CALL 0001 0412"}
        << QList<QByteArray>{QByteArray(1, '\x60')};
    // Here the stray byte ends the first chunk and rec1's 60 00 arrive a pass later, so the
    // undecided byte must be held over the pass before it is rejected.
    QTest::newRow("stray 0x60 before a record split over ticks")
        << QList<QByteArray>{good + QByteArray(1, '\x60'), rec1.left(2), rec1.mid(2)}
        << QStringList{"81", "82", "85"} << QList<QByteArray>{{}, {}, "CALL 0001 0412"}
        << QList<QByteArray>{QByteArray(1, '\x60')};
    // rec1.left(9) announces 14 payload bytes, so its frame runs ten bytes into rec2; after two
    // good replies that frame is rejected and only the nine bytes up to rec2's start are dropped,
    // leaving rec2 whole.
    QTest::newRow("cut-short record swallowing the next one")
        << QList<QByteArray>{good + rec1.left(9) + rec2} << QStringList{"81", "82", "85"}
        << QList<QByteArray>{{}, {}, "CALL 0002 0413"} << QList<QByteArray>{rec1.left(9)};
    // Changing "0001" to "0X01" keeps the length right but breaks the XOR, so the whole record is
    // dropped and rec2 still arrives.
    QTest::newRow("corrupted byte in a record of an XOR device")
        << QList<QByteArray>{good + QByteArray(rec1).replace("0001", "0X01") + rec2}
        << QStringList{"81", "82", "85"} << QList<QByteArray>{{}, {}, "CALL 0002 0413"}
        << QList<QByteArray>{QByteArray(rec1).replace("0001", "0X01")};
    // Checksum bytes of 00 on every frame mark a device that sends no XOR; the wrong checksum of
    // the third frame is then no reason to drop it.
    QTest::newRow("device without XOR keeps every frame")
        << QList<QByteArray>{hex("60 00 00 81 00") + hex("60 00 00 82 00") + hex("60 00 02 85 41 42 00")}
        << QStringList{"81", "82", "85"} << QList<QByteArray>{{}, {}, "AB"} << QList<QByteArray>{};
    QTest::newRow("cut-short first record on an unknown device")
        << QList<QByteArray>{rec1.left(9) + rec2} << QStringList{"85"} << QList<QByteArray>{"CALL 0002 0413"}
        << QList<QByteArray>{rec1.left(9)};
    // The same cut-short record with rec2 split eight bytes in, so the decision falls on a later
    // pass than the one that began the frame.
    QTest::newRow("cut-short first record split over ticks")
        << QList<QByteArray>{rec1.left(9), rec2.left(8), rec2.mid(8)} << QStringList{"85"}
        << QList<QByteArray>{"CALL 0002 0413"} << QList<QByteArray>{rec1.left(9)};
    // The same on a device that puts 00 where the XOR would be.
    const auto noXor = [](QByteArray frame) {
        // Puts 00 in the checksum position, the last byte of the frame.
        frame[frame.size() - 1] = '\0';
        return frame;
    };
    QTest::newRow("cut-short record on a device without XOR")
        << QList<QByteArray>{hex("60 00 00 81 00") + hex("60 00 00 82 00") + noXor(rec1).left(9) +
                             noXor(rec2)}
        << QStringList{"81", "82", "85"} << QList<QByteArray>{{}, {}, "CALL 0002 0413"}
        << QList<QByteArray>{noXor(rec1).left(9)};
    // Backticks inside a record from a no-XOR device are payload, so the frame is kept and nothing
    // is dropped.
    QTest::newRow("backtick in a record of a device without XOR")
        << QList<QByteArray>{hex("60 00 00 81 00") + hex("60 00 00 82 00") +
                             noXor(Orvel::BuildFrame(0x85, "CALL `0003` 0414"))}
        << QStringList{"81", "82", "85"} << QList<QByteArray>{{}, {}, "CALL `0003` 0414"}
        << QList<QByteArray>{};
    // The outer header announces 7 bytes, so its 12-byte frame ends at the trailing 00 and
    // encloses the valid frame 60 00 00 82 E2; the inner frame wins, the header and "AB" are
    // dropped, and the trailing 00 is skipped as noise.
    QTest::newRow("frame holding a whole valid frame on an unknown device")
        << QList<QByteArray>{hex("60 00 07 85") + "AB" + hex("60 00 00 82 E2") + hex("00")}
        << QStringList{"82"} << QList<QByteArray>{{}} << QList<QByteArray>{hex("60 00 07 85") + "AB"};
}

void TstOrvelFrames::falseStartsAreRecoveredWithoutLosingAFrame() {
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QStringList, codes);
    QFETCH(QList<QByteArray>, payloads);
    QFETCH(QList<QByteArray>, broken);
    OrvelUnpacker unpacker;
    QList<QByteArray> dropped;
    // Collects each dropped byte run in order; the text argument is not used here.
    unpacker.setBrokenSink([&dropped](const QByteArray& bytes, const QString&) { dropped << bytes; });
    ReceiveRing ring;
    const QList<Dispatched> out = unpackChunks(unpacker, ring, chunks);
    QStringList gotCodes;
    for (const Dispatched& d : out)
        gotCodes << d.code;
    QCOMPARE(gotCodes, codes);
    for (int i = 0; i < out.size(); ++i)
        QCOMPARE(out[i].payload.toHex(' '), payloads[i].toHex(' '));
    QCOMPARE(dropped, broken);
    QVERIFY(!unpacker.OrvelFrameState.InFrame);
}

void TstOrvelFrames::frameLeftIdleIsCutShortAndTheRestHuntedAgain() {
    OrvelUnpacker unpacker;
    QList<QByteArray> dropped;
    unpacker.setBrokenSink([&dropped](const QByteArray& bytes, const QString&) { dropped << bytes; });
    ReceiveRing ring;
    // A record cut short whose bytes hold the start of a later frame.
    const QByteArray cut = hex("60 00 20 85") + "A" + hex("60 00 00");
    QList<Dispatched> out = unpackChunks(unpacker, ring, {cut});
    QVERIFY(out.isEmpty());
    // After the pass that received the bytes and IdlePassesCutShort - 1 empty ones, the frame is
    // still waiting and nothing has been dropped.
    for (int i = 0; i < OrvelUnpacker::IdlePassesCutShort - 1; ++i)
        out += unpackChunks(unpacker, ring, {QByteArray()});
    QVERIFY(dropped.isEmpty());
    QVERIFY(unpacker.OrvelFrameState.InFrame);
    // One more idle pass cuts the frame: the bytes before the next 0x60, 60 00 20 85 41, are
    // dropped and the hunt restarts at the 60 00 00 that lay inside them.
    out += unpackChunks(unpacker, ring, {QByteArray()});
    QCOMPARE(dropped.size(), 1);
    QCOMPARE(dropped.at(0), hex("60 00 20 85") + "A");
    // The hunt resumed inside the dropped bytes: a frame that began there completes.
    out += unpackChunks(unpacker, ring, {hex("83 E3")});
    QCOMPARE(out.size(), 1);
    QCOMPARE(out[0].code, QStringLiteral("83"));
}

// Length 1024 is accepted: header 60 04 00 85, 1024 payload bytes and a checksum make 1029; after
// 1028 bytes the unpacker still waits and the last byte completes the frame.
void TstOrvelFrames::lengthOf1024IsAcceptedAfter1029Bytes() {
    OrvelUnpacker unpacker;
    ReceiveRing ring;
    const QByteArray payload(1024, 'R');
    const QByteArray frame = Orvel::BuildFrame(0x85, payload);
    QCOMPARE(frame.size(), 1029);
    QCOMPARE(frame.toHex().left(8), QByteArray("60040085"));
    QList<Dispatched> out = unpackChunks(unpacker, ring, {frame.left(1028)});
    QVERIFY(out.isEmpty());
    QVERIFY(unpacker.OrvelFrameState.InFrame);
    out = unpackChunks(unpacker, ring, {frame.mid(1028)});
    QCOMPARE(out.size(), 1);
    QCOMPARE(out[0].payload, payload);
}

// All 256 byte values in one payload, including 0x60 at offset 96; only offset 0, the NUL, comes
// back changed, as a space.
void TstOrvelFrames::everyByteValueOfAPayloadSurvivesExceptNul() {
    QByteArray payload;
    for (int b = 0; b < 256; ++b)
        payload.append(static_cast<char>(b));
    OrvelUnpacker unpacker;
    ReceiveRing ring;
    const QList<Dispatched> out = unpackChunks(unpacker, ring, {Orvel::BuildFrame(0x85, payload)});
    QCOMPARE(out.size(), 1);
    QByteArray expected = payload;
    expected[0] = ' ';
    QCOMPARE(out[0].payload, expected);
}

// Each payload is "REC ", eight digits and 80 letters, 92 bytes in a 97-byte frame; the letter
// follows serial, so a repeated or lost frame shows in the final comparison.
template <class Ring> static void checkRingWrap(int chunkFrames) {
    OrvelUnpacker unpacker;
    Ring ring;
    QList<Dispatched> out;
    const auto sink = [&out](const QString& code, const QByteArray& payload) { out.append({code, payload}); };
    QList<QByteArray> sent;
    int serial = 0;
    bool wrapped = false;
    for (int round = 0; round < 4; ++round) {
        QByteArray burst;
        for (int i = 0; i < chunkFrames; ++i) {
            const int n = serial++;
            const QByteArray payload = QByteArray("REC ") + QByteArray::number(n).rightJustified(8, '0') +
                                       QByteArray(80, char('a' + serial % 26));
            sent << payload;
            burst += Orvel::BuildFrame(0x85, payload);
        }
        // A write position lower after a put than before means the put went past the end and
        // wrapped.
        const int before = ring.writePosition();
        QCOMPARE(ring.put(burst.constData(), static_cast<int>(burst.size())), static_cast<int>(burst.size()));
        if (ring.writePosition() < before)
            wrapped = true;
        unpacker.unpackPass(ring, sink);
        // Each pass must drain the ring, so every burst starts with the whole ring free.
        QVERIFY(ring.isEmpty());
    }
    QVERIFY(wrapped);
    QCOMPARE(out.size(), sent.size());
    for (int i = 0; i < sent.size(); ++i)
        QCOMPARE(out[i].payload, sent[i]);
}

void TstOrvelFrames::receiveRingWrapsAt32000WithoutLosingOrRepeating() {
    // 300 frames per burst is 29100 bytes, and four bursts pass 116400 bytes through the ring.
    checkRingWrap<ReceiveRing>(300);
}

void TstOrvelFrames::fullRingRefusesBytesInsteadOfOverwriting() {
    ByteRing<8> ring;
    const QByteArray bytes("0123456789");
    // Only 8 of the 10 bytes fit; "8" and "9" are refused rather than overwriting "0" and "1".
    QCOMPARE(ring.put(bytes.constData(), 10), 8);
    QCOMPARE(ring.freeSpace(), 0);
    QVERIFY(!ring.put('x'));
    // Taking the oldest byte frees exactly one slot, which the next put fills.
    QCOMPARE(ring.take(), '0');
    QVERIFY(ring.put('8'));
    QByteArray rest;
    while (!ring.isEmpty())
        rest.append(ring.take());
    QCOMPARE(rest, QByteArray("12345678"));
    QCOMPARE(ring.writePosition(), 0); // 8 is the top position, then 0
}

void TstOrvelFrames::queueCutsCommandsTo50Bytes() {
    OrvelTxCue cue;
    // push accepts an over-long command and keeps only its first 50 bytes.
    QVERIFY(cue.push(QByteArray(70, 'x')));
    QCOMPARE(cue.head().size(), 50);
}

void TstOrvelFrames::queueWrapsFrom128To0() {
    OrvelTxCue cue;
    // Each command is taken right after it is pushed, so the positions run round many times while
    // the queue never holds more than one.
    for (int i = 0; i < 300; ++i) {
        QVERIFY(cue.push(QByteArray::number(i)));
        QCOMPARE(cue.head(), QByteArray::number(i));
        cue.advance();
        QVERIFY(cue.isEmpty());
    }
    // Positions run 0 to 128, 129 in all, so 300 pushes leave WritePos at 300 % 129 = 42.
    QCOMPARE(cue.WritePos, 300 % 129);
    // clear resets both positions and empties every slot, checked over all 129.
    cue.clear();
    QCOMPARE(cue.WritePos, 0);
    QCOMPARE(cue.ReadPos, 0);
    for (int i = 0; i <= 128; ++i)
        QVERIFY(cue.slot(i).isEmpty());
}

void TstOrvelFrames::fullQueueRefusesAndKeepsQueuedCommands() {
    OrvelTxCue cue;
    // Capacity pushes fill the queue; the count check below shows Capacity is 128.
    for (int i = 0; i < OrvelTxCue::Capacity; ++i)
        QVERIFY(cue.push(QByteArray::number(i)));
    QVERIFY(cue.isFull());
    // A push into a full queue returns false and leaves the queued commands untouched.
    QVERIFY(!cue.push("one too many"));
    QCOMPARE(cue.count(), 128);
    // Commands come out in push order, 0 to 127.
    for (int i = 0; i < OrvelTxCue::Capacity; ++i) {
        QCOMPARE(cue.head(), QByteArray::number(i));
        cue.advance();
    }
    QVERIFY(cue.isEmpty());
}

QTEST_GUILESS_MAIN(TstOrvelFrames)
#include "tst_orvelframes.moc"
