// The pabx-feed tool itself: what it sends, and how it refuses bad options.

#include "support/toolprocess.h"

#include <QProcess>
#include <QTcpSocket>
#include <QtTest>

namespace {

// Every test in this file starts this one binary; the path is fixed at build time by joining the
// TEVRIN_BINARY_DIR macro to the literal.
const QString kTool = QStringLiteral(TEVRIN_BINARY_DIR "/bin/pabx-feed");

// Appends "--port 0" after the caller's own arguments, so the tool picks a free port itself. The
// port it reports is read back within 20 s. The tests treat a returned 0 as a failed start.
struct Run : ToolProcess {
    quint16 start(const QStringList& args) {
        ToolProcess::start(kTool, args + QStringList{QStringLiteral("--port"), QStringLiteral("0")});
        return waitForReadyPort(20000);
    }
};

// Everything one connection receives until the tool closes it.
QByteArray receiveAll(quint16 port) {
    // Returns the text "no connection" instead of bytes when the connect fails, so a later
    // QCOMPARE shows a readable value rather than an empty array.
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    if (!s.waitForConnected(5000))
        return "no connection";
    QByteArray all;
    // Stops when the peer closes or when 5 s pass with nothing new. The tests therefore rely on
    // --disconnect-after so that the loop ends promptly.
    while (s.state() == QAbstractSocket::ConnectedState && s.waitForReadyRead(5000))
        all += s.readAll();
    // Bytes that arrive together with the close are still buffered after the state leaves
    // ConnectedState, so one more readAll is needed to keep the last line.
    all += s.readAll();
    return all;
}

} // namespace

class TestPbxFeed : public QObject {
    Q_OBJECT
private slots:
    void sendsLinesWithTheChosenEnding_data();
    void sendsLinesWithTheChosenEnding();
    void sendsTheLinesOfAFileAndGoesOnAtTheNextConnection();
    void sendsAFilesLinesAsTheyStand();
    void badOptionsGetAClearError_data();
    void badOptionsGetAClearError();
    void helpDescribesTheOptions();
    void theLoginEchoesAndAnswersAWrongPassword();
};

// Each row pairs the name given to --ending with the exact bytes the tool must put after each
// line.
void TestPbxFeed::sendsLinesWithTheChosenEnding_data() {
    QTest::addColumn<QString>("ending");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("crlf") << QStringLiteral("crlf") << QByteArray("\r\n");
    QTest::newRow("lf") << QStringLiteral("lf") << QByteArray("\n");
    QTest::newRow("cr") << QStringLiteral("cr") << QByteArray("\r");
}

void TestPbxFeed::sendsLinesWithTheChosenEnding() {
    QFETCH(QString, ending);
    QFETCH(QByteArray, bytes);
    Run run;
    // --disconnect-after 4 makes the tool close after the fourth line, which is what lets
    // receiveAll return.
    const quint16 port =
        run.start({QStringLiteral("--count"), QStringLiteral("4"), QStringLiteral("--ending"), ending,
                   QStringLiteral("--disconnect-after"), QStringLiteral("4")});
    QVERIFY(port != 0);
    const QByteArray all = receiveAll(port);
    // Exactly four endings means one per line and none inside a line. For "crlf" that counts four
    // "\r\n" pairs, not stray CRs or LFs.
    QCOMPARE(all.count(bytes), 4);
    QVERIFY(all.endsWith(bytes));
    // Splitting on the ending's first byte isolates the first line for every row. The eight-digit,
    // zero-padded sequence numbers show that numbering starts at 1 and reaches 4.
    const QList<QByteArray> lines = all.split(bytes.at(0));
    QVERIFY(lines.at(0).contains(" 00000001 "));
    QVERIFY(all.contains(" 00000004 "));
}

void TestPbxFeed::sendsTheLinesOfAFileAndGoesOnAtTheNextConnection() {
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("calls.txt")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The file mixes CR LF and LF endings. The tool is expected to re-end every line with CR LF,
    // its ending when none is chosen.
    file.write("first call\r\nsecond call\nthird call\n");
    file.close();
    Run run;
    // Two lines per connection over a three-line file. The second connection therefore carries on
    // at line three and wraps back to the first line.
    const quint16 port = run.start({QStringLiteral("--file"), file.fileName(), QStringLiteral("--count"),
                                    QStringLiteral("2"), QStringLiteral("--disconnect-after"),
                                    QStringLiteral("2"), QStringLiteral("--sessions"), QStringLiteral("2")});
    QVERIFY(port != 0);
    QCOMPARE(receiveAll(port), QByteArray("first call\r\nsecond call\r\n"));
    QCOMPARE(receiveAll(port), QByteArray("third call\r\nfirst call\r\n"));
    // After the second session the tool exits by itself with code 0; a timeout here means it kept
    // listening.
    QVERIFY(run.process().waitForFinished(5000)); // --sessions 2 ends it
    QCOMPARE(run.process().exitCode(), 0);
}

void TestPbxFeed::sendsAFilesLinesAsTheyStand() {
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("capture.txt")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // A Latin-1 byte, an empty line, a lone CR and a last line with no ending. With --as-is the
    // received bytes must equal the file byte for byte.
    const QByteArray bytes("001 first\r\n002 caf\xe9\n\n003 cr only\r004 no ending");
    file.write(bytes);
    file.close();
    Run run;
    const quint16 port = run.start({QStringLiteral("--file"), file.fileName(), QStringLiteral("--as-is"),
                                    QStringLiteral("--disconnect-after"), QStringLiteral("4"),
                                    QStringLiteral("--sessions"), QStringLiteral("1")});
    QVERIFY(port != 0);
    QCOMPARE(receiveAll(port), bytes);
}

