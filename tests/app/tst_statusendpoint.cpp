// The status endpoint against readers that misbehave: what it reads of a
// request (tables), and the built collector under a header flood, a body
// flood and more idle and slow connections than it has file handles, with
// PABX lines flowing and batches going to the platform the whole time.

#include "../cloud/cloudfixture.h"
#include "app/metricsserver.h"
#include "nothinglostfixture.h"
#include "platform/processlimits.h"
#include "support/program.h"
#include "support/testenv.h"
#include "support/toolprocess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using NothingLost::toolPath;

namespace {

// Every test here uses this token. Its comma, semicolon and equals sign let the cases check that
// the value is compared whole, and not cut where header lists or parameters would split.
const QByteArray kToken = QByteArrayLiteral("ab,c;d=e");

// Sends request on a new connection and reads until the endpoint closes it
// (or timeoutMs passes); what came back.
QByteArray exchange(quint16 port, const QByteArray& request, int timeoutMs = 5000) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // An unreachable port gives an empty reply. statusCode reads that as 0, so a caller polling
    // inside qWaitFor simply tries again.
    if (!socket.waitForConnected(timeoutMs))
        return {};
    socket.write(request);
    QByteArray reply;
    QElapsedTimer t;
    t.start();
    // The reply is only complete once the endpoint closes, because no Content-Length is read here.
    // Waiting in 100 ms steps notices the close soon after it happens, while timeoutMs still
    // bounds a peer that keeps the connection open.
    while (t.elapsed() < timeoutMs && socket.state() == QAbstractSocket::ConnectedState) {
        socket.waitForReadyRead(100);
        reply += socket.readAll();
    }
    // Bytes that arrived together with the close are picked up by this last read.
    reply += socket.readAll();
    return reply;
}

int statusCode(const QByteArray& reply) {
    // Takes the three characters after "HTTP/1.1 ", so "HTTP/1.1 431 ..." gives 431. Any other
    // start, including an empty reply, gives 0, which matches no expected code.
    return reply.startsWith("HTTP/1.1 ") ? reply.mid(9, 3).toInt() : 0;
}

QByteArray body(const QByteArray& reply) {
    // The body is whatever follows the first blank line (CRLF CRLF). A reply without one yields an
    // empty body, not the whole reply.
    const qsizetype end = reply.indexOf("\r\n\r\n");
    return end < 0 ? QByteArray() : reply.mid(end + 4);
}

qint64 rssKb(qint64 pid) {
    // Reads the resident set size from the Linux /proc file of the process. It returns -1 when the
    // file cannot be opened or has no VmRSS line.
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// The sequence numbers of the feed's lines (third field) in texts.
QList<qint64> sequences(const QList<QByteArray>& lines) {
    QList<qint64> out;
    for (const QByteArray& line : lines) {
        // simplified() collapses runs of spaces, so the third field is found however the feed pads
        // its columns. Lines with fewer than three fields are skipped, and a field that is not a
        // number counts as 0.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 2)
            out << fields[2].toLongLong();
    }
    return out;
}

} // namespace

class TestStatusEndpoint : public QObject {
    Q_OBJECT
private slots:
    void headIsReadWithinItsCap_data();
    void headIsReadWithinItsCap();
    void bearerTokenIsComparedWhole_data();
    void bearerTokenIsComparedWhole();
    void everyRequestGetsItsOneAnswer_data();
    void everyRequestGetsItsOneAnswer();
    void attackedEndpointLeavesCollectionAlone();
    void openFileLimitIsRaisedAtStart();
};

