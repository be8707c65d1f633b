// Alert mails: the message as it goes over the wire, the SMTP exchange
// against a loopback sink (plain, STARTTLS and TLS with a certificate made
// for the test), and the queue that batches, retries and survives a restart.

#include "app/inifile.h"
#include "app/mailalerts.h"
#include "app/mailmessage.h"
#include "core/clock.h"
#include "platform/smtpsender.h"
#include "support/sinks.h"
#include "support/testenv.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Quoted-printable undone, as a mail reader does.
QByteArray fromQuotedPrintable(const QByteArray& in) {
    // Decodes byte by byte: "=" followed by CRLF is a soft line break and is dropped, "=" followed
    // by two more bytes is read as a hex pair, and anything else is copied. For example
    // "ab=\r\ncd=3D" comes back as "abcd=".
    QByteArray out;
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] == '=' && i + 2 < in.size() && in.mid(i + 1, 2) == "\r\n") {
            i += 2;
        } else if (in[i] == '=' && i + 2 < in.size()) {
            out += char(in.mid(i + 1, 2).toInt(nullptr, 16));
            i += 2;
        } else {
            out += in[i];
        }
    }
    return out;
}

// Returns the unfolded value of the named header from the part before the first blank line,
// matching the name without regard to case. A later header of the same name replaces an earlier
// one.
QByteArray header(const QByteArray& mail, const QByteArray& name) {
    const qsizetype end = mail.indexOf("\r\n\r\n");
    const QList<QByteArray> lines = mail.left(end).split('\n');
    QByteArray value;
    bool in = false;
    for (QByteArray line : lines) {
        // Splitting on '\n' leaves each CR at the end of its line, so it is chopped before
        // comparing.
        line = line.chopped(line.endsWith('\r') ? 1 : 0);
        if (line.startsWith(' ') && in)
            value += line;
        else if ((in = line.toLower().startsWith(name.toLower() + ':')))
            value = line.mid(name.size() + 1).trimmed();
    }
    return value;
}

// The body starts four bytes after the first CRLF CRLF and is decoded from quoted-printable before
// it is compared with the text given.
QByteArray body(const QByteArray& mail) {
    return fromQuotedPrintable(mail.mid(mail.indexOf("\r\n\r\n") + 4));
}

// Encoded words undone.
QString decodedSubject(const QByteArray& value) {
    QString out;
    static const QRegularExpression word(QStringLiteral("=\\?UTF-8\\?B\\?([^?]*)\\?="));
    QByteArray bytes;
    auto it = word.globalMatch(QString::fromLatin1(value));
    if (!it.hasNext())
        return QString::fromUtf8(value);
    while (it.hasNext())
        bytes += QByteArray::fromBase64(it.next().captured(1).toLatin1());
    return QString::fromUtf8(bytes);
}

// One warning change that began a minute ago and is reported now, with a default text for tests
// that do not care about it.
MailEvent change(const char* id, bool raised, const QString& text = QStringLiteral("the text")) {
    const QDateTime now = QDateTime::currentDateTime();
    return {QLatin1String(id), raised, text, now.addSecs(-60), now};
}

// Settings aimed at a loopback sink on the given port, with two recipients. The minimum interval
// is zero, so a test is not held unless it raises it.
MailSettings settingsFor(quint16 port, SmtpSender::Security security = SmtpSender::Security::None) {
    MailSettings m;
    m.server = QStringLiteral("127.0.0.1:%1").arg(port);
    m.security = security;
    m.from = QStringLiteral("collector@example.com");
    m.to = {QStringLiteral("ops@example.com"), QStringLiteral("night@example.com")};
    m.minIntervalSeconds = 0;
    return m;
}
} // namespace

