// qxd-simulator: a stand-in for the QXD call-record buffer device. It answers
// the ORVEL commands over TCP (a server on 127.0.0.1) and/or over a serial
// device path (for example one end of a socat pseudo-terminal pair).

#include "qxddevice.h"

#include <QAbstractSocket>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QRandomGenerator>
#include <QSerialPort>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

namespace {

// Writes one line to stdout in the local 8-bit encoding and flushes it at once, so a process
// reading the pipe gets each READY, REBOOT or command line as soon as it is printed, not when the
// buffer fills.
void say(const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Settings for how reply bytes reach the stream, apart from the faults; main fills one from the
// options and each Session keeps its own copy.
struct OutputShape {
    int chunk = 0;         // bytes per write; 0 = a whole reply at once
    int chunkDelayMs = 10; // pause between chunks
    int noise = 0;         // noise bytes (never 0x60) before each reply
    int replyDelayMs = 0;  // pause before a reply starts
    // byteMicros divides by this value, so it is only used when it is above 0; main rejects a
    // --baud of 0 or below before any Session exists.
    int lineBaud = 0;      // paces the bytes both ways like a line of this rate (8N1); 0: no pacing
};

// What a real line and a real device do wrong, each every Nth reply frame
// (0: never) or at random.
struct Faults {
    int noise60 = 0;     // noise ending in a 0x60 just before the frame
    int cut = 0;         // a record frame cut short (the record is gone)
    int repeat = 0;      // the frame sent twice
    int unsolicited = 0; // a status frame nobody asked for before the frame
    int rebootEvery = 0; // reboot after every Nth record handed over
    // Chance in percent, 0 to 100, that a frame past the quiet ones gets a random fault; when it
    // is above 0, the every-Nth counts above are not consulted at all.
    int randomPercent = 0;
    // How long the reboot in main keeps the device off and the TCP server closed.
    int rebootPauseMs = 3000;
    int quietFrames = 3; // the first frames of a run are never spoiled
};

// The fault chosen for one reply frame. Reboot leaves the frame's bytes as they are and only makes
// the session reboot once its output is written.
enum class Fault { None, Noise60, Cut, Repeat, Unsolicited, Reboot };

// Decides the fault of each reply frame; one for the whole device, so the
// counts run across connections.
class FaultPlan {
public:
    // The seed comes from --seed, so the same seed with the same traffic gives the same faults.
    // Noise bytes and cut lengths are drawn from this generator too, so those draws shift the
    // later fault choices.
    FaultPlan(const Faults& faults, quint32 seed) : m_faults(faults), m_random(seed) {}

    // Counts every frame, and each record frame a second time, before the quiet check, so quiet
    // frames still move the counters. Example: quietFrames 3 and repeat 2 leave frames 1 to 3
    // alone, repeat frame 4, pass frame 5 and repeat frame 6.
    Fault next(bool isRecord) {
        ++m_frames;
        if (isRecord)
            ++m_records;
        if (m_frames <= m_faults.quietFrames)
            return Fault::None;
        // The draw is 0 to 99, and only draws below randomPercent take a fault. With 20, the draws
        // 0 to 19 spoil the frame and the other 80 values leave it whole.
        if (m_faults.randomPercent > 0) {
            if (static_cast<int>(m_random.bounded(100)) >= m_faults.randomPercent)
                return Fault::None;
            static constexpr Fault kinds[] = {Fault::Noise60, Fault::Cut, Fault::Repeat, Fault::Unsolicited,
                                              Fault::Reboot};
            const Fault f = kinds[m_random.bounded(5)];
            // Cut and Reboot need a record to act on. When one of them is picked for another frame
            // it becomes Noise60, so those frames get noise in 3 of the 5 picks.
            if ((f == Fault::Cut || f == Fault::Reboot) && !isRecord)
                return Fault::Noise60;
            return f;
        }
        // Counting from 1, true on each multiple of n; n of 0 or below means never. The checks
        // below run in a fixed order and return at the first hit, so a frame gets at most one
        // fault. With cut 2 and rebootEvery 2, every second record is cut and no reboot ever
        // happens.
        const auto every = [this](int n, qint64 count) { return n > 0 && count % n == 0; };
        if (isRecord && every(m_faults.cut, m_records))
            return Fault::Cut;
        if (isRecord && every(m_faults.rebootEvery, m_records))
            return Fault::Reboot;
        // Unlike cut and reboot, these three count all frames, records and others alike.
        if (every(m_faults.noise60, m_frames))
            return Fault::Noise60;
        if (every(m_faults.repeat, m_frames))
            return Fault::Repeat;
        if (every(m_faults.unsolicited, m_frames))
            return Fault::Unsolicited;
        return Fault::None;
    }
    // Exposes the seeded generator so that Session draws its noise bytes and cut lengths from the
    // same reproducible sequence.
    QRandomGenerator& random() { return m_random; }
    const Faults& faults() const { return m_faults; }

private:
    Faults m_faults;
    QRandomGenerator m_random;
    // Counts run from the moment main creates the plan, across every session and every reboot,
    // because one plan is shared by reference.
    qint64 m_frames = 0;
    qint64 m_records = 0;
};

// One conversation over one byte stream (a TCP client or the serial port).
class Session : public QObject {
public:
    using Notify = std::function<void(const QString& line)>;

    // Keeps references to the device and the plan and a guarded pointer to the stream; it owns
    // none of them. main makes the stream the parent, so the session is destroyed with its socket
    // or port. Input arrives through readyRead. The chunk timer interval is fixed from the shape,
    // and the 1 ms precise line timer is only set up when pacing is on.
    Session(QIODevice* io, QxdDevice& device, const OutputShape& shape, FaultPlan& plan, Notify say,
            std::function<void()> reboot, std::function<void(const QByteArray&)> cutNote, QObject* parent)
        : QObject(parent), m_io(io), m_device(device), m_shape(shape), m_plan(plan), m_say(std::move(say)),
          m_reboot(std::move(reboot)), m_cutNote(std::move(cutNote)) {
        connect(io, &QIODevice::readyRead, this, &Session::onReadyRead);
        m_chunkTimer.setInterval(shape.chunkDelayMs);
        connect(&m_chunkTimer, &QTimer::timeout, this, &Session::writeChunk);
        if (shape.lineBaud > 0) {
            m_lineTimer.setTimerType(Qt::PreciseTimer);
            m_lineTimer.setInterval(1);
            connect(&m_lineTimer, &QTimer::timeout, this, &Session::lineTick);
            m_lineClock.start();
        }
    }

    // A reply still being made when the conversation ends never goes out.
    ~Session() override {
        // m_delayed holds reply bytes that the device has already produced but that have not been
        // released yet, so they are handed back with takeBackPending instead of being counted as
        // sent.
        if (!m_delayed.isEmpty())
            m_device.takeBackPending();
    }

private:
    // Microseconds a byte takes on the line: a start bit, 8 data bits and a
    // stop bit.
    qint64 byteMicros() const { return 10'000'000LL / m_shape.lineBaud; }

    // Without pacing, every read goes straight to the device. With pacing, each read is stamped
    // with the time its last byte finishes: the later of now and the end of the previous read,
    // plus its size times the byte time. At 9600 baud a byte takes 1041 µs, so a 5-byte command on
    // an idle line at t=0 is heard at 5205 µs. A second 5-byte read at 2000 µs queues behind it
    // and is heard at 10410 µs.
    void onReadyRead() {
        const QByteArray bytes = m_io->readAll();
        if (m_shape.lineBaud <= 0) {
            heard(bytes);
            return;
        }
        // The command reaches the device once its last byte has crossed the line.
        const qint64 now = m_lineClock.nsecsElapsed() / 1000;
        m_inFreeAt = std::max(m_inFreeAt, now) + bytes.size() * byteMicros();
        m_inbound.push_back({m_inFreeAt, bytes});
        if (!m_lineTimer.isActive())
            m_lineTimer.start();
    }
    // Moves bytes across the line at its rate: what the device has heard so
    // far, and what it sends, a byte time apart.
    void lineTick() {
        // Delivers every inbound piece whose time has come, oldest first, so the device hears
        // commands in the order they arrived.
        const qint64 now = m_lineClock.nsecsElapsed() / 1000;
        while (!m_inbound.empty() && m_inbound.front().first <= now) {
            const QByteArray bytes = m_inbound.front().second;
            m_inbound.erase(m_inbound.begin());
            heard(bytes);
        }
        if (!m_lineOut.isEmpty()) {
            // Due is the number of bytes that should have left since the line started, minus those
            // already written. At 9600 baud, 3500 µs after the start 3500/1041 = 3 bytes should be
            // out; if 2 have gone, 1 more is written now. Integer division means the first byte
            // goes out after one full byte time.
            const qint64 due = (now - m_outStartedAt) / byteMicros() - m_outSent;
            if (due > 0) {
                const QByteArray piece = m_lineOut.left(due);
                m_lineOut.remove(0, piece.size());
                m_outSent += piece.size();
                // m_io is a QPointer, so once the stream has been deleted it reads as null: the
                // bytes are dropped, but the count still advances.
                if (m_io)
                    m_io->write(piece);
            }
        }
        // The timer stops only when both directions are empty; onReadyRead and lineWrite restart
        // it when new bytes come.
        if (m_inbound.empty() && m_lineOut.isEmpty())
            m_lineTimer.stop();
    }
    // Bytes handed to the line.
    void lineWrite(const QByteArray& bytes) {
        // Without pacing, bytes go straight to the stream.
        if (m_shape.lineBaud <= 0) {
            m_io->write(bytes);
            return;
        }
        // If bytes are still queued, new ones are appended on the same clock and follow the
        // earlier ones with no gap.
        if (m_lineOut.isEmpty()) {
            // The line was idle: the first byte starts now.
            m_outStartedAt = m_lineClock.nsecsElapsed() / 1000;
            m_outSent = 0;
        }
        m_lineOut += bytes;
        if (!m_lineTimer.isActive())
            m_lineTimer.start();
        // Ticks at once, so bytes already due on a busy line go out without waiting for the timer;
        // on a line that was idle nothing is due yet, since no byte time has passed.
        lineTick();
    }

    // Passes what the device has now heard to feed; an empty result means there is nothing to send
    // for these bytes.
    void heard(const QByteArray& bytes) {
        const QByteArray reply = m_device.feed(bytes);
        if (reply.isEmpty())
            return;
        // With a delay, replies build up in m_delayed and each one sets its own timer. The first
        // timer to fire takes everything that has built up, and the later ones find m_delayed
        // empty. announceReleased is called only when a reply leaves the wait, so until then it
        // can still be handed back.
        if (m_shape.replyDelayMs > 0) {
            m_delayed += reply;
            QTimer::singleShot(m_shape.replyDelayMs, this, &Session::releaseDelayed);
        } else {
            enqueue(reply);
            m_device.announceReleased();
        }
    }
    // Before sending, checks that the stream still exists and is open and, for a TCP socket, that
    // it is still connected; a serial port has no socket state and only needs to be open.
    void releaseDelayed() {
        const QByteArray reply = m_delayed;
        m_delayed.clear();
        const auto* socket = qobject_cast<const QAbstractSocket*>(m_io.data());
        if (!m_io || !m_io->isOpen() || (socket && socket->state() != QAbstractSocket::ConnectedState)) {
            // The PC hung up while the reply was being made: nothing goes.
            m_device.takeBackPending();
            return;
        }
        if (!reply.isEmpty()) {
            enqueue(reply);
            m_device.announceReleased();
        }
    }
    // The reply as it reaches the line, with its fault.
    QByteArray spoil(const QByteArray& frame) {
        // The frame layout follows from enqueue: bytes 1 and 2 are the payload length, big-endian;
        // byte 3 is the code; the payload starts at index 4; one byte follows it. A record frame
        // is code 0x85 with a payload, so an empty 85 frame (5 bytes) counts as a non-record
        // frame.
        const bool isRecord = frame.size() > 5 && static_cast<quint8>(frame.at(3)) == 0x85;
        switch (m_plan.next(isRecord)) {
        case Fault::None:
            return frame;
        case Fault::Noise60: {
            QByteArray noise;
            // Draws 0 to 3 random bytes, turns any 0x60 among them into '*', then appends a single
            // 0x60, so the only 0x60 in the noise is its last byte.
            const int n = static_cast<int>(m_plan.random().bounded(4));
            for (int i = 0; i < n; ++i) {
                const char c = static_cast<char>(m_plan.random().bounded(256));
                noise.append(c == 0x60 ? '*' : c);
            }
            noise.append(char(0x60));
            m_say(QStringLiteral("FAULT NOISE %1").arg(QString::fromLatin1(noise.toHex())));
            return noise + frame;
        }
        case Fault::Cut: {
            // Header and part of the payload; the checksum never comes.
            const int keep =
                4 + static_cast<int>(m_plan.random().bounded(static_cast<quint32>(frame.size() - 5)));
            // The payload is reported and logged as CUT; it has already left the device, so it is
            // not offered again.
            const QByteArray record = frame.mid(4, frame.size() - 5);
            m_say(QStringLiteral("FAULT CUT %1").arg(QString::fromLatin1(record.toHex())));
            if (m_cutNote)
                m_cutNote(record);
            return frame.left(keep);
        }
        case Fault::Repeat:
            m_say(QStringLiteral("FAULT REPEAT"));
            return frame + frame;
        case Fault::Unsolicited:
            m_say(QStringLiteral("FAULT UNSOLICITED"));
            // The status frame is built by the device now and goes just ahead of the real frame.
            return m_device.statusFrame() + frame;
        case Fault::Reboot:
            // The frame goes out whole; written() schedules the reboot once the session's pending
            // output has been handed to the line.
            m_rebootAfterWrite = true;
            return frame;
        }
        return frame;
    }
    // The plain --noise bytes come from the global generator, not the seeded plan, so they do not
    // shift the fault sequence. The reply is split into frames by their length fields and each
    // frame is spoiled on its own. The loop stops when fewer than 5 bytes are left.
    void enqueue(const QByteArray& reply) {
        QByteArray noise;
        for (int i = 0; i < m_shape.noise; ++i) {
            char c = static_cast<char>(QRandomGenerator::global()->bounded(256));
            noise.append(c == 0x60 ? '*' : c);
        }
        // The reply's frames one by one (the device builds them whole).
        QByteArray out;
        for (qsizetype at = 0; at + 5 <= reply.size();) {
            const int n = static_cast<quint8>(reply.at(at + 1)) * 256 + static_cast<quint8>(reply.at(at + 2));
            out += spoil(reply.mid(at, n + 5));
            at += n + 5;
        }
        // If an earlier chunked reply is still going out, this one queues behind it in m_out.
        m_out += noise + out;
        // With no chunking, everything goes to the line at once and written() runs right away,
        // even while a paced line is still sending it.
        if (m_shape.chunk <= 0) {
            lineWrite(m_out);
            m_out.clear();
            written();
            return;
        }
        // The first chunk goes out at once and the rest follow on the timer, one chunk every
        // chunkDelayMs.
        writeChunk();
        if (!m_out.isEmpty())
            m_chunkTimer.start();
    }
    // Called by the timer and directly from enqueue; when the last chunk is out, it stops the
    // timer and runs written().
    void writeChunk() {
        if (m_out.isEmpty()) {
            m_chunkTimer.stop();
            written();
            return;
        }
        lineWrite(m_out.left(m_shape.chunk));
        m_out.remove(0, m_shape.chunk);
        if (m_out.isEmpty()) {
            m_chunkTimer.stop();
            written();
        }
    }
    // Runs after the session's pending output has been handed to the line. The reboot is posted
    // through a zero-length timer, so it runs from the event loop and not inside this write path,
    // because it closes the connections that own sessions.
    void written() {
        if (!m_rebootAfterWrite)
            return;
        m_rebootAfterWrite = false;
        if (m_reboot)
            QTimer::singleShot(0, m_reboot);
    }

    // Guarded, so a socket already deleted through deleteLater reads as null instead of dangling.
    QPointer<QIODevice> m_io;
    QxdDevice& m_device;
    OutputShape m_shape;
    // Shared with every other session, so the fault counts run across connections.
    FaultPlan& m_plan;
    Notify m_say;
    std::function<void()> m_reboot;
    std::function<void(const QByteArray&)> m_cutNote;
    // Spoiled reply bytes that are still waiting to be written in chunks.
    QByteArray m_out;
    // Reply bytes held for --reply-delay, not yet announced as released.
    QByteArray m_delayed;
    QTimer m_chunkTimer;
    // Set by spoil for a Reboot fault and cleared by written().
    bool m_rebootAfterWrite = false;
    // The paced line.
    QTimer m_lineTimer;
    QElapsedTimer m_lineClock;
    std::vector<std::pair<qint64, QByteArray>> m_inbound; // bytes and when the device has heard them
    // Microseconds on m_lineClock when the last queued inbound byte has crossed the line.
    qint64 m_inFreeAt = 0;
    QByteArray m_lineOut;
    // Line-clock time when the current outbound run began; lineTick counts due bytes from here.
    qint64 m_outStartedAt = 0;
    // Bytes of the current outbound run already written; set to zero when an idle line starts a
    // new run.
    qint64 m_outSent = 0;
};

// Builds count made-up records as Latin-1 text, each one starting 37 seconds after the one before
// from a fixed base time, with every field derived from the index i. For i=1: sequence 000001,
// 201, T02, digits 0412107919, duration 00:01:13 and 0.05. For i=50: 200, T03, 0.50.
QList<QByteArray> generatedRecords(int count) {
    QList<QByteArray> out;
    const QDateTime base(QDate(2015, 12, 12), QTime(8, 0, 0));
    for (int i = 1; i <= count; ++i) {
        const QDateTime start = base.addSecs(i * 37);
        out << QStringLiteral("%1 %2 %3 %4 T%5 0412%6 00:%7:%8 %9")
                   .arg(start.toString(QStringLiteral("dd/MM/yy")),
                        start.toString(QStringLiteral("HH:mm:ss")))
                   .arg(i, 6, 10, QLatin1Char('0'))
                   .arg(200 + i % 50)
                   .arg(1 + i % 8, 2, 10, QLatin1Char('0'))
                   .arg(100000 + (i * 7919) % 900000)
                   .arg(i % 60, 2, 10, QLatin1Char('0'))
                   .arg((i * 13) % 60, 2, 10, QLatin1Char('0'))
                   .arg(QString::number((i % 40) * 0.05, 'f', 2))
                   .toLatin1();
    }
    return out;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qxd-simulator"));

    // Only the TCP port and the serial path have no defaults; every other option falls back to the
    // default given here.
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "A stand-in for the QXD call-record buffer device. It answers the ORVEL commands of the collector:\n"
        "  81 status request   -> 81 \"ID ..,VERSION ..,POWER ..,CHARGE NO,BAT_LEVEL ..,SD YES,RECORD "
        "n,PERCENTAGE ..\"\n"
        "  82 settings request -> 82 \"LOCATION ..,SERIAL_NUMBER ..,DATE_TIME dd/MM/yyyy "
        "HH:mm:ss,...,DHCP_GATEWAY ..\"\n"
        "  83 clear buffer     -> 83, the record store is emptied\n"
        "  85 next record      -> 85 with the next stored record (one per request), or 87 when none is left\n"
        "  88 set clock        -> 88, the device clock is set to DDMMYYhhmmss\n"
        "  93..9B, A0 LAN parameters -> the same code, the value becomes the new setting\n"
        "  anything else       -> an empty frame with the same code\n"
        "Listens for TCP clients with --port (0 picks a free port) and/or talks on a serial device with "
        "--serial.\n"
        "When ready it prints \"READY <port>\" (TCP) and \"READY SERIAL <path>\" on stdout; then one line "
        "per\n"
        "command (\"CMD 85\", \"RECORD 3 LEFT 7\", \"CLOCK ...\", \"LAN 95 192.168.1.101\", \"CLEARED n\", "
        "...),\n"
        "unless --quiet."));
    p.addHelpOption();
    const QCommandLineOption portOpt(QStringLiteral("port"),
                                     QStringLiteral("TCP port to listen on (0: any free port)."),
                                     QStringLiteral("port"));
    const QCommandLineOption listenOpt(QStringLiteral("listen"),
                                       QStringLiteral("Address to listen on (default 127.0.0.1)."),
                                       QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption serialOpt(QStringLiteral("serial"),
                                       QStringLiteral("Serial device path to talk on (e.g. a socat pty)."),
                                       QStringLiteral("path"));
    const QCommandLineOption baudOpt(
        QStringLiteral("baud"),
        QStringLiteral(
            "Line rate in baud: set on the serial port, and the bytes of both directions (serial and "
            "TCP) are paced like a real 8N1 line of this rate, ten bit times a byte. Without it "
            "the serial port runs at 9600 and nothing is paced."),
        QStringLiteral("rate"), QStringLiteral("9600"));
    const QCommandLineOption asIsOpt(
        QStringLiteral("as-is"),
        QStringLiteral("With --records: each record is a line of the file as it stands, its line ending "
                       "included, empty lines too."));
    const QCommandLineOption recordsOpt(
        QStringLiteral("records"),
        QStringLiteral("File of records, one per line (bytes kept as they are; empty lines skipped)."),
        QStringLiteral("file"));
    const QCommandLineOption generateOpt(
        QStringLiteral("generate"), QStringLiteral("Generate N call records (after those of --records)."),
        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption announceOpt(
        QStringLiteral("announce-extra"),
        QStringLiteral("Add N to the RECORD count of the status reply (may be negative)."),
        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption modelOpt(QStringLiteral("model"),
                                      QStringLiteral("Value of the ID item (default QXD_9001)."),
                                      QStringLiteral("id"), QStringLiteral("QXD_9001"));
    const QCommandLineOption versionOpt(QStringLiteral("version-text"),
                                        QStringLiteral("Value of the VERSION item."), QStringLiteral("text"),
                                        QStringLiteral("2.1"));
    const QCommandLineOption powerOpt(QStringLiteral("power"),
                                      QStringLiteral("POWER item: AC, BATTERY, USB or INTERNAL."),
                                      QStringLiteral("source"), QStringLiteral("AC"));
    const QCommandLineOption offsetOpt(QStringLiteral("clock-offset"),
                                       QStringLiteral("Device clock minus PC clock, in seconds (default 0)."),
                                       QStringLiteral("seconds"), QStringLiteral("0"));
    const QCommandLineOption noClockOpt(QStringLiteral("no-clock"),
                                        QStringLiteral("Send DATE_TIME with an empty value."));
    const QCommandLineOption clockTextOpt(
        QStringLiteral("clock-text"),
        QStringLiteral("Send this DATE_TIME value as it is (until a set-clock command)."),
        QStringLiteral("text"));
    const QCommandLineOption localIpOpt(QStringLiteral("local-ip"), QStringLiteral("LOCAL_IP item."),
                                        QStringLiteral("ip"), QStringLiteral("192.168.1.50"));
    const QCommandLineOption localPortOpt(QStringLiteral("local-port"), QStringLiteral("LOCAL_PORT item."),
                                          QStringLiteral("port"), QStringLiteral("2101"));
    const QCommandLineOption pabxIpOpt(QStringLiteral("pabx-ip"), QStringLiteral("PABX_IP item."),
                                       QStringLiteral("ip"), QStringLiteral("192.168.1.20"));
    const QCommandLineOption pabxPortOpt(QStringLiteral("pabx-port"), QStringLiteral("PABX_PORT item."),
                                         QStringLiteral("port"), QStringLiteral("1752"));
    const QCommandLineOption subnetOpt(QStringLiteral("subnet"), QStringLiteral("SUBNET_MASK item."),
                                       QStringLiteral("mask"), QStringLiteral("255.255.255.0"));
    const QCommandLineOption gatewayOpt(QStringLiteral("gateway"), QStringLiteral("GATEWAY item."),
                                        QStringLiteral("ip"), QStringLiteral("192.168.1.1"));
    const QCommandLineOption dhcpOpt(QStringLiteral("dhcp"), QStringLiteral("DHCP_ENABLE item: 0 or 1."),
                                     QStringLiteral("0|1"), QStringLiteral("0"));
    const QCommandLineOption muteOpt(QStringLiteral("mute"), QStringLiteral("Answer nothing at all."));
    const QCommandLineOption ignoreOpt(
        QStringLiteral("ignore"),
        QStringLiteral("Leave these command codes unanswered (hex, comma separated, e.g. 85,81)."),
        QStringLiteral("codes"));
    const QCommandLineOption chunkOpt(QStringLiteral("chunk"),
                                      QStringLiteral("Send replies in pieces of N bytes."),
                                      QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption chunkDelayOpt(QStringLiteral("chunk-delay"),
                                           QStringLiteral("Milliseconds between pieces (default 10)."),
                                           QStringLiteral("ms"), QStringLiteral("10"));
    const QCommandLineOption noiseOpt(QStringLiteral("noise"),
                                      QStringLiteral("Send N random bytes (never 0x60) before each reply."),
                                      QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption delayOpt(QStringLiteral("reply-delay"),
                                      QStringLiteral("Milliseconds before each reply."), QStringLiteral("ms"),
                                      QStringLiteral("0"));
    const QCommandLineOption quietOpt(QStringLiteral("quiet"), QStringLiteral("Print only the READY lines."));
    const QCommandLineOption noise60Opt(
        QStringLiteral("noise60"),
        QStringLiteral("Every Nth reply frame is preceded by noise that ends in a 0x60 byte."),
        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption cutOpt(
        QStringLiteral("cut"),
        QStringLiteral(
            "Every Nth record frame is cut short on the line; the record is gone from the device."),
        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption repeatOpt(QStringLiteral("repeat"),
                                       QStringLiteral("Every Nth reply frame is sent twice."),
                                       QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption unsolicitedOpt(
        QStringLiteral("unsolicited"),
        QStringLiteral("Every Nth reply frame is preceded by a status frame nobody asked for."),
        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption emptyOpt(
        QStringLiteral("empty-85"),
        QStringLiteral("With no record left, answer a next-record request with an empty 85 frame (not 87)."));
    const QCommandLineOption rebootOpt(
        QStringLiteral("reboot-every"),
        QStringLiteral("Reboot after every Nth record handed over: connections closed, not listening for "
                       "--reboot-pause ms, records kept."),
        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption rebootPauseOpt(QStringLiteral("reboot-pause"),
                                            QStringLiteral("Milliseconds a reboot takes (default 3000)."),
                                            QStringLiteral("ms"), QStringLiteral("3000"));
    const QCommandLineOption startDelayOpt(
        QStringLiteral("start-delay"),
        QStringLiteral("The device is off at start: it listens (and prints READY) only after this many ms."),
        QStringLiteral("ms"), QStringLiteral("0"));
    const QCommandLineOption randomOpt(
        QStringLiteral("random-faults"),
        QStringLiteral(
            "Each reply frame gets, with P percent chance, one fault picked at random (noise60, cut, "
            "repeat, unsolicited, reboot)."),
        QStringLiteral("P"), QStringLiteral("0"));
    const QCommandLineOption seedOpt(QStringLiteral("seed"), QStringLiteral("Seed of the random faults."),
                                     QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption quietFramesOpt(
        QStringLiteral("quiet-frames"),
        QStringLiteral("The first N reply frames of a run are never spoiled (default 3)."),
        QStringLiteral("N"), QStringLiteral("3"));
    const QCommandLineOption releasedOpt(
        QStringLiteral("released-log"),
        QStringLiteral("Append every record the device hands over to this file, one line of hex each; a "
                       "record then cut short on the line follows as \"CUT <hex>\"."),
        QStringLiteral("file"));
    // Registers every option declared above with the parser; an option missing from this list
    // would make the parser reject it on the command line.
    for (const auto* o :
         {&portOpt,       &listenOpt,      &serialOpt,      &baudOpt,      &recordsOpt,     &asIsOpt,
          &generateOpt,   &announceOpt,    &modelOpt,       &versionOpt,   &powerOpt,       &offsetOpt,
          &noClockOpt,    &clockTextOpt,   &localIpOpt,     &localPortOpt, &pabxIpOpt,      &pabxPortOpt,
          &subnetOpt,     &gatewayOpt,     &dhcpOpt,        &muteOpt,      &ignoreOpt,      &chunkOpt,
          &chunkDelayOpt, &noiseOpt,       &delayOpt,       &quietOpt,     &noise60Opt,     &cutOpt,
          &repeatOpt,     &unsolicitedOpt, &emptyOpt,       &rebootOpt,    &rebootPauseOpt, &startDelayOpt,
          &randomOpt,     &seedOpt,        &quietFramesOpt, &releasedOpt})
        p.addOption(*o);
    // Handles --help and unknown options before anything else; exit code 2 below means bad usage
    // and 1 means the port or server failed at run time.
    p.process(app);

    // At least one transport is needed, or there would be nothing to answer on.
    if (!p.isSet(portOpt) && !p.isSet(serialOpt)) {
        std::fputs("qxd-simulator: give --port and/or --serial (see --help)\n", stderr);
        return 2;
    }

    QxdSettings settings;
    settings.id = p.value(modelOpt);
    settings.version = p.value(versionOpt);
    settings.power = p.value(powerOpt);
    settings.clockOffsetSecs = p.value(offsetOpt).toLongLong();
    settings.noClock = p.isSet(noClockOpt);
    settings.clockText = p.value(clockTextOpt);
    settings.announceExtra = p.value(announceOpt).toLongLong();
    settings.localIp = p.value(localIpOpt);
    settings.localPort = p.value(localPortOpt);
    settings.pabxIp = p.value(pabxIpOpt);
    settings.pabxPort = p.value(pabxPortOpt);
    settings.subnetMask = p.value(subnetOpt);
    settings.gateway = p.value(gatewayOpt);
    settings.dhcpEnable = p.value(dhcpOpt);
    settings.mute = p.isSet(muteOpt);
    settings.emptyWhenNone = p.isSet(emptyOpt);
    // Codes are hex, with spaces around them allowed: "85, 81" gives 0x85 and 0x81. Without the
    // option the list is empty; a code that is not hex or is above FF stops the program.
    for (const QString& code : p.value(ignoreOpt).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const uint c = code.trimmed().toUInt(&ok, 16);
        if (!ok || c > 255) {
            std::fprintf(stderr, "qxd-simulator: bad code in --ignore: %s\n", qPrintable(code));
            return 2;
        }
        settings.ignoredCodes << static_cast<quint8>(c);
    }

    QList<QByteArray> records;
    if (p.isSet(recordsOpt)) {
        QFile file(p.value(recordsOpt));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "qxd-simulator: cannot read %s: %s\n", qPrintable(file.fileName()),
                         qPrintable(file.errorString()));
            return 2;
        }
        const QByteArray all = file.readAll();
        // As-is: "a\r\n\nb" gives the three records "a\r\n", "\n" and "b". The other branch splits
        // on \n, drops one trailing \r and skips empty lines, giving "a" and "b".
        if (p.isSet(asIsOpt)) {
            // Each line as the file has it: its own line ending (or none),
            // every byte kept.
            qsizetype from = 0;
            while (from < all.size()) {
                const qsizetype lf = all.indexOf('\n', from);
                const qsizetype end = lf < 0 ? all.size() : lf + 1;
                records << all.mid(from, end - from);
                from = end;
            }
        } else {
            for (QByteArray line : all.split('\n')) {
                if (line.endsWith('\r'))
                    line.chop(1);
                if (!line.isEmpty())
                    records << line;
            }
        }
    }
    // Generated records come after those from the file; a --generate that is not a number gives 0
    // and adds none.
    records += generatedRecords(p.value(generateOpt).toInt());

    OutputShape shape;
    shape.chunk = p.value(chunkOpt).toInt();
    shape.chunkDelayMs = p.value(chunkDelayOpt).toInt();
    shape.noise = p.value(noiseOpt).toInt();
    shape.replyDelayMs = p.value(delayOpt).toInt();
    // Pacing only when --baud is given explicitly; the default 9600 is still used below as the
    // serial port rate.
    if (p.isSet(baudOpt)) {
        shape.lineBaud = p.value(baudOpt).toInt();
        if (shape.lineBaud <= 0) {
            std::fprintf(stderr, "qxd-simulator: bad --baud: %s\n", qPrintable(p.value(baudOpt)));
            return 2;
        }
    }

    Faults faults;
    faults.noise60 = p.value(noise60Opt).toInt();
    faults.cut = p.value(cutOpt).toInt();
    faults.repeat = p.value(repeatOpt).toInt();
    faults.unsolicited = p.value(unsolicitedOpt).toInt();
    faults.rebootEvery = p.value(rebootOpt).toInt();
    faults.rebootPauseMs = p.value(rebootPauseOpt).toInt();
    faults.randomPercent = p.value(randomOpt).toInt();
    faults.quietFrames = p.value(quietFramesOpt).toInt();
    // A --seed that is not a number turns into 0.
    FaultPlan plan(faults, p.value(seedOpt).toUInt());

    const bool quiet = p.isSet(quietOpt);
    // Lines sent through notify are silenced by --quiet, while READY, OFF, REBOOT, LISTENING and
    // RECORDS use say directly and always print.
    const auto notify = [quiet](const QString& line) {
        if (!quiet)
            say(line);
    };
    QxdDevice device(settings, records, notify);

    // Owned here and captured by reference in the lambdas below, which is valid because everything
    // runs inside app.exec before main returns.
    std::unique_ptr<QFile> releasedLog;
    if (p.isSet(releasedOpt)) {
        releasedLog = std::make_unique<QFile>(p.value(releasedOpt));
        if (!releasedLog->open(QIODevice::WriteOnly | QIODevice::Append)) {
            std::fprintf(stderr, "qxd-simulator: cannot write %s: %s\n", qPrintable(releasedLog->fileName()),
                         qPrintable(releasedLog->errorString()));
            return 2;
        }
    }
    // A fresh QElapsedTimer's msecsSinceReference is the current monotonic time in ms, so the
    // printed number is the moment of release.
    device.setReleasedSink([&releasedLog, notify](const QByteArray& record) {
        // With the moment it went, on the machine's monotonic clock (ms), so
        // that a watcher reading this late still knows when it left.
        QElapsedTimer clock;
        clock.start();
        notify(QStringLiteral("RELEASED %1 %2")
                   .arg(QString::fromLatin1(record.toHex()))
                   .arg(clock.msecsSinceReference()));
        if (releasedLog) {
            releasedLog->write(record.toHex() + '\n');
            releasedLog->flush();
        }
    });

    // A record cut short on the line is marked in the log: it left the
    // device but never arrived whole.
    const auto cutNote = [&releasedLog](const QByteArray& record) {
        if (releasedLog) {
            releasedLog->write("CUT " + record.toHex() + '\n');
            releasedLog->flush();
        }
    };

    QTcpServer server;
    const QHostAddress listenAddress(p.value(listenOpt));
    // After the first listen this becomes the real port, so with --port 0 a reboot listens again
    // on the port that was picked.
    quint16 listenPort = static_cast<quint16>(p.value(portOpt).toUInt());
    // A reboot: every connection closed once its bytes are out, nothing heard
    // for the pause, then listening again on the same port.
    std::function<void()> reboot = [&]() {
        // While the device is off, a second reboot does nothing, so overlapping requests cannot
        // stack pauses.
        if (device.isOff())
            return;
        say(QStringLiteral("REBOOT"));
        device.setOff(true);
        // Closing the server refuses new clients; each socket that disconnects is deleted through
        // its disconnected link, which also destroys its session. The serial session stays, but
        // the device is off.
        server.close();
        for (QTcpSocket* s : server.findChildren<QTcpSocket*>())
            s->disconnectFromHost();
        // After the pause the device is turned on again and, when TCP is used, listens again; if
        // it cannot listen again, the event loop exits with code 1.
        QTimer::singleShot(faults.rebootPauseMs, &app, [&]() {
            device.setOff(false);
            if (p.isSet(portOpt) && !server.listen(listenAddress, listenPort)) {
                std::fprintf(stderr, "qxd-simulator: cannot listen again: %s\n",
                             qPrintable(server.errorString()));
                QCoreApplication::exit(1);
                return;
            }
            say(QStringLiteral("LISTENING %1").arg(listenPort));
        });
    };

    std::unique_ptr<QSerialPort> serial;
    if (p.isSet(serialOpt)) {
        // The port is the parent of its session, so the session lives as long as this unique_ptr
        // keeps the port.
        serial = std::make_unique<QSerialPort>(p.value(serialOpt));
        // The rate comes from --baud, with 9600 as the default, whether or not pacing is on.
        serial->setBaudRate(p.value(baudOpt).toInt());
        if (!serial->open(QIODevice::ReadWrite)) {
            std::fprintf(stderr, "qxd-simulator: cannot open %s: %s\n", qPrintable(p.value(serialOpt)),
                         qPrintable(serial->errorString()));
            return 1;
        }
        new Session(serial.get(), device, shape, plan, notify, reboot, cutNote, serial.get());
        say(QStringLiteral("READY SERIAL %1").arg(p.value(serialOpt)));
    }

    // Prints READY with the port that was actually bound; this is the line a waiting client reads
    // to learn a port picked by --port 0.
    const auto startListening = [&]() -> bool {
        if (!server.listen(listenAddress, listenPort)) {
            std::fprintf(stderr, "qxd-simulator: cannot listen: %s\n", qPrintable(server.errorString()));
            return false;
        }
        listenPort = server.serverPort();
        say(QStringLiteral("READY %1").arg(listenPort));
        return true;
    };
    if (p.isSet(portOpt)) {
        // Takes every pending connection. While the device is off, each one is aborted at once;
        // otherwise it gets a session parented to the socket and is deleted when it disconnects.
        QObject::connect(&server, &QTcpServer::newConnection, &app, [&]() {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                if (device.isOff()) {
                    s->abort();
                    s->deleteLater();
                    continue;
                }
                new Session(s, device, shape, plan, notify, reboot, cutNote, s);
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
        const int startDelay = p.value(startDelayOpt).toInt();
        // A start delay keeps the device off, which also silences a serial session already
        // announced above, and delays TCP listening and its READY line until the timer fires.
        if (startDelay > 0) {
            device.setOff(true);
            say(QStringLiteral("OFF %1").arg(startDelay));
            QTimer::singleShot(startDelay, &app, [&]() {
                device.setOff(false);
                if (!startListening())
                    QCoreApplication::exit(1);
            });
        } else if (!startListening()) {
            return 1;
        }
    }
    // The count is the file records plus the generated ones, printed after the READY lines except
    // where a start delay puts off the TCP one.
    say(QStringLiteral("RECORDS %1").arg(records.size()));
    return app.exec();
}