// Each row holds the bytes received so far, the expected Parse outcome as an int, and the path.
// The path is checked only when the head is Complete.
void TestStatusEndpoint::headIsReadWithinItsCap_data() {
    using Parse = StatusHttp::Head::Parse;
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<int>("parse");
    QTest::addColumn<QByteArray>("path");
    // One byte more than MaxHeadBytes, so any row containing it exceeds the cap whether or not an
    // end of head follows.
    const QByteArray longLine(StatusHttp::MaxHeadBytes + 1, 'a');
    QTest::newRow("get") << QByteArray("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n") << int(Parse::Complete)
                         << QByteArray("/metrics");
    // Bare LF line ends and HTTP/1.0 are accepted, and the query string is not part of the path.
    QTest::newRow("bare line feeds, a query")
        << QByteArray("GET /status?x=1 HTTP/1.0\nA: b\n\n") << int(Parse::Complete) << QByteArray("/status");
    // There is no blank line yet, but the head is under the cap, so the reader must wait for more
    // bytes and not refuse.
    QTest::newRow("head not ended yet")
        << QByteArray("GET /status HTTP/1.1\r\nHost: x\r\n") << int(Parse::Incomplete) << QByteArray();
    QTest::newRow("endless request line")
        << QByteArray("GET /") + longLine << int(Parse::TooLarge) << QByteArray();
    QTest::newRow("endless header") << QByteArray("GET / HTTP/1.1\r\nX: ") + longLine << int(Parse::TooLarge)
                                    << QByteArray();
    // Even a head that does end is refused when its end lies past the cap.
    QTest::newRow("head ends beyond the cap") << QByteArray("GET / HTTP/1.1\r\nX: ") + longLine + "\r\n\r\n"
                                              << int(Parse::TooLarge) << QByteArray();
    QTest::newRow("not HTTP") << QByteArray("HELLO\r\n\r\n") << int(Parse::Malformed) << QByteArray();
    QTest::newRow("unknown version") << QByteArray("GET /status HTTP/2.0\r\n\r\n") << int(Parse::Malformed)
                                     << QByteArray();
    // A target that does not start with '/' is refused as Malformed, even with a known path inside
    // it.
    QTest::newRow("absolute target") << QByteArray("GET http://x/status HTTP/1.1\r\n\r\n")
                                     << int(Parse::Malformed) << QByteArray();
    // Obsolete line folding, a space before the colon and a control byte in a value each make the
    // head Malformed.
    QTest::newRow("folded header") << QByteArray("GET /status HTTP/1.1\r\nA: b\r\n c\r\n\r\n")
                                   << int(Parse::Malformed) << QByteArray();
    QTest::newRow("space before colon")
        << QByteArray("GET /status HTTP/1.1\r\nA : b\r\n\r\n") << int(Parse::Malformed) << QByteArray();
    QTest::newRow("control character in a value")
        << QByteArray("GET /status HTTP/1.1\r\nA: b\x01\r\n\r\n") << int(Parse::Malformed) << QByteArray();
}

void TestStatusEndpoint::headIsReadWithinItsCap() {
    QFETCH(QByteArray, received);
    QFETCH(int, parse);
    QFETCH(QByteArray, path);
    const StatusHttp::Head head = StatusHttp::readHead(received);
    QCOMPARE(int(head.parse), parse);
    // Rows that are not Complete carry an empty path, which is not compared.
    if (head.parse == StatusHttp::Head::Parse::Complete)
        QCOMPARE(head.path, path);
}

// The scheme word matches without regard to case and may be followed by more than one space. The
// token must match byte for byte, in full and in its own case.
void TestStatusEndpoint::bearerTokenIsComparedWhole_data() {
    QTest::addColumn<QList<QByteArray>>("authorization");
    QTest::addColumn<bool>("matches");
    QTest::newRow("as set") << QList<QByteArray>{"Bearer " + kToken} << true;
    QTest::newRow("scheme in lower case") << QList<QByteArray>{"bearer " + kToken} << true;
    QTest::newRow("scheme in capitals, two spaces") << QList<QByteArray>{"BEARER  " + kToken} << true;
    // An empty list stands for a request with no Authorization header. An empty header value fails
    // the same way.
    QTest::newRow("none") << QList<QByteArray>{} << false;
    QTest::newRow("empty") << QList<QByteArray>{""} << false;
    QTest::newRow("cut at the comma") << QList<QByteArray>{"Bearer ab"} << false;
    QTest::newRow("cut at the semicolon") << QList<QByteArray>{"Bearer ab,c"} << false;
    QTest::newRow("one character short") << QList<QByteArray>{"Bearer " + kToken.chopped(1)} << false;
    QTest::newRow("one character more") << QList<QByteArray>{"Bearer " + kToken + "x"} << false;
    QTest::newRow("other case") << QList<QByteArray>{"Bearer " + kToken.toUpper()} << false;
    QTest::newRow("other scheme") << QList<QByteArray>{"Basic " + kToken} << false;
    QTest::newRow("no scheme") << QList<QByteArray>{kToken} << false;
    // A request with two Authorization headers fails as a whole, even when one of them holds the
    // right token.
    QTest::newRow("twice, once right") << QList<QByteArray>{"Bearer x", "Bearer " + kToken} << false;
}