// Each slot is one Qt Test case; each _data slot supplies the rows for the slot of the same name.
class TestMailAlerts : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void theMessageHasProperHeadersAndItsBodyComesBackWhole();
    void addressesAreTakenOrRefused_data();
    void addressesAreTakenOrRefused();
    void theServerIsHostAndPort_data();
    void theServerIsHostAndPort();
    void writingTheIniKeepsWhatAPersonWrote();
    void aMailGoesOverEachSecurityWithItsLogin_data();
    void aMailGoesOverEachSecurityWithItsLogin();
    void eachFailureSaysWhatFailedAndNeverThePassword_data();
    void eachFailureSaysWhatFailedAndNeverThePassword();
    void linesOfDotsArriveAsTheyWere();
    void aBurstGoesInOneMailAndWhatFollowsWaitsForTheInterval();
    void aServerThatIsDownIsTriedWithAGrowingPauseAndTheQueueSurvivesARestart();

private:
    // The certificate and key stay in this directory for the life of the test object, since
    // several cases pass their paths to the sink.
    QTemporaryDir m_certs;
    QString m_cert;
    QString m_key;
    // The real clock is handed to each MailAlerts, because the interval and retry checks measure
    // real elapsed time.
    SystemClock m_clock;
};

void TestMailAlerts::initTestCase() {
    // The paths of the generated certificate and key come back through m_cert and m_key. The TLS
    // cases use that certificate both as the sink's certificate and as the sender's CA file.
    QVERIFY(makeTestCertificate(m_certs.path(), &m_cert, &m_key));
}

void TestMailAlerts::theMessageHasProperHeadersAndItsBodyComesBackWhole() {
    // A subject with non-ASCII letters has to go out as encoded words and come back unchanged.
    const QString subject = QStringLiteral("Tevrin Cloud Parser Zürich-Hôtel: disk-low raised");
    // The text covers the quoted-printable and SMTP edge cases: a line opening with a dot, a lone
    // dot, an equals sign, a trailing space, a 120-character line longer than the 78-character
    // limit, and non-ASCII characters.
    const QString text =
        QStringLiteral(
            "first line\n.a line that opens with a dot\n.\nequals = sign and trailing space \n%1\nend é€")
            .arg(QString(120, QLatin1Char('x')));
    // An offset of 3600 seconds is one hour east of UTC, which the Date header has to render as
    // +0100.
    const QDateTime when(QDate(2026, 12, 14), QTime(22, 5, 7), QTimeZone(3600));
    const QByteArray m =
        MailMessage::compose(QStringLiteral("Collector <c@example.com>"),
                             {QStringLiteral("a@example.com"), QStringLiteral("b@example.com")}, subject,
                             text, when, QByteArrayLiteral("<1.2@example.com>"));
    QCOMPARE(header(m, "Date"), QByteArrayLiteral("Mon, 14 Dec 2026 22:05:07 +0100"));
    // The display name is not kept: From carries only the address in angle brackets.
    QCOMPARE(header(m, "From"), QByteArrayLiteral("<c@example.com>"));
    // Several recipients are joined into one To header, each in angle brackets, separated by a
    // comma and a space.
    QCOMPARE(header(m, "To"), QByteArrayLiteral("<a@example.com>, <b@example.com>"));
    QCOMPARE(header(m, "Message-ID"), QByteArrayLiteral("<1.2@example.com>"));
    QCOMPARE(decodedSubject(header(m, "Subject")), subject);
    // Every line of the wire is short and 7-bit; CR only before LF.
    for (const QByteArray& line : m.split('\n')) {
        // Splitting on '\n' leaves the CR in each line, so the limit of 78 here includes it.
        QVERIFY2(line.size() <= 78, line.constData());
        for (const char c : line)
            QVERIFY(uchar(c) < 128);
    }
    QVERIFY(!m.contains("\n.")); // a leading dot is written as =2E
    // Undoing quoted-printable must give back the text exactly: the soft breaks in the long line
    // rejoined, CRLF turned back into LF, and one line end added after the last line.
    QCOMPARE(QString::fromUtf8(body(m)).replace(QLatin1String("\r\n"), QLatin1String("\n")), text + '\n');
    // A line break in the subject cannot add a header.
    const QByteArray injected = MailMessage::compose(
        QStringLiteral("c@example.com"), {QStringLiteral("a@example.com")},
        QStringLiteral("x\r\nBcc: evil@example.com"), QString(), when, QByteArrayLiteral("<1@x>"));
    // The CRLF inside the subject must not survive as a header line break, so no Bcc header can
    // appear.
    QVERIFY(!injected.contains("\r\nBcc:"));
}

