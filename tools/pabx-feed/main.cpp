// pabx-feed: a stand-in for a PABX's call-record output. A TCP server on
// 127.0.0.1 that sends call-record lines to every client that connects, or
// (--connect) an exchange that calls the collector and pushes its lines.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextStream>
#include <QTimeZone>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <memory>

namespace {

// These are telnet protocol bytes. IAC starts a command, WILL and DO offer or ask for an option,
// and NOP does nothing. The three option codes are echo, suppress-go-ahead and terminal type.
constexpr unsigned char kIac = 255;
constexpr unsigned char kWill = 251;
constexpr unsigned char kDo = 253;
constexpr unsigned char kNop = 241;
constexpr unsigned char kOptEcho = 1;
constexpr unsigned char kOptSuppressGoAhead = 3;
constexpr unsigned char kOptTerminalType = 24;

// main fills this once. Feeder, LineSource and every Session keep only a reference to it, so it
// must outlive them all. main holds it on its stack until app.exec returns.
struct Options {
    QStringList fileLines;       // lines of --file, endings removed
    QList<QByteArray> rawLines;  // --as-is: lines of --file with their own endings, bytes kept
    // --file replaces the default with the file's line count, and --count given after that wins
    // over both.
    qint64 count = 10;           // lines per connection
    QByteArray ending = "\r\n";  // line ending
    double rate = 0;             // lines per second; 0 = one burst
    // A value of -1 means the connection is never closed by count. Any value of 0 or more also
    // caps the lines sent through limit().
    qint64 disconnectAfter = -1; // close after this many lines (per connection)
    bool telnet = false;         // telnet negotiation at connect and between lines
    int sessions = 0;            // stop after this many connections ended; 0 = never
    QString connectHost;         // --connect: call this address instead of listening
    quint16 connectPort = 0;
    QString bindAddress;                        // --bind: source address of the call
    bool blankLines = false;                    // an empty line after every record
    int chunk = 0;                              // bytes per write, with a pause between; 0 = whole writes
    QByteArray tail;                            // sent without an ending before a disconnect
    QByteArray loginPassword;                   // --login: the SMDR dialogue before any record
    int pageLines = 5;                          // records per page under --login
    bool echo = false;                          // echo what the client types, as a telnet port does
    QByteArray rejectText = "Invalid Password"; // the answer to a wrong password
    QByteArray loginEnding = "\r\n";            // line break of the login dialogue
    bool reportAccepted = false;                // ACCEPTED once a line is in the system's buffers
};

// The page header of a printing exchange's SMDR output.
const QByteArray kPageRule = QByteArray(78, '-');
// Sent under --login before each page of records, between two kPageRule lines and after a form
// feed.
const QByteArray kPageTitle =
    "  Date     Time   Ext  CO  Dial Number             Ring Duration  Acc code  CD";

// Each event line is flushed at once, so a process reading this program's output sees it without
// waiting on stdio buffering.
void say(const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The source of lines, shared by all connections: the sequence goes on from
// one connection to the next, so no two generated lines are alike.
class LineSource {
public:
    // It keeps a reference to the options, which must outlive it.
    explicit LineSource(const Options& options) : m_options(options) {}

    // The sequence number of the line next() returned last.
    qint64 sequence() const { return m_sequence; }

    // The sequence is counted up first, so the first line is number 1. --as-is lines win over
    // plain file lines, and both cycle: with 3 lines, sequence 4 takes index 0. Generated lines
    // are 7 seconds apart. Sequence 1 gives time 08:00:07, sequence 00000001, extension 0201,
    // trunk T02, number 0412000001, duration 00:00:01 and cost 0.01.
    QByteArray next() {
        const qint64 seq = ++m_sequence;
        if (!m_options.rawLines.isEmpty()) {
            // As the file has it: its bytes, its line endings (or none).
            return m_options.rawLines.at(static_cast<int>((seq - 1) % m_options.rawLines.size()));
        }
        if (!m_options.fileLines.isEmpty()) {
            const QString& line =
                m_options.fileLines.at(static_cast<int>((seq - 1) % m_options.fileLines.size()));
            return line.toLatin1() + m_options.ending;
        }
        // A fixed-width SMDR style record: date, time, sequence, extension,
        // trunk, dialled number, duration, cost.
        // Counted in UTC: the same text on every machine, and no look at the
        // machine's zone for every line.
        const QDateTime start =
            QDateTime(QDate(2026, 12, 13), QTime(8, 0, 0), QTimeZone::utc()).addSecs(seq * 7);
        const QString text =
            QStringLiteral("%1 %2 %3 %4 T%5 0412%6 %7 %8")
                .arg(start.toString(QStringLiteral("dd/MM/yy")), start.toString(QStringLiteral("HH:mm:ss")))
                .arg(seq, 8, 10, QLatin1Char('0'))
                .arg(200 + seq % 50, 4, 10, QLatin1Char('0'))
                .arg(1 + seq % 8, 2, 10, QLatin1Char('0'))
                .arg(seq % 1000000, 6, 10, QLatin1Char('0'))
                .arg(QTime(0, 0).addSecs(static_cast<int>(seq % 3600)).toString(QStringLiteral("HH:mm:ss")))
                .arg(QString::number(static_cast<double>(seq % 500) / 100.0, 'f', 2));
        return text.toLatin1() + m_options.ending;
    }

private:
    const Options& m_options;
    qint64 m_sequence = 0;
};

// One client: sends its lines at the set rate, then stays connected (or
// closes after --disconnect-after lines).
class Session : public QObject {
public:
    // The session takes the socket and wires its signals before anything is sent. Under --login it
    // only prompts until the password is accepted; otherwise it starts sending at once.
    Session(QTcpSocket* socket, int number, const Options& options, LineSource& source, QObject* parent)
        : QObject(parent), m_socket(socket), m_number(number), m_options(options), m_source(source) {
        // Because the socket is parented to the session, deleting the session deletes the socket
        // too.
        m_socket->setParent(this);
        connect(m_socket, &QTcpSocket::readyRead, this, &Session::onReadyRead);
        connect(m_socket, &QTcpSocket::disconnected, this, &Session::onDisconnected);
        // Both handlers run on every bytesWritten. FLUSHED depends on the socket's own buffer
        // being empty, and ACCEPTED depends on the running byte total.
        connect(m_socket, &QTcpSocket::bytesWritten, this, &Session::reportFlushed);
        connect(m_socket, &QTcpSocket::bytesWritten, this, &Session::reportAccepted);
        connect(&m_timer, &QTimer::timeout, this, &Session::sendSome);
        say(QStringLiteral("CONNECTED %1").arg(m_number));
        connect(&m_writeTimer, &QTimer::timeout, this, &Session::writeChunk);
        // When chunking, a 2 ms pause separates writes, so a reader is likely to see the pieces in
        // separate reads.
        m_writeTimer.setInterval(2);
        if (!m_options.loginPassword.isEmpty()) {
            // The exchange's prompt; nothing else until the dialogue is done.
            m_loginState = LoginState::Command;
            // The first prompt is the dialogue's line break followed by "-".
            queue(m_options.loginEnding + "-");
            return;
        }
        startSending();
    }

private:
    enum class LoginState { None, Command, Password };

    // The telnet offers bypass queue but are still added to m_queued. This keeps the line-end
    // offsets used for ACCEPTED at the right byte positions.
    void startSending() {
        if (m_options.telnet) {
            const char negotiation[] = {char(kIac), char(kDo),   char(kOptTerminalType),
                                        char(kIac), char(kWill), char(kOptEcho),
                                        char(kIac), char(kWill), char(kOptSuppressGoAhead)};
            m_socket->write(negotiation, sizeof negotiation);
            m_queued += qint64(sizeof negotiation);
        }
        if (m_options.rate > 0) {
            // The interval is 1000/rate ms, but never below 1. A rate of 4 gives 250 ms, and a
            // rate of 5000 would give 0, which is raised to 1.
            m_timer.setInterval(std::max(1, static_cast<int>(1000.0 / m_options.rate)));
            m_timer.start();
        } else {
            // A zero-delay single shot sends the burst once control is back in the event loop,
            // after the constructor has finished wiring.
            QTimer::singleShot(0, this, &Session::sendSome);
        }
    }

    // Bytes go out whole, or --chunk bytes at a time with a pause between,
    // so that the reader sees them in separate reads.
    void queue(const QByteArray& bytes) {
        // Every byte counts toward m_queued, whether it is written now or later. Writing directly
        // only when nothing is pending keeps new bytes from overtaking older pending ones.
        m_queued += bytes.size();
        if (m_options.chunk <= 0 && m_pending.isEmpty()) {
            m_socket->write(bytes);
            return;
        }
        m_pending += bytes;
        if (!m_writeTimer.isActive())
            m_writeTimer.start();
    }
    // Runs on each m_writeTimer tick and stops the timer if the socket is gone or no longer
    // connected. With --chunk 5, 12 pending bytes go out as 5, 5 and 2 on three ticks, each
    // flushed so the pieces reach the socket separately.
    void writeChunk() {
        if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState) {
            m_writeTimer.stop();
            return;
        }
        const qsizetype n =
            m_options.chunk > 0 ? std::min<qsizetype>(m_options.chunk, m_pending.size()) : m_pending.size();
        m_socket->write(m_pending.left(n));
        m_socket->flush();
        m_pending.remove(0, n);
        // A close asked for while bytes were still pending is carried out once the last piece has
        // been written.
        if (m_pending.isEmpty()) {
            m_writeTimer.stop();
            if (m_closeWhenWritten)
                m_socket->disconnectFromHost();
        }
    }
    // SENT means queued; FLUSHED follows once every byte is in the system's
    // socket buffers, on its way to the client whatever this program does next.
    void reportFlushed() {
        // FLUSHED is said at most once per session. It waits until all limit() lines have been
        // sent, nothing is left in m_pending and Qt's socket buffer is empty. It is also called
        // right after SENT, because the last write may already have drained.
        if (m_flushedSaid || !m_socket || m_sent < limit() || !m_pending.isEmpty() ||
            m_socket->bytesToWrite() > 0)
            return;
        m_flushedSaid = true;
        say(QStringLiteral("FLUSHED %1 %2").arg(m_number).arg(m_sent));
    }
    // ACCEPTED <connection> <sequence>: every byte of that line has been
    // taken by the system's TCP (in its send buffer or gone out), so the
    // exchange has let go of it. Bytes go to the system in the order queued.
    void reportAccepted(qint64 bytes) {
        // m_inSystem is the running total Qt reports as written. Bytes leave in queue order, so
        // the ends are popped from the front while they are covered. With lines ending at bytes 30
        // and 60, a total of 45 reports only the first line.
        m_inSystem += bytes;
        while (!m_lineEnds.isEmpty() && m_lineEnds.first().first <= m_inSystem) {
            say(QStringLiteral("ACCEPTED %1 %2").arg(m_number).arg(m_lineEnds.first().second));
            m_lineEnds.removeFirst();
        }
    }
    // With nothing pending, disconnectFromHost leaves Qt to write the socket's own buffer before
    // it closes. Otherwise writeChunk closes the connection once m_pending is empty.
    void closeWhenWritten() {
        if (m_pending.isEmpty())
            m_socket->disconnectFromHost(); // after everything written has gone out
        else
            m_closeWhenWritten = true;
    }

    // This is the smaller of --count and --disconnect-after when the latter is given. With count
    // 10 and disconnect-after 3 it is 3, and disconnect-after 0 gives 0.
    qint64 limit() const {
        return m_options.disconnectAfter >= 0 ? std::min(m_options.count, m_options.disconnectAfter)
                                              : m_options.count;
    }

    // Ignored once the socket is gone or not connected, so a timer tick after disconnection does
    // nothing.
    void sendSome() {
        if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
            return;
        const qint64 end = limit();
        // A burst goes out in one write; a steady feed sends one line a tick.
        const qint64 now = m_options.rate > 0 ? 1 : end - m_sent;
        QByteArray out;
        for (qint64 i = 0; i < now && m_sent < end; ++i) {
            // Under --login, a page header comes before every pageLines-th record, counted from
            // the first. With 5 lines a page, headers come before records 0, 5, 10 and so on, as
            // counted by m_sent.
            if (!m_options.loginPassword.isEmpty() && m_sent % std::max(1, m_options.pageLines) == 0)
                out += "\f" + kPageRule + m_options.ending + kPageTitle + m_options.ending + kPageRule +
                       m_options.ending;
            out += m_source.next();
            // The end offset is taken right after the line and before any blank line or NOP, so
            // only the line's own bytes must be taken. No offsets are kept when --file is given.
            if (m_options.reportAccepted && m_options.fileLines.isEmpty())
                m_lineEnds.append({m_queued + out.size(), m_source.sequence()});
            if (m_options.blankLines)
                out += m_options.ending;
            ++m_sent;
            if (m_options.telnet && m_sent % 10 == 0)
                out.append(char(kIac)).append(char(kNop));
        }
        // The session closes only when --disconnect-after is given and reached. With count 10 and
        // disconnect-after 20, limit() is 10, so the connection stays open after its lines.
        const bool closing =
            m_sent >= end && m_options.disconnectAfter >= 0 && m_sent >= m_options.disconnectAfter;
        if (closing)
            out += m_options.tail; // a line the connection ends in the middle of
        if (!out.isEmpty())
            queue(out);
        // This branch is reached when the last line is queued, or at once when limit() is 0. In
        // that case SENT reports 0 lines.
        if (m_sent >= end) {
            m_timer.stop();
            say(QStringLiteral("SENT %1 %2").arg(m_number).arg(m_sent));
            reportFlushed();
            if (closing)
                closeWhenWritten();
        }
    }

    void onReadyRead() {
        // Every read is reported as hex bytes separated by spaces, login answers included.
        const QByteArray in = m_socket->readAll();
        if (in.isEmpty())
            return;
        say(QStringLiteral("RECEIVED %1 %2").arg(m_number).arg(QString::fromLatin1(in.toHex(' '))));
        if (m_options.echo) {
            // Typed text comes back as it was typed; telnet answers do not.
            QByteArray typed;
            // Only bytes below 0x80 are echoed, so IAC (255) and the other high telnet command
            // bytes are not sent back.
            for (const char ch : in)
                if (static_cast<unsigned char>(ch) < 0x80)
                    typed += ch;
            if (!typed.isEmpty())
                queue(typed);
        }
        if (m_loginState == LoginState::None)
            return;
        // The login dialogue: one answer a line.
        m_input += in;
        // Input is kept across reads until a LF arrives, so an answer split over several packets
        // still works. Trailing CRs are removed, so CR LF and bare LF both end an answer, but a
        // lone CR does not.
        qsizetype end;
        // The loop stops as soon as login succeeds. Any bytes after the password line stay in
        // m_input and are never read.
        while (m_loginState != LoginState::None && (end = m_input.indexOf('\n')) >= 0) {
            QByteArray answer = m_input.left(end);
            m_input.remove(0, end + 1);
            while (answer.endsWith('\r'))
                answer.chop(1);
            if (m_loginState == LoginState::Command) {
                const QByteArray& br = m_options.loginEnding;
                // Only "SMDR", compared after trimming, moves on to the password. Anything else,
                // an empty line included, gets the "-" prompt again.
                if (answer.trimmed() == "SMDR") {
                    m_loginState = LoginState::Password;
                    queue(br + "Enter Password:");
                } else {
                    queue(br + "-");
                }
            } else if (answer == m_options.loginPassword) {
                m_loginState = LoginState::None;
                say(QStringLiteral("LOGGED-IN %1").arg(m_number));
                queue(m_options.loginEnding);
                startSending();
            } else {
                m_loginState = LoginState::Command;
                say(QStringLiteral("LOGIN-REFUSED %1").arg(m_number));
                const QByteArray& br = m_options.loginEnding;
                // A wrong password returns to the command prompt. If the reject text is empty,
                // only the prompt is sent.
                queue(m_options.rejectText.isEmpty() ? br + "-" : br + m_options.rejectText + br + "-");
            }
        }
    }

    void onDisconnected() {
        // Stopping the line timer ensures no more ticks arrive. Deleting the session is left to
        // the Feeder's connection to disconnected.
        m_timer.stop();
        say(QStringLiteral("DISCONNECTED %1").arg(m_number));
    }

    // A QPointer, so the checks above see null if the socket has been deleted.
    QPointer<QTcpSocket> m_socket;
    bool m_flushedSaid = false;
    int m_number;
    const Options& m_options;
    // The Feeder owns this and shares it with every session.
    LineSource& m_source;
    QTimer m_timer;
    QTimer m_writeTimer;
    QByteArray m_pending;
    bool m_closeWhenWritten = false;
    LoginState m_loginState = LoginState::None;
    QByteArray m_input;
    qint64 m_sent = 0;
    // Bytes queued for the connection, and those the system has taken.
    qint64 m_queued = 0;
    qint64 m_inSystem = 0;
    // Under --report-accepted: where each generated line not yet taken ends
    // in the connection's bytes, and its sequence number.
    QList<std::pair<qint64, qint64>> m_lineEnds;
};

// The server: one session per client.
class Feeder : public QObject {
public:
    // The Feeder holds the only LineSource, so sequence numbers continue from one connection to
    // the next instead of starting again at 1.
    explicit Feeder(const Options& options) : m_options(options), m_source(options) {
        connect(&m_server, &QTcpServer::newConnection, this, &Feeder::onNewConnection);
    }
    // The server listens on loopback only. A port of 0 lets the system choose, and port() reports
    // the one chosen.
    bool listen(quint16 port) { return m_server.listen(QHostAddress::LocalHost, port); }
    // The exchange calls the collector: again after a short pause whenever
    // the call fails or ends, until --sessions calls have ended.
    void call() {
        auto* socket = new QTcpSocket(this);
        // A --bind address that cannot be bound is reported as BIND-FAILED, and no call is made.
        if (!m_options.bindAddress.isEmpty() && !socket->bind(QHostAddress(m_options.bindAddress), 0)) {
            say(QStringLiteral("BIND-FAILED %1").arg(socket->errorString()));
            QCoreApplication::exit(2);
            return;
        }
        // Once the call connects, the session is made and numbered. On disconnect, the session is
        // deleted and the end is counted. onSessionEnded is connected before callAgain, so the
        // count is already updated when callAgain checks it.
        connect(socket, &QTcpSocket::connected, this, [this, socket] {
            auto* session = new Session(socket, ++m_connections, m_options, m_source, this);
            connect(socket, &QTcpSocket::disconnected, session, &QObject::deleteLater);
            connect(socket, &QTcpSocket::disconnected, this, &Feeder::onSessionEnded);
            connect(socket, &QTcpSocket::disconnected, this, &Feeder::callAgain);
        });
        connect(socket, &QTcpSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError) {
            // Errors on a connected socket are left to its disconnect handling. A socket no longer
            // parented to the Feeder now belongs to a Session, so its errors are skipped too. Only
            // a failed call is reported and retried.
            if (socket->state() == QAbstractSocket::ConnectedState || socket->parent() != this)
                return;
            say(QStringLiteral("CALL-FAILED %1").arg(socket->errorString()));
            socket->deleteLater();
            callAgain();
        });
        socket->connectToHost(m_options.connectHost, m_options.connectPort);
    }
    quint16 port() const { return m_server.serverPort(); }
    QString errorString() const { return m_server.errorString(); }

private:
    void onNewConnection() {
        // One newConnection signal can stand for several waiting clients, so every pending one is
        // taken.
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            auto* session = new Session(socket, ++m_connections, m_options, m_source, this);
            connect(socket, &QTcpSocket::disconnected, session, &QObject::deleteLater);
            connect(socket, &QTcpSocket::disconnected, this, &Feeder::onSessionEnded);
        }
    }
    void onSessionEnded() {
        // With --sessions 3, the program quits when the third connection ends. With 0 it never
        // counts toward quitting.
        if (m_options.sessions > 0 && ++m_ended >= m_options.sessions)
            QCoreApplication::quit();
    }
    void callAgain() {
        // Once enough sessions have ended, no new call is made. Otherwise the next call follows
        // after a 500 ms pause.
        if (m_options.sessions > 0 && m_ended >= m_options.sessions)
            return;
        QTimer::singleShot(500, this, &Feeder::call);
    }

    const Options& m_options;
    LineSource m_source;
    QTcpServer m_server;
    int m_connections = 0;
    int m_ended = 0;
};

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("pabx-feed"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Stands in for a PABX's call-record output: a TCP server "
                       "on 127.0.0.1 that sends call-record lines to each "
                       "client that connects. Prints \"READY <port>\" once "
                       "listening, then CONNECTED/SENT/FLUSHED/ACCEPTED/RECEIVED/LOGGED-IN/LOGIN-REFUSED/"
                       "DISCONNECTED lines as clients come and go."));
    parser.addHelpOption();
    const QCommandLineOption portOpt(QStringLiteral("port"),
                                     QStringLiteral("TCP port to listen on; 0 picks a free one."),
                                     QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption fileOpt(
        QStringLiteral("file"),
        QStringLiteral("Send the lines of this file (cycled) instead of generated ones."),
        QStringLiteral("path"));
    const QCommandLineOption asIsOpt(
        QStringLiteral("as-is"),
        QStringLiteral("With --file: send each line as it stands in the file, its own line ending (or none) "
                       "and every byte kept; --ending is not used."));
    const QCommandLineOption countOpt(
        QStringLiteral("count"),
        QStringLiteral("Lines sent to each connection (default: 10, or the file's lines)."),
        QStringLiteral("n"));
    const QCommandLineOption endingOpt(QStringLiteral("ending"),
                                       QStringLiteral("Line ending: crlf, lf or cr (default crlf)."),
                                       QStringLiteral("kind"), QStringLiteral("crlf"));
    const QCommandLineOption rateOpt(
        QStringLiteral("rate"),
        QStringLiteral("Lines per second; 0 sends everything in one burst (default)."), QStringLiteral("n"),
        QStringLiteral("0"));
    const QCommandLineOption disconnectOpt(QStringLiteral("disconnect-after"),
                                           QStringLiteral("Close the connection after this many lines."),
                                           QStringLiteral("n"));
    const QCommandLineOption telnetOpt(
        QStringLiteral("telnet"), QStringLiteral("Act as a telnet server: offer options at connect and put a "
                                                 "telnet NOP after every tenth line."));
    const QCommandLineOption sessionsOpt(
        QStringLiteral("sessions"), QStringLiteral("Exit after this many connections have ended; 0 = never."),
        QStringLiteral("n"), QStringLiteral("0"));
    const QCommandLineOption connectOpt(
        QStringLiteral("connect"),
        QStringLiteral(
            "Act as an exchange that calls the collector: connect to HOST:PORT (again after a short "
            "pause whenever the call fails or ends) instead of listening."),
        QStringLiteral("host:port"));
    const QCommandLineOption bindOpt(QStringLiteral("bind"),
                                     QStringLiteral("With --connect: the local address to call from."),
                                     QStringLiteral("address"));
    const QCommandLineOption blankOpt(QStringLiteral("blank-lines"),
                                      QStringLiteral("Send an empty line after every record."));
    const QCommandLineOption chunkOpt(
        QStringLiteral("chunk"),
        QStringLiteral("Write n bytes at a time with a short pause between (0 = whole writes)."),
        QStringLiteral("n"), QStringLiteral("0"));
    const QCommandLineOption tailOpt(
        QStringLiteral("tail"),
        QStringLiteral("With --disconnect-after: send this text without a line ending just before closing."),
        QStringLiteral("text"));
    const QCommandLineOption loginOpt(
        QStringLiteral("login"),
        QStringLiteral(
            "Demand the SMDR login first: a \"-\" prompt, the command SMDR, an \"Enter Password:\" "
            "prompt and this password; records then come in pages under a page header."),
        QStringLiteral("password"));
    const QCommandLineOption pageOpt(QStringLiteral("page-lines"),
                                     QStringLiteral("With --login: records per page (default 5)."),
                                     QStringLiteral("n"), QStringLiteral("5"));
    const QCommandLineOption echoOpt(
        QStringLiteral("echo"),
        QStringLiteral("Echo what the client types (its login answers and their line breaks), as a telnet "
                       "port does."));
    const QCommandLineOption rejectOpt(
        QStringLiteral("reject-text"),
        QStringLiteral("With --login: the answer to a wrong password before the prompt comes again "
                       "(default \"Invalid Password\"; empty: only the prompt)."),
        QStringLiteral("text"));
    const QCommandLineOption loginEndingOpt(
        QStringLiteral("login-ending"),
        QStringLiteral("With --login: the line break of the dialogue, crlf, lf or cr (default crlf)."),
        QStringLiteral("kind"), QStringLiteral("crlf"));
    const QCommandLineOption acceptedOpt(
        QStringLiteral("report-accepted"),
        QStringLiteral("Print \"ACCEPTED <connection> <sequence>\" for each generated line once the system's "
                       "TCP has taken all of its bytes: the lines the exchange has let go of."));
    parser.addOptions({portOpt, fileOpt,       asIsOpt,   countOpt,       endingOpt,
                       rateOpt, disconnectOpt, telnetOpt, sessionsOpt,    connectOpt,
                       bindOpt, blankOpt,      chunkOpt,  tailOpt,        loginOpt,
                       pageOpt, echoOpt,       rejectOpt, loginEndingOpt, acceptedOpt});
    // process prints help or rejects unknown options and exits before any of the checks below.
    parser.process(app);

    // Writes the reason to stderr and gives exit code 2 for main to return.
    auto fail = [](const QString& text) {
        std::fputs(("pabx-feed: " + text + "\n").toLocal8Bit().constData(), stderr);
        return 2;
    };

    Options options;
    bool ok = false;
    // Port 0 is allowed and means the system picks one. READY reports the port actually in use.
    const uint port = parser.value(portOpt).toUInt(&ok);
    if (!ok || port > 65535)
        return fail(QStringLiteral("--port must be a number from 0 to 65535"));
    const QString ending = parser.value(endingOpt).toLower();
    if (ending == QLatin1String("crlf"))
        options.ending = "\r\n";
    else if (ending == QLatin1String("lf"))
        options.ending = "\n";
    else if (ending == QLatin1String("cr"))
        options.ending = "\r";
    else
        return fail(QStringLiteral("--ending must be crlf, lf or cr"));
    if (parser.isSet(fileOpt)) {
        QFile file(parser.value(fileOpt));
        if (!file.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString()));
        const QByteArray all = file.readAll();
        // The file is cut after each LF, and a last piece without one is kept. "a\r\nb" gives
        // "a\r\n" and "b".
        if (parser.isSet(asIsOpt)) {
            // Cut after each LF (a CR LF stays whole), keeping every byte.
            qsizetype from = 0;
            while (from < all.size()) {
                const qsizetype lf = all.indexOf('\n', from);
                const qsizetype end = lf < 0 ? all.size() : lf + 1;
                options.rawLines << all.mid(from, end - from);
                from = end;
            }
            if (options.rawLines.isEmpty())
                return fail(QStringLiteral("%1 holds no lines").arg(file.fileName()));
        }
        // The plain lines are filled even under --as-is. This makes the empty-file check cover
        // both modes and lets --report-accepted see that a file is in use. "a\r\nb\n" gives "a"
        // and "b", because the empty piece after the final LF is dropped.
        for (QByteArray line : all.split('\n')) {
            if (line.endsWith('\r'))
                line.chop(1);
            options.fileLines << QString::fromLatin1(line);
        }
        if (!options.fileLines.isEmpty() && options.fileLines.last().isEmpty())
            options.fileLines.removeLast();
        if (options.fileLines.isEmpty())
            return fail(QStringLiteral("%1 holds no lines").arg(file.fileName()));
        // By default each connection gets one pass through the file.
        options.count = options.rawLines.isEmpty() ? options.fileLines.size() : options.rawLines.size();
    } else if (parser.isSet(asIsOpt)) {
        return fail(QStringLiteral("--as-is needs --file"));
    }
    // Read after the file, so an explicit --count wins over the file's line count.
    if (parser.isSet(countOpt)) {
        options.count = parser.value(countOpt).toLongLong(&ok);
        if (!ok || options.count < 0)
            return fail(QStringLiteral("--count must be a number of 0 or more"));
    }
    options.rate = parser.value(rateOpt).toDouble(&ok);
    if (!ok || options.rate < 0)
        return fail(QStringLiteral("--rate must be a number of 0 or more"));
    if (parser.isSet(disconnectOpt)) {
        options.disconnectAfter = parser.value(disconnectOpt).toLongLong(&ok);
        if (!ok || options.disconnectAfter < 0)
            return fail(QStringLiteral("--disconnect-after must be a number of 0 or more"));
    }
    options.telnet = parser.isSet(telnetOpt);
    options.sessions = parser.value(sessionsOpt).toInt(&ok);
    if (!ok || options.sessions < 0)
        return fail(QStringLiteral("--sessions must be a number of 0 or more"));

    if (parser.isSet(connectOpt)) {
        const QString target = parser.value(connectOpt);
        const qsizetype colon = target.lastIndexOf(QLatin1Char(':'));
        const uint callPort = colon > 0 ? target.mid(colon + 1).toUInt(&ok) : 0;
        if (colon <= 0 || !ok || callPort < 1 || callPort > 65535)
            return fail(QStringLiteral("--connect must be HOST:PORT with a port from 1 to 65535"));
        options.connectHost = target.left(colon);
        options.connectPort = static_cast<quint16>(callPort);
    }
    if (parser.isSet(bindOpt)) {
        options.bindAddress = parser.value(bindOpt);
        // The address must parse as an IP. A null QHostAddress means it did not.
        if (QHostAddress(options.bindAddress).isNull())
            return fail(QStringLiteral("--bind must be an IP address"));
    }
    options.blankLines = parser.isSet(blankOpt);
    options.chunk = parser.value(chunkOpt).toInt(&ok);
    if (!ok || options.chunk < 0)
        return fail(QStringLiteral("--chunk must be a number of 0 or more"));
    options.tail = parser.value(tailOpt).toLatin1();
    options.loginPassword = parser.value(loginOpt).toLatin1();
    // An empty password is refused, because an empty loginPassword means no login dialogue at all.
    if (parser.isSet(loginOpt) && options.loginPassword.isEmpty())
        return fail(QStringLiteral("--login needs a password"));
    options.echo = parser.isSet(echoOpt);
    options.reportAccepted = parser.isSet(acceptedOpt);
    const QString loginEnding = parser.value(loginEndingOpt).toLower();
    if (loginEnding == QLatin1String("crlf"))
        options.loginEnding = "\r\n";
    else if (loginEnding == QLatin1String("lf"))
        options.loginEnding = "\n";
    else if (loginEnding == QLatin1String("cr"))
        options.loginEnding = "\r";
    else
        return fail(QStringLiteral("--login-ending must be crlf, lf or cr"));
    // The text is replaced only when the option is given, so an explicit empty text means the
    // prompt alone follows a wrong password.
    if (parser.isSet(rejectOpt))
        options.rejectText = parser.value(rejectOpt).toLatin1();
    options.pageLines = parser.value(pageOpt).toInt(&ok);
    if (!ok || options.pageLines < 1)
        return fail(QStringLiteral("--page-lines must be a number of 1 or more"));

    // Made only after every option has been checked. options is declared first, so it outlives the
    // feeder.
    Feeder feeder(options);
    // In --connect mode nothing listens, so --port is not used.
    if (!options.connectHost.isEmpty()) {
        say(QStringLiteral("CALLING %1:%2").arg(options.connectHost).arg(options.connectPort));
        feeder.call();
        return app.exec();
    }
    if (!feeder.listen(static_cast<quint16>(port)))
        return fail(QStringLiteral("cannot listen on 127.0.0.1:%1: %2").arg(port).arg(feeder.errorString()));
    // READY is printed only after listening succeeds, so a reader can connect as soon as it sees
    // this line.
    say(QStringLiteral("READY %1").arg(feeder.port()));
    return app.exec();
}