void TestStatusEndpoint::bearerTokenIsComparedWhole() {
    QFETCH(QList<QByteArray>, authorization);
    QFETCH(bool, matches);
    // The list holds every Authorization value of one request, in the order received.
    QCOMPARE(StatusHttp::bearerMatches(authorization, kToken), matches);
}

// withBody says whether the body must be as long as the Content-Length header. When it is false,
// no body bytes may follow, although Content-Length is still required.
void TestStatusEndpoint::everyRequestGetsItsOneAnswer_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("withBody");
    const QByteArray auth = "Authorization: Bearer " + kToken + "\r\n";
    QTest::newRow("GET /status") << "GET /status HTTP/1.1\r\n" + auth + "\r\n" << 200 << true;
    // A lower-case header name and a lower-case scheme are both accepted.
    QTest::newRow("GET /metrics, lower-case scheme")
        << "GET /metrics HTTP/1.1\r\nauthorization: bearer " + kToken + "\r\n\r\n"
        << 200 << true;
    QTest::newRow("HEAD: headers only") << "HEAD /metrics HTTP/1.1\r\n" + auth + "\r\n" << 200 << false;
    QTest::newRow("no token") << QByteArray("GET /status HTTP/1.1\r\n\r\n") << 401 << true;
    QTest::newRow("token cut at the comma")
        << QByteArray("GET /status HTTP/1.1\r\nAuthorization: Bearer ab\r\n\r\n") << 401 << true;
    // Authorization is judged before the method. An authorized POST gets 405, while the same POST
    // without a token gets 401.
    QTest::newRow("POST") << "POST /status HTTP/1.1\r\n" + auth + "Content-Length: 3\r\n\r\nabc" << 405
                          << true;
    QTest::newRow("PUT") << "PUT /metrics HTTP/1.1\r\n" + auth + "\r\n" << 405 << true;
    QTest::newRow("DELETE") << "DELETE /metrics HTTP/1.1\r\n" + auth + "\r\n" << 405 << true;
    QTest::newRow("POST without token")
        << QByteArray("POST /status HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc") << 401 << true;
    // A GET that announces a body is answered 400.
    QTest::newRow("GET with a body") << "GET /status HTTP/1.1\r\n" + auth + "Content-Length: 5\r\n\r\nhello"
                                     << 400 << true;
    // A path that climbs out of /status is not treated as /status. It gets 404 with no body, even
    // with a valid token.
    QTest::newRow("path traversal") << "GET /status/../../etc/passwd HTTP/1.1\r\n" + auth + "\r\n"
                                    << 404 << false;
    // An unknown path gets 404 without any token. Unknown paths are answered before the token is
    // checked, unlike /status, which answers 401.
    QTest::newRow("unknown path") << QByteArray("GET /nothing HTTP/1.1\r\n\r\n") << 404 << false;
    // Bytes that do not form an HTTP request line get 400 with a body.
    QTest::newRow("garbage") << QByteArray("\x16\x03\x01\x02\x05\r\n\r\n") << 400 << true;
    // The header value alone is MaxHeadBytes long, so the head passes the cap and the answer is
    // 431.
    QTest::newRow("header too large")
        << "GET /status HTTP/1.1\r\n" + auth + "X: " + QByteArray(StatusHttp::MaxHeadBytes, 'x') + "\r\n\r\n"
        << 431 << true;
}