// Each row gives a raw list, the addresses expected back in order, and the entry reported as bad,
// or empty when every entry is taken.
void TestMailAlerts::addressesAreTakenOrRefused_data() {
    QTest::addColumn<QString>("list");
    QTest::addColumn<QStringList>("taken");
    QTest::addColumn<QString>("bad");
    QTest::newRow("one") << "ops@example.com" << QStringList{"ops@example.com"} << "";
    QTest::newRow("with a name") << "Night Desk <night@example.com>" << QStringList{"night@example.com"}
                                 << "";
    QTest::newRow("comma list") << " a@example.com ,b@example.com,, "
                                << QStringList{"a@example.com", "b@example.com"} << "";
    // Entries are split on commas and trimmed, and empty entries are skipped. An entry without an
    // at sign is reported while the others are still taken.
    QTest::newRow("no at") << "a@example.com, nobody" << QStringList{"a@example.com"} << "nobody";
    // A line break makes the whole input one bad entry, so nothing is taken and the full input is
    // reported.
    QTest::newRow("header injection")
        << "a@example.com\r\nBcc: x@example.com" << QStringList{} << "a@example.com\r\nBcc: x@example.com";
    QTest::newRow("angle inside") << "a<b>@example.com" << QStringList{} << "a<b>@example.com";
}

void TestMailAlerts::addressesAreTakenOrRefused() {
    QFETCH(QString, list);
    QFETCH(QStringList, taken);
    QFETCH(QString, bad);
    QString found;
    QCOMPARE(MailMessage::addresses(list, &found), taken);
    // The reported entry is compared with its trimmed form, so spaces around it do not matter.
    QCOMPARE(found, bad.trimmed());
}

// A server is written as "host" or "host:port". Without a port, the default follows the security:
// 587 for STARTTLS, 465 for TLS and 25 for none.
void TestMailAlerts::theServerIsHostAndPort_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("security");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    const int none = int(SmtpSender::Security::None);
    const int starttls = int(SmtpSender::Security::StartTls);
    const int tls = int(SmtpSender::Security::Tls);
    QTest::newRow("host:port") << "mail.example.com:2525" << starttls << true << "mail.example.com" << 2525;
    QTest::newRow("starttls default") << "mail.example.com" << starttls << true << "mail.example.com" << 587;
    QTest::newRow("tls default") << "mail.example.com" << tls << true << "mail.example.com" << 465;
    QTest::newRow("none default") << "10.0.0.5" << none << true << "10.0.0.5" << 25;
    // An IPv6 host is written in brackets when a port follows, and the host returned has no
    // brackets. A bare IPv6 address is refused.
    QTest::newRow("v6") << "[::1]:25" << none << true << "::1" << 25;
    QTest::newRow("v6 bare") << "::1" << none << false << "" << 0;
    // Port 0, a port above 65535, a URL scheme and a space in the host are all refused.
    QTest::newRow("port 0") << "mail:0" << none << false << "" << 0;
    QTest::newRow("port too big") << "mail:70000" << none << false << "" << 0;
    QTest::newRow("url") << "smtp://mail:25" << none << false << "" << 0;
    QTest::newRow("spaces") << "mail server:25" << none << false << "" << 0;
}

void TestMailAlerts::theServerIsHostAndPort() {
    QFETCH(QString, text);
    QFETCH(int, security);
    QFETCH(bool, ok);
    QFETCH(QString, host);
    QFETCH(int, port);
    QString h;
    quint16 p = 0;
    // On refusal only the result is checked; host and port are left unchecked.
    QCOMPARE(MailSettings::splitServer(text, SmtpSender::Security(security), &h, &p), ok);
    if (ok) {
        QCOMPARE(h, host);
        QCOMPARE(int(p), port);
    }
}