void TestPbxFeed::badOptionsGetAClearError_data() {
    // Each row holds bad arguments and a text that standard error must contain. The values are
    // 99999 (beyond a 16-bit port), an unknown ending name, a negative count, a non-numeric rate,
    // a missing file and an unknown login ending.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("port") << QStringList{QStringLiteral("--port"), QStringLiteral("99999")}
                          << QStringLiteral("--port");
    QTest::newRow("ending") << QStringList{QStringLiteral("--ending"), QStringLiteral("nl")}
                            << QStringLiteral("--ending");
    QTest::newRow("count") << QStringList{QStringLiteral("--count"), QStringLiteral("-3")}
                           << QStringLiteral("--count");
    QTest::newRow("rate") << QStringList{QStringLiteral("--rate"), QStringLiteral("fast")}
                          << QStringLiteral("--rate");
    QTest::newRow("file") << QStringList{QStringLiteral("--file"), QStringLiteral("/no/such/file")}
                          << QStringLiteral("cannot read");
    QTest::newRow("login ending") << QStringList{QStringLiteral("--login-ending"), QStringLiteral("crcr")}
                                  << QStringLiteral("--login-ending");
}

void TestPbxFeed::badOptionsGetAClearError() {
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    QProcess p;
    p.start(kTool, args);
    QVERIFY(p.waitForFinished(5000));
    // Exit code 2 marks refused options, as distinct from the 0 of a normal end or of --help.
    QCOMPARE(p.exitCode(), 2);
    QVERIFY(QString::fromLocal8Bit(p.readAllStandardError()).contains(message));
    // The tool must not announce a port when its options are refused.
    QVERIFY(!p.readAllStandardOutput().contains("READY"));
}

void TestPbxFeed::helpDescribesTheOptions() {
    QProcess p;
    p.start(kTool, {QStringLiteral("--help")});
    QVERIFY(p.waitForFinished(5000));
    QCOMPARE(p.exitCode(), 0);
    const QByteArray text = p.readAllStandardOutput();
    // QVERIFY2 prints the option that is missing from the help text, so a failure names it.
    for (const char* option : {"--port", "--file", "--count", "--ending", "--rate", "--disconnect-after",
                               "--telnet", "--echo", "--reject-text", "--login-ending"})
        QVERIFY2(text.contains(option), option);
}

// The dialogue as the collector sees it: the echo of what it types, the
// chosen answer to a wrong password, the chosen line break, then records.
void TestPbxFeed::theLoginEchoesAndAnswersAWrongPassword() {
    Run run;
    // The password is "pw". Login output is broken with LF and records with CR, so each part of
    // the dialogue can be told apart by its break byte.
    const quint16 port = run.start(
        {QStringLiteral("--login"), QStringLiteral("pw"), QStringLiteral("--echo"),
         QStringLiteral("--reject-text"), QStringLiteral("Access denied"), QStringLiteral("--login-ending"),
         QStringLiteral("lf"), QStringLiteral("--ending"), QStringLiteral("cr"), QStringLiteral("--count"),
         QStringLiteral("1"), QStringLiteral("--page-lines"), QStringLiteral("9")});
    QVERIFY(port);
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(s.waitForConnected(5000));
    QByteArray got;
    // Reads until at least want.size() bytes are buffered or 5 s pass. It then consumes exactly
    // that many bytes from the front and compares them. Surplus bytes stay in got for the next
    // call, and on a timeout the shorter head makes the comparison fail.
    auto expect = [&](const QByteArray& want) {
        while (got.size() < want.size() && s.waitForReadyRead(5000))
            got += s.readAll();
        const QByteArray head = got.left(want.size());
        got.remove(0, want.size());
        return head == want;
    };
    // The first thing sent is an LF break and the "-" prompt.
    QVERIFY(expect("\n-"));
    s.write("SMDR\r\n");
    // The tool echoes the typed "SMDR\r\n" unchanged and then asks for the password after an LF.
    QVERIFY(expect("SMDR\r\n\nEnter Password:"));
    s.write("nope\r\n");
    // A wrong password gets the echo, the chosen reject text between LF breaks, and the "-" prompt
    // again, so the login can restart.
    QVERIFY(expect("nope\r\n\nAccess denied\n-"));
    // A null result means the tool's own report of the refusal did not appear within 5 s.
    QVERIFY(!run.waitFor(QStringLiteral("LOGIN-REFUSED 1"), 5000).isNull());
    s.write("SMDR\r\n");
    QVERIFY(expect("SMDR\r\n\nEnter Password:"));
    s.write("pw\r\n");
    // After the right password the echo and an LF are followed by a form feed before any record.
    QVERIFY(expect("pw\r\n\n\f"));
    QVERIFY(!run.waitFor(QStringLiteral("LOGGED-IN 1"), 5000).isNull());
}

// Runs the tests under a QCoreApplication; no widgets are needed.
QTEST_GUILESS_MAIN(TestPbxFeed)
#include "tst_pbxfeed.moc"