// The answers of a running endpoint, each on its own connection, closed
// after the one answer.
void TestStatusEndpoint::everyRequestGetsItsOneAnswer() {
    QFETCH(QByteArray, request);
    QFETCH(int, code);
    QFETCH(bool, withBody);
    // The status callback returns a fixed object, so no collector state is involved in these
    // answers.
    MetricsServer server([] { return QJsonObject{{QStringLiteral("collector"), QJsonObject()}}; });
    QString error;
    // Port 0 lets the system pick a free port, which server.port() then reports.
    QVERIFY2(server.listen(QStringLiteral("127.0.0.1:0"),
                           MetricsServer::Exposure{false, QString::fromLatin1(kToken)}, &error),
             qPrintable(error));
    QByteArray reply;
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, server.port());
    QVERIFY(socket.waitForConnected(3000));
    socket.write(request);
    // Read until the endpoint ends the connection (the event loop runs the endpoint).
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     reply += socket.readAll();
                     return socket.state() != QAbstractSocket::ConnectedState;
                 },
                 5000),
             reply.constData());
    reply += socket.readAll();
    QCOMPARE(statusCode(reply), code);
    QVERIFY2(reply.contains("\r\nConnection: close\r\n"), reply.constData());
    // Takes the digits between "Content-Length: " (16 characters) and the next CR. For example,
    // "Content-Length: 42\r\n" gives 42.
    const qsizetype lengthAt = reply.indexOf("Content-Length: ");
    QVERIFY(lengthAt > 0);
    const int length = reply.mid(lengthAt + 16, reply.indexOf('\r', lengthAt) - lengthAt - 16).toInt();
    QCOMPARE(body(reply).size(), withBody ? length : 0);
    // The extra headers are checked per code: the challenge on 401, the allowed methods on 405,
    // and the content type of each 200 path.
    if (code == 401)
        QVERIFY(reply.contains("WWW-Authenticate: Bearer\r\n"));
    if (code == 405)
        QVERIFY(reply.contains("Allow: GET, HEAD\r\n"));
    if (code == 200 && request.contains("/metrics"))
        QVERIFY(reply.contains("Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n"));
    if (code == 200 && request.contains("/status"))
        QVERIFY(reply.contains("Content-Type: application/json\r\n"));
    // QTRY_COMPARE keeps the event loop running until the server has dropped its side of the
    // closed connection.
    QTRY_COMPARE(server.connections(), 0);
}