void TestMailAlerts::writingTheIniKeepsWhatAPersonWrote() {
    // The file is written by hand with a comment, a quoted command, a lower-case section name and
    // blank lines between sections. After both writes, each of those lines has to be where it was.
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("tevrin.ini"));
    QFile f(ini);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("; the site's notes\n[Warnings]\nCommand=\"/usr/local/bin/page me\" --to \"ops, night\"\n\n"
            "[mail]\nserver=old:25\n\n[Status]\nPublishSeconds=5\n");
    f.close();
    QString error;
    QVERIFY2(IniFile::setValues(ini, QStringLiteral("Mail"),
                                {{QStringLiteral("Server"), QStringLiteral("new:587")},
                                 {QStringLiteral("Password"), QStringLiteral("p;a#s=s")}},
                                &error),
             qPrintable(error));
    // A section not yet in the file is appended at the end, after a blank line.
    QVERIFY(IniFile::setValues(ini, QStringLiteral("Heartbeat"),
                               {{QStringLiteral("Url"), QStringLiteral("http://h/")}}, &error));
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The existing [mail] section takes the Mail keys. Its server line is rewritten with the key
    // as given, the new Password line follows it, and the value with ; # and = is written as is,
    // unquoted.
    QCOMPARE(f.readAll(),
             QByteArrayLiteral(
                 "; the site's notes\n[Warnings]\nCommand=\"/usr/local/bin/page me\" --to \"ops, night\"\n\n"
                 "[mail]\nServer=new:587\nPassword=p;a#s=s\n\n[Status]\nPublishSeconds=5\n\n"
                 "[Heartbeat]\nUrl=http://h/\n"));
    // The file holds a password, so after writing it must have no group or other read or write
    // bits.
    QCOMPARE(f.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup |
                                QFileDevice::WriteOther),
             QFileDevice::Permissions());
    // The lookup matches the key without regard to case and returns the value with its ; # and =
    // intact.
    QCOMPARE(IniFile::value(ini, QStringLiteral("Mail"), QStringLiteral("password")),
             QStringLiteral("p;a#s=s"));
}

// Each row sets the security, whether to log in, and what the sink's envelope has to report about
// TLS.
void TestMailAlerts::aMailGoesOverEachSecurityWithItsLogin_data() {
    QTest::addColumn<int>("security");
    QTest::addColumn<bool>("login");
    QTest::addColumn<QString>("tls");
    QTest::newRow("plain") << int(SmtpSender::Security::None) << false << "tls False";
    QTest::newRow("plain with login") << int(SmtpSender::Security::None) << true << "tls False";
    QTest::newRow("starttls with login") << int(SmtpSender::Security::StartTls) << true << "tls True";
    QTest::newRow("tls with login") << int(SmtpSender::Security::Tls) << true << "tls True";
}

void TestMailAlerts::aMailGoesOverEachSecurityWithItsLogin() {
    QFETCH(int, security);
    QFETCH(bool, login);
    QFETCH(QString, tls);
    const auto s = SmtpSender::Security(security);
    QStringList args;
    // The sink serves the test certificate in both the STARTTLS and TLS rows; --tls is passed only
    // for the TLS row.
    if (s != SmtpSender::Security::None)
        args << QStringLiteral("--cert") << m_cert << QStringLiteral("--key") << m_key;
    if (s == SmtpSender::Security::Tls)
        args << QStringLiteral("--tls");
    // The sink expects the same user and password that the sender is given below.
    if (login)
        args << QStringLiteral("--user") << QStringLiteral("alerts") << QStringLiteral("--password")
             << QStringLiteral("s3cret pw");
    SmtpSink sink;
    QVERIFY(sink.start(args));
    SmtpSender::Server server;
    server.host = QStringLiteral("127.0.0.1");
    server.port = sink.port();
    server.security = s;
    // The test certificate is the CA that the sender checks the sink against in the TLS rows.
    server.caFile = m_cert;
    if (login) {
        server.user = QStringLiteral("alerts");
        server.password = QStringLiteral("s3cret pw");
    }
    const QByteArray message = MailMessage::compose(
        QStringLiteral("c@example.com"), {QStringLiteral("a@example.com")}, QStringLiteral("hello"),
        QStringLiteral("body"), QDateTime::currentDateTime(), QByteArrayLiteral("<1@example.com>"));
    // The call returns only once the outcome is known, with the error text explaining a failure.
    const SmtpSender::Outcome o = SmtpSender::send(server, "c@example.com", {"a@example.com"}, message);
    QVERIFY2(o.sent, qPrintable(o.error));
    QTRY_COMPARE(sink.mails().size(), 1);
    // The mail has to arrive byte for byte as it was composed.
    QCOMPARE(sink.mails().first(), message);
    // The envelope text reports "tls True" or "tls False", and "user alerts" or "user None" when
    // there was no login.
    QVERIFY2(sink.envelopes().first().contains(tls), qPrintable(sink.envelopes().first()));
    QVERIFY(sink.envelopes().first().contains(login ? QStringLiteral("user alerts")
                                                    : QStringLiteral("user None")));
}

// Each row names a fault set up below and a phrase the error has to contain.
void TestMailAlerts::eachFailureSaysWhatFailedAndNeverThePassword_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("says");
    QTest::newRow("nobody listens") << "down"
                                    << "cannot be reached";
    QTest::newRow("certificate not trusted") << "untrusted"
                                             << "failed the TLS check";
    QTest::newRow("no STARTTLS offered") << "no-starttls"
                                         << "offers no STARTTLS";
    QTest::newRow("wrong password") << "password"
                                    << "refused the user name or password";
    QTest::newRow("mail refused") << "refuse"
                                  << "did not take the mail";
}

void TestMailAlerts::eachFailureSaysWhatFailedAndNeverThePassword() {
    QFETCH(QString, fault);
    QFETCH(QString, says);
    SmtpSink sink;
    SmtpSender::Server server;
    server.host = QStringLiteral("127.0.0.1");
    server.security = SmtpSender::Security::StartTls;
    server.caFile = m_cert;
    server.user = QStringLiteral("alerts");
    // Both passwords used here contain "must-not-show", the substring the error is checked for, so
    // neither may appear in it.
    server.password = QStringLiteral("Pw-that-must-not-show");
    // By default the sink offers STARTTLS with the test certificate and expects this user and
    // password.
    QStringList args{QStringLiteral("--cert"),     m_cert,
                     QStringLiteral("--key"),      m_key,
                     QStringLiteral("--user"),     QStringLiteral("alerts"),
                     QStringLiteral("--password"), server.password};
    if (fault == QLatin1String("clear-login")) {
        // Never tried: nothing is sent, nobody needs to listen.
        server.host = QStringLiteral("192.0.2.1");
        server.port = 25;
        server.security = SmtpSender::Security::None;
    } else if (fault == QLatin1String("down")) {
        // The sink is never started, so nothing listens on the free port.
        server.port = TestEnv::freePort();
    } else {
        // Without a CA file, the self-made certificate is not trusted.
        if (fault == QLatin1String("untrusted"))
            server.caFile.clear();
        // With no arguments the sink runs without a certificate, so it has no STARTTLS to offer.
        if (fault == QLatin1String("no-starttls"))
            args = QStringList{};
        // The sink still expects the right password, so this one is refused.
        if (fault == QLatin1String("password"))
            server.password = QStringLiteral("Wrong-pw-that-must-not-show");
        if (fault == QLatin1String("refuse"))
            args << QStringLiteral("--refuse");
        QVERIFY(sink.start(args));
        server.port = sink.port();
    }
    const SmtpSender::Outcome o =
        SmtpSender::send(server, "c@example.com", {"a@example.com"}, "Subject: x\r\n\r\nx\r\n");
    QVERIFY(!o.sent);
    QVERIFY2(o.error.contains(says), qPrintable(o.error));
    QVERIFY2(o.error.contains(QStringLiteral("%1:%2").arg(server.host).arg(server.port)),
             qPrintable(o.error));
    QVERIFY(!o.error.contains(QStringLiteral("must-not-show")));
    // In the "down" row the sink never started, so its mail list stays empty as well.
    QCOMPARE(sink.mails().size(), 0);
}