void TestStatusEndpoint::attackedEndpointLeavesCollectionAlone() {
    // kLines / 25 * 25 rounds down to whole groups of 25. With 300 that is all 300 lines, so the
    // upload wait below expects every line.
    constexpr int kLines = 300;
    // The collector gets 256 handles, and the idle flood opens 100 more connections than that.
    constexpr int kFileLimit = 256;
    PlatformServer platform;
    QVERIFY(platform.start());
    ToolProcess feed(toolPath("pabx-feed"),
                     {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--count"),
                      QString::number(kLines), QStringLiteral("--rate"), QStringLiteral("40")});
    // The feed tool listens on a port of its own choosing and reports it. A result of 0 means it
    // never became ready.
    const quint16 pabxPort = feed.waitForReadyPort();
    QVERIFY(pabxPort);
    QTemporaryDir dir;
    const QString app = TestEnv::folder(dir);
    const quint16 statusPort = TestEnv::freePort();
    // A token with a comma and a semicolon, written as it is.
    QVERIFY(NothingLost::prepare(
        app, platform.url(), 25, pabxPort, 0,
        "[Status]\nPublishSeconds=1\nListen=127.0.0.1:" + QByteArray::number(statusPort) +
            "\nAllowRemote=no\nToken=" + kToken + "\n",
        QStringLiteral("ATTACK1")));

    ProgramRun run(app);
    // The open-file limit a small service gets, soft and hard alike.
    run.process().setChildProcessModifier([] { ProcessLimits::setOpenFiles(kFileLimit, kFileLimit); });
    QVERIFY(run.start(true));
    QVERIFY2(run.waitForLog(QStringLiteral("status and metrics served on")), qPrintable(run.log()));
    // Waits for the feed to report its first connection, so lines are moving before any attack
    // starts.
    QVERIFY2(!feed.waitFor(QStringLiteral("CONNECTED 1"), 20000).isNull(), qPrintable(run.log()));
    const qint64 pid = run.process().processId();
    // The short pause lets start-up settle before the memory baseline is taken.
    QTest::qWait(500);
    const qint64 rssBefore = rssKb(pid);

    // A header that never ends: refused once the cap is passed, whatever follows.
    {
        QTcpSocket flood;
        flood.connectToHost(QHostAddress::LocalHost, statusPort);
        QVERIFY(flood.waitForConnected(3000));
        // The header value is left open and never gets a CRLF, so the head never ends.
        flood.write("GET /metrics HTTP/1.1\r\nX-Flood: ");
        QByteArray reply;
        // 64 chunks of 64 KiB make 4 MiB, far beyond MaxHeadBytes. The loop stops early once the
        // endpoint closes the connection.
        const QByteArray chunk(64 * 1024, 'h');
        for (int i = 0; i < 64 && flood.state() == QAbstractSocket::ConnectedState; ++i) {
            flood.write(chunk);
            flood.waitForBytesWritten(200);
            reply += flood.readAll();
        }
        // The reply counts as received once its own head has ended.
        QVERIFY(QTest::qWaitFor([&] { return (reply += flood.readAll()).contains("\r\n\r\n"); }, 3000));
        QCOMPARE(statusCode(reply), 431);
    }
    // A body of 400 MB announced, 32 MB of it sent: answered from the head alone.
    {
        QTcpSocket flood;
        flood.connectToHost(QHostAddress::LocalHost, statusPort);
        QVERIFY(flood.waitForConnected(3000));
        // The head announces 400000000 bytes. The 512 chunks of 64 KiB below send 32 MiB of it.
        flood.write("POST /status HTTP/1.1\r\nAuthorization: Bearer " + kToken +
                    "\r\nContent-Length: 400000000\r\n\r\n");
        QByteArray reply;
        const QByteArray chunk(64 * 1024, 'b');
        for (int i = 0; i < 512 && flood.state() == QAbstractSocket::ConnectedState; ++i) {
            flood.write(chunk);
            flood.waitForBytesWritten(200);
            reply += flood.readAll();
        }
        QVERIFY(QTest::qWaitFor([&] { return (reply += flood.readAll()).contains("\r\n\r\n"); }, 3000));
        // A 405 for an authorized POST depends on the head alone; the flood of body bytes does not
        // delay it.
        QCOMPARE(statusCode(reply), 405);
    }
    // More idle connections than the collector has file handles, and some
    // that send their request a byte at a time.
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    // 356 connections are started without waiting for any of them, so many are still being set up
    // while the next steps run.
    for (int i = 0; i < kFileLimit + 100; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost(QHostAddress::LocalHost, statusPort);
    }
    std::vector<std::unique_ptr<QTcpSocket>> slow;
    for (int i = 0; i < 20; ++i) {
        slow.push_back(std::make_unique<QTcpSocket>());
        slow.back()->connectToHost(QHostAddress::LocalHost, statusPort);
    }
    // The slow sockets send one byte of this request per second for 8 seconds, only its first 8
    // bytes. None of them completes a head.
    const QByteArray slowRequest = "GET /metrics HTTP/1.1\r\nAuthorization: Bearer " + kToken + "\r\n\r\n";
    // A reader that asks at once is answered however many others sit idle.
    QTest::qWait(500);
    {
        QByteArray reply;
        // Retried for up to 10 s until a 200 arrives. A fresh request must be served while
        // hundreds of idle connections are open.
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         reply = exchange(statusPort, "GET /metrics HTTP/1.1\r\nAuthorization: Bearer " +
                                                          kToken + "\r\n\r\n");
                         return statusCode(reply) == 200;
                     },
                     10000),
                 reply.constData());
    }
    for (int second = 0; second < 8; ++second) {
        for (auto& s : slow)
            if (s->state() == QAbstractSocket::ConnectedState)
                s->write(slowRequest.mid(second, 1));
        QTest::qWait(1000);
    }
    // Counts the entries of the collector's /proc fd folder, one per open handle.
    int openFiles = int(
        QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::System).size());
    qInfo("during the attack: %d files open in the collector, RSS %lld -> %lld kB", openFiles, rssBefore,
          rssKb(pid));
    // The check requires fewer than 128 open handles while 376 client sockets were started, so the
    // endpoint cannot be keeping one handle for each of them.
    QVERIFY2(openFiles < kFileLimit / 2, qPrintable(QString::number(openFiles)));
    // The slow ones were dropped once their time was up: none got an answer.
    for (auto& s : slow)
        QVERIFY(!s->readAll().startsWith("HTTP/1.1 200"));
    // Destroying the sockets closes every client connection before the memory and recovery checks.
    idle.clear();
    slow.clear();

    // Memory stayed where it was (nothing of the floods was kept).
    const qint64 rssAfter = rssKb(pid);
    // Growth must stay under 32 MiB (32 * 1024 kB), although 4 MiB of header and 32 MiB of body
    // were sent.
    QVERIFY2(rssAfter - rssBefore < 32 * 1024,
             qPrintable(QStringLiteral("%1 -> %2 kB").arg(rssBefore).arg(rssAfter)));

    // The endpoint answers again once the attackers are gone.
    QByteArray metrics;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     // Retried for up to 20 s while the endpoint recovers. This request also uses
                     // a lower-case scheme and an explicit Connection: close.
                     metrics = exchange(statusPort, "GET /metrics HTTP/1.1\r\nAuthorization: bearer " +
                                                        kToken + "\r\nConnection: close\r\n\r\n");
                     return statusCode(metrics) == 200;
                 },
                 20000),
             metrics.constData());
    // The body must contain the tevrin_build_info metric, which shows that real metrics came back.
    QVERIFY(body(metrics).contains("tevrin_build_info"));

    // Every line of the feed reached the platform exactly once, or waits in
    // the queue for its batch.
    QVERIFY2(!feed.waitFor(QStringLiteral("FLUSHED 1 "), 30000).isEmpty(), qPrintable(run.log()));
    QList<QByteArray> uploaded;
    // Gathers the non-blank lines of every file part of every request the platform received. Parts
    // without a filename are skipped.
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     uploaded.clear();
                     for (const QJsonObject& request : platform.requests())
                         for (const QJsonValue& part : request.value(QStringLiteral("parts")).toArray())
                             if (!part.toObject().value(QStringLiteral("filename")).toString().isEmpty())
                                 for (const QByteArray& line :
                                      PlatformServer::savedBytes(part.toObject()).split('\n'))
                                     if (!line.trimmed().isEmpty())
                                         uploaded << line;
                     return uploaded.size() >= kLines / 25 * 25;
                 },
                 30000),
             qPrintable(run.log()));
    // The collector is stopped first, so the records still queued are read from a finished
    // process.
    QCOMPARE(run.terminate(), 0);
    // Uploaded and still-queued lines together must give 1 to 300 exactly once each. Any loss or
    // duplicate changes the sorted list.
    QList<qint64> seen = sequences(uploaded) + sequences(NothingLost::storedRecords(run));
    std::sort(seen.begin(), seen.end());
    QList<qint64> expected;
    for (int i = 1; i <= kLines; ++i)
        expected << i;
    QCOMPARE(seen, expected);
    // Running out of handles must not show up in the log at any point of the attack.
    QVERIFY2(!run.log().contains(QStringLiteral("Too many open files")), qPrintable(run.log()));
}