void TestMailAlerts::linesOfDotsArriveAsTheyWere() {
    SmtpSink sink;
    QVERIFY(sink.start());
    SmtpSender::Server server;
    server.host = QStringLiteral("127.0.0.1");
    server.port = sink.port();
    server.security = SmtpSender::Security::None;
    // Lines that are only a dot, two dots, or that start with a dot have to be dot-stuffed on the
    // way and unstuffed by the sink. A lone dot left unstuffed would end the DATA phase early.
    const QByteArray message("Subject: dots\r\n\r\n.\r\n..\r\n.hidden\r\nlast\r\n");
    const SmtpSender::Outcome o = SmtpSender::send(server, "c@example.com", {"a@example.com"}, message);
    QVERIFY2(o.sent, qPrintable(o.error));
    QTRY_COMPARE(sink.mails().size(), 1);
    QCOMPARE(sink.mails().first(), message);
}

void TestMailAlerts::aBurstGoesInOneMailAndWhatFollowsWaitsForTheInterval() {
    SmtpSink sink;
    QVERIFY(sink.start());
    QTemporaryDir dir;
    // MailAlerts takes the clock, the folder for its queue file with a trailing slash, a function
    // for the site name shown in subjects, a function for the health line, and two durations.
    MailAlerts alerts({m_clock, dir.path() + '/', [] { return QStringLiteral("HOTEL-7"); },
                       [] { return QStringLiteral("device connected; 3 rows waiting"); },
                       std::chrono::milliseconds(300), std::chrono::milliseconds(200)});
    MailSettings settings = settingsFor(sink.port());
    // Three seconds are required between mails, so the change added after the first mail is held.
    settings.minIntervalSeconds = 3;
    alerts.setSettings(settings);
    QSignalSpy attempts(&alerts, &MailAlerts::attempted);
    // Three changes added back to back go out together as one mail.
    alerts.add(change("disk-low", true, QStringLiteral("Free disk space is 100 MB (limit 200 MB)")));
    alerts.add(change("backlog-old", true));
    alerts.add(
        change("pabx-quiet", false, QStringLiteral("Cleared: Call records come from the PABX link again.")));
    QTRY_COMPARE_WITH_TIMEOUT(sink.mails().size(), 1, 10000);
    const QByteArray first = sink.mails().first();
    // The subject lists every id in the order added, each marked raised or cleared.
    QCOMPARE(decodedSubject(header(first, "Subject")),
             QStringLiteral(
                 "Tevrin Cloud Parser HOTEL-7: disk-low raised, backlog-old raised, pabx-quiet cleared"));
    const QString text = QString::fromUtf8(body(first));
    // With three changes the body says "reports 3 changes"; a single change gives "reports a
    // change", which is checked further down.
    QVERIFY2(text.contains(QStringLiteral("reports 3 changes")), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("Free disk space is 100 MB (limit 200 MB)")));
    QVERIFY(text.contains(QStringLiteral("CLEARED pabx-quiet")));
    QVERIFY(text.contains(QStringLiteral("The warning began at")));
    QVERIFY(text.contains(QStringLiteral("Health now: device connected; 3 rows waiting")));
    // The second line of the envelope lists the recipients in the order given in the settings.
    QCOMPARE(sink.envelopes().first().section('\n', 1, 1),
             QStringLiteral("to <ops@example.com>,<night@example.com>"));

    // Within the interval: held, then sent alone.
    QElapsedTimer since;
    since.start();
    // This change comes right after the first mail, inside the three-second interval.
    alerts.add(change("disk-low", false));
    QTest::qWait(1500);
    // Halfway through the wait the change has to still be held.
    QCOMPARE(sink.mails().size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(sink.mails().size(), 2, 10000);
    // The held mail may only go once the interval since the first mail has passed. The 2000 ms
    // bound leaves up to a second for the time between that send and the start of this timer.
    QVERIFY(since.elapsed() >= 2000);
    QCOMPARE(decodedSubject(header(sink.mails()[1], "Subject")),
             QStringLiteral("Tevrin Cloud Parser HOTEL-7: disk-low cleared"));
    QVERIFY(QString::fromUtf8(body(sink.mails()[1])).contains(QStringLiteral("reports a change")));
    // The sink has the mail before the sending thread's report reaches the
    // event loop.
    QTRY_COMPARE_WITH_TIMEOUT(attempts.size(), 2, 5000);
    // With both mails sent, nothing is queued and the queue file is removed.
    QCOMPARE(alerts.queued(), 0);
    QVERIFY(!QFile::exists(dir.filePath(QString::fromLatin1(MailAlerts::QueueFileName))));
}

void TestMailAlerts::aServerThatIsDownIsTriedWithAGrowingPauseAndTheQueueSurvivesARestart() {
    QTemporaryDir dir;
    // Nothing listens on this free port, so every attempt fails as unreachable until the sink
    // starts on the same port.
    const quint16 port = TestEnv::freePort();
    const QString queueFile = dir.filePath(QString::fromLatin1(MailAlerts::QueueFileName));
    {
        // This object lives only in this block; its destruction stands for the collector stopping.
        MailAlerts alerts({m_clock, dir.path() + '/', [] { return QStringLiteral("HOTEL-7"); },
                           [] { return QString(); }, std::chrono::milliseconds(50),
                           std::chrono::milliseconds(150)});
        alerts.setSettings(settingsFor(port));
        QList<qint64> at;
        QElapsedTimer clock;
        clock.start();
        // Every attempt is reported through attempted, and the lambda records the time of each
        // failed one.
        connect(&alerts, &MailAlerts::attempted, this, [&](bool sent, const QString& error) {
            QVERIFY(!sent);
            QVERIFY(error.contains(QStringLiteral("cannot be reached")));
            at << clock.elapsed();
        });
        alerts.add(change("uploads-failing", true, QStringLiteral("Uploads have been failing for 1 minute")));
        // Four attempts give three gaps to check.
        QTRY_VERIFY_WITH_TIMEOUT(at.size() >= 4, 10000);
        // 150 ms, 300 ms, 600 ms ...: a busy machine only makes an attempt
        // later, never sooner, so each gap is at least its pause (less the
        // few percent a coarse timer may fire early).
        qint64 pause = 150;
        // The pause starts at 150 ms, the second duration given above, and doubles for each gap.
        // With the 9/10 slack, the gaps must be at least 135, 270 and 540 ms.
        for (qsizetype i = 1; i < at.size(); ++i, pause *= 2)
            QVERIFY2(at[i] - at[i - 1] >= pause * 9 / 10,
                     qPrintable(QStringLiteral("attempt %1 came %2 ms after the one before, not after %3 ms")
                                    .arg(i)
                                    .arg(at[i] - at[i - 1])
                                    .arg(pause)));
        // After the failures the last error is reported, while the one mail stays queued and on
        // disk.
        QVERIFY(!alerts.failure().isEmpty());
        QCOMPARE(alerts.queued(), 1);
        QVERIFY(QFile::exists(queueFile));
        // The queue file must be readable by its owner only.
        QCOMPARE(QFile(queueFile).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
                 QFileDevice::Permissions());
    }
    // The collector restarts; the server is back.
    SmtpSink sink;
    // The sink now listens on the very port the queued mail failed to reach.
    QVERIFY(sink.start({}, port));
    MailAlerts again({m_clock, dir.path() + '/', [] { return QStringLiteral("HOTEL-7"); },
                      [] { return QString(); }, std::chrono::milliseconds(50),
                      std::chrono::milliseconds(150)});
    // The new object has read the waiting mail from the folder before it is given any settings.
    QCOMPARE(again.queued(), 1);
    // The settings arrive after the queue is loaded, and the restored mail is then sent to this
    // port.
    again.setSettings(settingsFor(port));
    QTRY_COMPARE_WITH_TIMEOUT(sink.mails().size(), 1, 10000);
    QVERIFY(QString::fromUtf8(body(sink.mails().first()))
                .contains(QStringLiteral("Uploads have been failing for 1 minute")));
    // A successful send clears the failure and removes the queue file.
    QTRY_VERIFY(again.failure().isEmpty());
    QTRY_VERIFY(!QFile::exists(queueFile));
    // After a pause there is still one mail: the restored entry was sent once, not again.
    QTest::qWait(300);
    QCOMPARE(sink.mails().size(), 1);
}

// QTEST_GUILESS_MAIN runs the slots in a console application, with no GUI.
QTEST_GUILESS_MAIN(TestMailAlerts)
#include "tst_mailalerts.moc"