// A service started with a low soft limit under a higher hard one gets
// every handle the hard limit allows.
void TestStatusEndpoint::openFileLimitIsRaisedAtStart() {
    QTemporaryDir dir;
    const QString app = TestEnv::folder(dir);
    ProgramRun run(app);
    // A soft limit of 256 under a hard limit of 4096, set in the child before the program starts.
    run.process().setChildProcessModifier([] { ProcessLimits::setOpenFiles(256, 4096); });
    QVERIFY(run.start(true));
    QVERIFY2(run.waitForLog(QStringLiteral("open-file limit raised from 256 to 4096")),
             qPrintable(run.log()));
    QFile limits(QStringLiteral("/proc/%1/limits").arg(run.process().processId()));
    QVERIFY(limits.open(QIODevice::ReadOnly));
    const QByteArray text = limits.readAll();
    // The /proc limits file lists the soft value and then the hard value. Both must read 4096.
    QVERIFY2(QRegularExpression(QStringLiteral("Max open files\\s+4096\\s+4096"))
                 .match(QString::fromLatin1(text))
                 .hasMatch(),
             text.constData());
    QCOMPARE(run.terminate(), 0);
}

// Runs the slots with a QCoreApplication, so sockets and timers have an event loop without a GUI.
QTEST_GUILESS_MAIN(TestStatusEndpoint)
#include "tst_statusendpoint.moc"
