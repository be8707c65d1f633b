// The status command, the status file and the metrics endpoint, against the
// built program with a live buffer device simulator, a PABX that does not
// answer and a platform that refuses every post, all on 127.0.0.1.

#include "support/program.h"
#include "support/testenv.h"
#include "support/toolprocess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <sys/stat.h>

namespace {

// Runs the status command with --json and parses what it prints. The exit code goes to exitCode
// when one is given. Output that is not a JSON object gives an empty object, which the polling
// loops below read as "not yet".
QJsonObject statusJson(const QString& appDir, int* exitCode = nullptr) {
    const CommandResult r = runProgramCommand(appDir, {QStringLiteral("status"), QStringLiteral("--json")});
    if (exitCode)
        *exitCode = r.exitCode;
    return QJsonDocument::fromJson(r.out.toUtf8()).object();
}

// Returns the named top-level object, or an empty object when it is missing or is not an object.
// Lookups chained on it then read as null, false or 0 instead of failing.
QJsonObject section(const QJsonObject& status, const char* name) {
    return status.value(QLatin1String(name)).toObject();
}

// Keeps the order of the warnings array. A missing array gives an empty list, so "no warnings" and
// "no document" look the same here.
QStringList warningIds(const QJsonObject& status) {
    QStringList ids;
    for (const QJsonValue& w : status.value(QStringLiteral("warnings")).toArray())
        ids << w.toObject().value(QStringLiteral("id")).toString();
    return ids;
}

// Waits in a local event loop until the reply finishes or ten seconds pass. If no HTTP response
// arrives, the status code attribute is invalid and reads as 0, so a timeout shows up as code 0
// rather than hanging the test. statusCode must not be null.
QByteArray httpGet(quint16 port, const QString& path, int* statusCode) {
    QNetworkAccessManager nam;
    QNetworkReply* reply =
        nam.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path))));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Without this bound, a server that accepts the connection but never answers would block the
    // test forever.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    *statusCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply->readAll();
    reply->deleteLater();
    return body;
}

// A small reader of the Prometheus text format: every sample line is
// "name{label="value",...} number", each name announced by HELP and TYPE
// before its first sample. Returns false with *why on the first fault.
struct Sample {
    QString name;
    QMap<QString, QString> labels;
    double value = 0;
};
// Needs a final newline, then checks each non-empty line in order. A comment line must be HELP or
// TYPE and records its metric name. A sample line is accepted only once its exact name has both a
// HELP and a TYPE, in either order. For example, "a 1\n" fails because nothing announced a.
bool parsePrometheus(const QByteArray& text, QList<Sample>* samples, QString* why) {
    // Group 1 is the name, group 3 is the text inside the braces (empty without braces) and group
    // 4 is the value, after exactly one space. A trailing timestamp after the value does not
    // match.
    static const QRegularExpression sampleLine(
        QStringLiteral("^([a-zA-Z_:][a-zA-Z0-9_:]*)(\\{([^}]*)\\})? (\\S+)$"));
    // A label value may hold backslash escapes, so q\" is accepted. The escapes are kept as
    // written, not undone.
    static const QRegularExpression label(
        QStringLiteral("^([a-zA-Z_][a-zA-Z0-9_]*)=\"((?:[^\"\\\\]|\\\\.)*)\"$"));
    // The text after the name must not be empty, so "# HELP a" alone is a bad comment line.
    static const QRegularExpression meta(QStringLiteral("^# (HELP|TYPE) ([a-zA-Z_:][a-zA-Z0-9_:]*) (.+)$"));
    QSet<QString> helped, typed;
    // This is checked on the raw bytes, because SkipEmptyParts below would hide a missing final
    // newline.
    if (!text.endsWith('\n')) {
        *why = QStringLiteral("no line break at the end");
        return false;
    }
    for (const QString& line : QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.startsWith(QLatin1Char('#'))) {
            const auto m = meta.match(line);
            if (!m.hasMatch()) {
                *why = QStringLiteral("bad comment line: ") + line;
                return false;
            }
            if (m.captured(1) == QLatin1String("TYPE")) {
                static const QStringList types{QStringLiteral("counter"), QStringLiteral("gauge"),
                                               QStringLiteral("histogram"), QStringLiteral("summary"),
                                               QStringLiteral("untyped")};
                // Only the five standard type words pass. For example, "meter" is refused.
                if (!types.contains(m.captured(3))) {
                    *why = QStringLiteral("unknown type: ") + line;
                    return false;
                }
                // Names are matched exactly, so a histogram's x_bucket samples would need a HELP
                // and TYPE of their own under this reader.
                typed << m.captured(2);
            } else {
                helped << m.captured(2);
            }
            continue;
        }
        const auto m = sampleLine.match(line);
        if (!m.hasMatch()) {
            *why = QStringLiteral("bad sample line: ") + line;
            return false;
        }
        Sample s;
        s.name = m.captured(1);
        if (!typed.contains(s.name) || !helped.contains(s.name)) {
            *why = QStringLiteral("sample before its HELP and TYPE: ") + line;
            return false;
        }
        if (!m.captured(3).isEmpty()) {
            // Each comma-separated piece must match the label pattern by itself. An unquoted value
            // such as x=1 therefore fails.
            for (const QString& pair : m.captured(3).split(QLatin1Char(','))) {
                const auto l = label.match(pair);
                if (!l.hasMatch()) {
                    *why = QStringLiteral("bad label: ") + pair;
                    return false;
                }
                // When a label name repeats, QMap::insert keeps the later value.
                s.labels.insert(l.captured(1), l.captured(2));
            }
        }
        bool ok = false;
        s.value = m.captured(4).toDouble(&ok);
        // The literal NaN is allowed through even if the conversion reports failure. Every other
        // unreadable value fails the parse.
        if (!ok && m.captured(4) != QLatin1String("NaN")) {
            *why = QStringLiteral("bad value: ") + line;
            return false;
        }
        samples->append(s);
    }
    return true;
}

// Returns the first sample with this name and, when labelName is given, whose label has
// labelValue. A sample lacking the label matches only an empty labelValue. Returns -1 when nothing
// matches, which none of the counts and 0/1 gauges compared below can equal.
double valueOf(const QList<Sample>& samples, const QString& name, const QString& labelName = {},
               const QString& labelValue = {}) {
    for (const Sample& s : samples)
        if (s.name == name && (labelName.isEmpty() || s.labels.value(labelName) == labelValue))
            return s.value;
    return -1;
}

// Same wait and timeout as httpGet, plus an optional Authorization header that is sent byte for
// byte.
QByteArray httpGetWith(quint16 port, const QString& path, const QByteArray& authorization, int* statusCode) {
    QNetworkAccessManager nam;
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)));
    // This tests isNull, not isEmpty: a default QByteArray sends no header, while an empty
    // non-null one would send an empty header.
    if (!authorization.isNull())
        request.setRawHeader("Authorization", authorization);
    QNetworkReply* reply = nam.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    *statusCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply->readAll();
    reply->deleteLater();
    return body;
}

// Every figure of /metrics against the same published state: "" when they
// agree, else what differs.
QString metricsAgainstState(const QList<Sample>& samples, const QJsonObject& st) {
    // Collects one line per difference. Joining an empty list gives "", the agreeing result.
    QStringList faults;
    // Finds the sample whose name matches and whose label map equals labels exactly, with no extra
    // labels. It compares values for exact equality and reports a difference or a missing sample.
    // Only the first exact match is checked.
    auto expect = [&](const QString& name, const QMap<QString, QString>& labels, double wanted) {
        for (const Sample& s : samples)
            if (s.name == name && s.labels == labels) {
                if (s.value != wanted)
                    faults << QStringLiteral("%1%2 = %3, status says %4")
                                  .arg(name, QStringList(labels.values()).join(','))
                                  .arg(s.value)
                                  .arg(wanted);
                return;
            }
        faults << QStringLiteral("%1{%2} missing").arg(name, QStringList(labels.values()).join(','));
    };
    for (const char* source : {"device", "pabx"}) {
        const QJsonObject s = section(st, source);
        expect(QStringLiteral("tevrin_records_today"), {{"source", source}},
               s.value(QStringLiteral("recordsToday")).toDouble());
        expect(QStringLiteral("tevrin_link_up"), {{"source", source}},
               s.value(QStringLiteral("connected")).toBool() ? 1 : 0);
    }
    const QJsonObject pending = section(st, "pending");
    expect(QStringLiteral("tevrin_rows_pending"), {}, pending.value(QStringLiteral("rows")).toDouble());
    expect(QStringLiteral("tevrin_oldest_pending_age_seconds"), {},
           pending.value(QStringLiteral("oldestAgeSeconds")).toDouble(0));
    const QJsonObject upload = section(st, "upload");
    for (const char* outcome : {"accepted", "failed", "rejected"}) {
        // Builds the status key by upper-casing the outcome's first letter. For example, "failed"
        // plus the prefix gives "postsFailed".
        const QString key =
            QStringLiteral("posts") + QChar(QLatin1Char(outcome[0])).toUpper() + QLatin1String(outcome + 1);
        expect(QStringLiteral("tevrin_posts_total"), {{"outcome", outcome}}, upload.value(key).toDouble());
    }
    expect(QStringLiteral("tevrin_upload_attempts"), {}, upload.value(QStringLiteral("attempts")).toDouble());
    const QDateTime lastAccepted =
        QDateTime::fromString(upload.value(QStringLiteral("lastAccepted")).toString(), Qt::ISODate);
    expect(QStringLiteral("tevrin_last_accepted_upload_timestamp_seconds"), {},
           lastAccepted.isValid() ? double(lastAccepted.toSecsSinceEpoch()) : 0);
    const QStringList standing = warningIds(st);
    expect(QStringLiteral("tevrin_warnings"), {}, standing.size());
    // Every warning of the catalogue, standing or not; those added later too.
    QStringList ids;
    // Gathers the id label of every per-warning sample. The checks below then need: each catalogue
    // id present, each standing warning present, and every id reading 1 when it stands and 0 when
    // it does not.
    for (const Sample& s : samples)
        if (s.name == QLatin1String("tevrin_warning"))
            ids << s.labels.value(QStringLiteral("id"));
    for (const char* id :
         {"device-quiet", "pabx-quiet", "uploads-failing", "backlog-old", "buffer-full", "disk-low"})
        if (!ids.contains(QLatin1String(id)))
            faults << QStringLiteral("tevrin_warning{id=%1} missing").arg(QLatin1String(id));
    for (const QString& id : standing)
        if (!ids.contains(id))
            faults << QStringLiteral("standing warning %1 has no tevrin_warning").arg(id);
    for (const QString& id : ids)
        expect(QStringLiteral("tevrin_warning"), {{"id", id}}, standing.contains(id) ? 1 : 0);
    const QJsonObject sources = section(st, "ledger").value(QStringLiteral("sources")).toObject();
    // Each source in the ledger needs four samples, one per figure, labelled by both source and
    // figure.
    for (auto it = sources.begin(); it != sources.end(); ++it)
        for (const char* figure : {"captured", "uploaded", "confirmed", "outstanding"})
            expect(QStringLiteral("tevrin_ledger_rows"), {{"source", it.key()}, {"figure", figure}},
                   it.value().toObject().value(QLatin1String(figure)).toDouble());
    // The build sample must carry exactly one label, the collector's version, and always read 1.
    expect(QStringLiteral("tevrin_build_info"),
           {{"version", section(st, "collector").value(QStringLiteral("version")).toString()}}, 1);
    return faults.join('\n');
}

// Paths are joined by plain concatenation, so app must end with a separator. A failed open is
// recorded as a test failure and returns from this helper only.
void writeIni(const QString& app, const QByteArray& text) {
    QFile ini(app + QStringLiteral("tevrin.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ini.write(text);
}

// Returns the permission bits, including setuid, setgid and sticky, of the path itself, without
// following a symlink. Returns 0xFFFF when lstat fails. No value masked with 07777 can equal that,
// so a missing file never compares equal to 0600 or 0700.
mode_t modeOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : mode_t(0xFFFF);
}

} // namespace

// QTest runs each private slot as one test case, in the order they are declared.
class TestStatus : public QObject {
    Q_OBJECT
private slots:
    void statusTellsEachPartTruthfullyWhileRunningAndAfterTheStop();
    void statusWithoutADatabaseSaysSo();
    void prometheusReaderRefusesBrokenText();
    void aStoppedCollectorIsNotRespondingAndHealthyAgainAfterContinuing();
    void remoteListenIsRefusedAndTheTokenIsAskedOfEveryRequest();
    void filesWithRecordsOrPasswordsAreTheOwnersAlone();
    void noSourceInUseIsAWarningEverywhere();
};

// Runs a simulated device that makes five records, with the PABX and upload platform aimed at
// closed ports. It checks that the JSON, text, HTTP status and metrics agree on that state, and
// that the stopped program still reports from its database.
void TestStatus::statusTellsEachPartTruthfullyWhileRunningAndAfterTheStop() {
    QTemporaryDir dir;
    const QString app = TestEnv::folder(dir);

    ToolProcess device(QStringLiteral(TEVRIN_BINARY_DIR "/bin/qxd-simulator"),
                       {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--generate"),
                        QStringLiteral("5"), QStringLiteral("--quiet")});
    // Port 0 lets the simulator pick its own port. The port it reports is used in the device
    // settings below.
    const quint16 devicePort = device.waitForReadyPort();
    QVERIFY(devicePort != 0);
    // Ports that nobody listens on: a PABX that is down, a platform that is down.
    quint16 deadPabx = 0, deadPlatform = 0;
    {
        // Holding both servers at once gives two different free ports. Leaving the block closes
        // them, so connections to them are refused unless something else takes the port meanwhile.
        QTcpServer a, b;
        QVERIFY(a.listen(QHostAddress::LocalHost) && b.listen(QHostAddress::LocalHost));
        deadPabx = a.serverPort();
        deadPlatform = b.serverPort();
    }

    {
        // A first start makes the database.
        ProgramRun first(app);
        QVERIFY(first.start(true));
        QVERIFY(first.waitForAudit(3000));
        QCOMPARE(first.terminate(), 0);
    }
    QString error;
    QVERIFY2(
        TestEnv::execSql(
            app + QStringLiteral("data/tevrin.db"),
            {QStringLiteral(
                 "UPDATE System_Table SET Tevrin_Cloud = 1, Cloud_DeviceID = 'ST', Post_Interval = 1, "
                 "Cloud_Path = 'http://127.0.0.1:%1/post.php'")
                 .arg(deadPlatform),
             QStringLiteral("UPDATE SystemConfig SET Comm_Device = 3, HOST_ETH_Enabled = 1, HOST_ETHIp = "
                            "'127.0.0.1', HOST_ETHPort = '%1', Host_Transport = 0")
                 .arg(devicePort),
             QStringLiteral("UPDATE PBXConfig_Table SET PBX_Communicate = 1, PBX_IPAddress = '127.0.0.1', "
                            "PBX_Port = '%1'")
                 .arg(deadPabx)},
            &error),
        qPrintable(error));
    {
        QFile ini(app + QStringLiteral("tevrin.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        // The simulator reports its store 3.5% full: over a limit of 1%.
        ini.write("[Status]\nPublishSeconds=1\nListen=127.0.0.1:0\n[Warnings]\nBufferFullPercent=1\n");
    }

    ProgramRun run(app);
    QVERIFY(run.start(true));
    QJsonObject st;
    int rc = -1;
    QDeadlineTimer deadline(60000);
    // Polls for up to 60 s, until five device records are counted, at least one post has failed
    // and buffer-full stands. If the deadline passes, the checks below show what differs.
    while (!deadline.hasExpired()) {
        st = statusJson(app, &rc);
        if (section(st, "device").value(QStringLiteral("recordsToday")).toInt() == 5 &&
            section(st, "upload").value(QStringLiteral("postsFailed")).toInt() >= 1 &&
            warningIds(st).contains(QStringLiteral("buffer-full")))
            break;
        QTest::qWait(300);
    }
    // An empty object means the command never printed JSON, so the run's log is shown to explain
    // why.
    QVERIFY2(!st.isEmpty(), qPrintable(run.log()));
    const QJsonObject collector = section(st, "collector");
    QVERIFY(collector.value(QStringLiteral("running")).toBool());
    QCOMPARE(collector.value(QStringLiteral("pid")).toInteger(), run.process().processId());

    const QJsonObject dev = section(st, "device");
    QCOMPARE(dev.value(QStringLiteral("link")).toString(), QStringLiteral("tcp"));
    QVERIFY(dev.value(QStringLiteral("connected")).toBool());
    QVERIFY(dev.value(QStringLiteral("connectedSince")).isString());
    QVERIFY(dev.value(QStringLiteral("lastRecord")).isString());
    QCOMPARE(dev.value(QStringLiteral("recordsToday")).toInt(), 5);
    QCOMPARE(dev.value(QStringLiteral("powerSource")).toString(), QStringLiteral("AC"));
    // Compared exactly, since 3.5 is the simulator's own figure passed through.
    QCOMPARE(dev.value(QStringLiteral("bufferPercentFull")).toDouble(), 3.5);

    const QJsonObject pabx = section(st, "pabx");
    QVERIFY(pabx.value(QStringLiteral("enabled")).toBool());
    QVERIFY(!pabx.value(QStringLiteral("connected")).toBool());
    QVERIFY(pabx.value(QStringLiteral("lastRecord")).isNull());

    const QJsonObject upload = section(st, "upload");
    QCOMPARE(upload.value(QStringLiteral("postsAccepted")).toInt(), 0);
    QVERIFY(upload.value(QStringLiteral("postsFailed")).toInt() >= 1);
    QVERIFY2(!upload.value(QStringLiteral("lastError")).toString().isEmpty(), qPrintable(run.log()));
    QVERIFY(upload.value(QStringLiteral("lastAccepted")).isNull());
    QVERIFY(section(st, "pending").value(QStringLiteral("rows")).toInt() >= 4);
    const QJsonObject ledgerDevice = section(st, "ledger")
                                         .value(QStringLiteral("sources"))
                                         .toObject()
                                         .value(QStringLiteral("device"))
                                         .toObject();
    QCOMPARE(ledgerDevice.value(QStringLiteral("captured")).toInt(), 5);
    QCOMPARE(ledgerDevice.value(QStringLiteral("uploaded")).toInt(), 0);
    QCOMPARE(ledgerDevice.value(QStringLiteral("outstanding")).toInt(), 5);
    // This confirmed figure is read at the ledger level, not under a source.
    QCOMPARE(section(st, "ledger").value(QStringLiteral("confirmed")).toInt(), 0);

    QVERIFY2(warningIds(st).contains(QStringLiteral("buffer-full")), qPrintable(warningIds(st).join(',')));
    // Exit code 1 goes with a standing warning.
    QCOMPARE(rc, 1);
    QVERIFY(
        run.log().contains(QStringLiteral("WARNING buffer-full: The buffer device is 3.5% full (limit 1%)")));
    QVERIFY(run.auditIds().contains(5000));

    // The text form tells the same.
    const CommandResult text = runProgramCommand(app, {QStringLiteral("status")});
    QCOMPARE(text.exitCode, 1);
    // The spacing of "connected:" is part of the match, so changing the text layout changes this
    // test.
    QVERIFY2(text.out.contains("connected:      no"), qPrintable(text.out));
    QVERIFY(text.out.contains("WARNING since"));

    // The same over HTTP, on the address the setting names.
    const quint16 port = quint16(collector.value(QStringLiteral("metricsPort")).toInt());
    QVERIFY(port != 0);
    int code = 0;
    const QJsonObject viaHttp =
        QJsonDocument::fromJson(httpGet(port, QStringLiteral("/status"), &code)).object();
    QCOMPARE(code, 200);
    QCOMPARE(section(viaHttp, "device").value(QStringLiteral("recordsToday")).toInt(), 5);
    const QByteArray metrics = httpGet(port, QStringLiteral("/metrics"), &code);
    QCOMPARE(code, 200);
    QList<Sample> samples;
    QString why;
    QVERIFY2(parsePrometheus(metrics, &samples, &why), qPrintable(why + "\n" + metrics));
    QCOMPARE(valueOf(samples, QStringLiteral("tevrin_link_up"), QStringLiteral("source"),
                     QStringLiteral("device")),
             1.0);
    QCOMPARE(
        valueOf(samples, QStringLiteral("tevrin_link_up"), QStringLiteral("source"), QStringLiteral("pabx")),
        0.0);
    QCOMPARE(valueOf(samples, QStringLiteral("tevrin_records_today"), QStringLiteral("source"),
                     QStringLiteral("device")),
             5.0);
    QVERIFY(valueOf(samples, QStringLiteral("tevrin_posts_total"), QStringLiteral("outcome"),
                    QStringLiteral("failed")) >= 1);
    QVERIFY(valueOf(samples, QStringLiteral("tevrin_rows_pending")) >= 4);
    QCOMPARE(valueOf(samples, QStringLiteral("tevrin_warnings")), 1.0);
    QCOMPARE(valueOf(samples, QStringLiteral("tevrin_warning"), QStringLiteral("id"),
                     QStringLiteral("buffer-full")),
             1.0);
    QCOMPARE(
        valueOf(samples, QStringLiteral("tevrin_warning"), QStringLiteral("id"), QStringLiteral("disk-low")),
        0.0);
    // With only the figure label given, this reads whichever source's captured sample comes first.
    QCOMPARE(valueOf(samples, QStringLiteral("tevrin_ledger_rows"), QStringLiteral("figure"),
                     QStringLiteral("captured")),
             5.0);
    // /metrics tells what status --json tells, figure by figure, for one published state.
    QString disagreement = QStringLiteral("no two readings of the same published state");
    for (int attempt = 0; attempt < 20 && !disagreement.isEmpty(); ++attempt) {
        const QJsonObject before = statusJson(app);
        const QByteArray text = httpGet(port, QStringLiteral("/metrics"), &code);
        const QJsonObject after = statusJson(app);
        // Metrics are compared only when the published stamp is the same before and after the
        // fetch, so all three readings show one state. Otherwise the attempt is retried, up to 20
        // times.
        if (section(before, "collector").value(QStringLiteral("published")) !=
            section(after, "collector").value(QStringLiteral("published")))
            continue;
        QList<Sample> now;
        QVERIFY2(parsePrometheus(text, &now, &why), qPrintable(why));
        disagreement = metricsAgainstState(now, after);
    }
    QVERIFY2(disagreement.isEmpty(), qPrintable(disagreement));
    QVERIFY(!section(st, "collector").value(QStringLiteral("version")).toString().isEmpty());
    // Any path other than /status and /metrics gets 404.
    httpGet(port, QStringLiteral("/nothing"), &code);
    QCOMPARE(code, 404);

    QCOMPARE(run.terminate(), 0);
    // A clean stop removes the status file, so the later status reads come from the database
    // alone.
    QVERIFY(!QFile::exists(app + QStringLiteral("status.json")));
    // A clean stop of a connected TCP/IP link is no fault.
    QVERIFY2(!run.log().contains(QStringLiteral("host port TCP error")), qPrintable(run.log()));

    // No collector: the database's state, and a warning that nobody collects.
    const QJsonObject after = statusJson(app, &rc);
    // With no collector, the collector-stopped warning stands, so the exit code is still 1.
    QCOMPARE(rc, 1);
    QVERIFY(!section(after, "collector").value(QStringLiteral("running")).toBool());
    QVERIFY(warningIds(after).contains(QStringLiteral("collector-stopped")));
    QCOMPARE(section(after, "device").value(QStringLiteral("recordsToday")).toInt(), 5);
    QVERIFY(section(after, "device").value(QStringLiteral("lastRecord")).isString());
    QCOMPARE(section(after, "ledger").value(QStringLiteral("captured")).toInt(), 5);
    QVERIFY(section(after, "pending").value(QStringLiteral("rows")).toInt() >= 4);
    // A --since far in the future leaves no captured rows in the window, so the ledger reads 0.
    const CommandResult later =
        runProgramCommand(app, {QStringLiteral("status"), QStringLiteral("--json"), QStringLiteral("--since"),
                                QStringLiteral("2999-01-01")});
    QCOMPARE(section(QJsonDocument::fromJson(later.out.toUtf8()).object(), "ledger")
                 .value(QStringLiteral("captured"))
                 .toInt(),
             0);
    const CommandResult bad =
        runProgramCommand(app, {QStringLiteral("status"), QStringLiteral("--since"), QStringLiteral("May")});
    // A date not in YYYY-MM-DD form is a usage error with exit code 2, and the message names the
    // expected form.
    QCOMPARE(bad.exitCode, 2);
    QVERIFY(bad.err.contains("YYYY-MM-DD"));
}

// Checks an empty folder. The status command exits 6 and does not create the database as a side
// effect.
void TestStatus::statusWithoutADatabaseSaysSo() {
    QTemporaryDir dir;
    const CommandResult r = runProgramCommand(TestEnv::folder(dir), {QStringLiteral("status")});
    QCOMPARE(r.exitCode, 6);
    QVERIFY2(r.err.contains("no collector has run on this folder yet"), qPrintable(r.err));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("data/tevrin.db"))));
}

void TestStatus::prometheusReaderRefusesBrokenText() {
    // The two good cases are a plain sample and escaped labels. The five bad cases, in order: a
    // sample with no HELP or TYPE, a non-numeric value, an unquoted label value, no final newline,
    // and an unknown type.
    const struct {
        const char* text;
        bool good;
    } cases[] = {
        {"# HELP a b\n# TYPE a gauge\na 1\n", true},
        {"# HELP a b\n# TYPE a gauge\na{x=\"1\",y=\"q\\\"\"} 2.5\n", true},
        {"a 1\n", false},
        {"# HELP a b\n# TYPE a gauge\na one\n", false},
        {"# HELP a b\n# TYPE a gauge\na{x=1} 1\n", false},
        {"# HELP a b\n# TYPE a gauge\na 1", false},
        {"# HELP a b\n# TYPE a meter\na 1\n", false},
    };
    for (const auto& c : cases) {
        QList<Sample> samples;
        QString why;
        QCOMPARE(parsePrometheus(QByteArray(c.text), &samples, &why), c.good);
    }
}

// Freezes the collector with SIGSTOP, so its process lives but publishes nothing. It checks that
// status reports it as not responding within about three publish intervals, then that SIGCONT
// restores the exact warnings and exit code seen before.
void TestStatus::aStoppedCollectorIsNotRespondingAndHealthyAgainAfterContinuing() {
    QTemporaryDir dir;
    const QString app = TestEnv::folder(dir);
    writeIni(app, "[Status]\nPublishSeconds=1\n[Warnings]\nMinFreeDiskMB=0\n");
    ProgramRun run(app);
    QVERIFY(run.start(true));
    // A collector with no source in use is not healthy: the PABX link is put to use.
    const QStringList usePabx{QStringLiteral("config"), QStringLiteral("set"),
                              QStringLiteral("pabx.enabled=yes"), QStringLiteral("pabx.address=127.0.0.1"),
                              QStringLiteral("pabx.port=%1").arg(TestEnv::freePort())};
    // Retries the config command until it exits 0, for up to 20 s.
    QTRY_COMPARE_WITH_TIMEOUT(runProgramCommand(app, usePabx).exitCode, 0, 20000);
    int rc = -1;
    QJsonObject st;
    // Responding; warnings of its own (a busy machine can bring some while
    // other programs run beside this test) stay what they were before the
    // stop, so the exit code tells them from its not responding.
    const auto responding = [](const QJsonObject& state) {
        return section(state, "collector").value(QStringLiteral("responding")).toBool() &&
               !warningIds(state).contains(QStringLiteral("not-responding"));
    };
    QDeadlineTimer healthy(30000);
    // The comma operator refreshes st and rc on each pass, and the loop stops at exit code 0.
    while (!healthy.hasExpired() && (st = statusJson(app, &rc), rc != 0))
        QTest::qWait(200);
    QVERIFY2(responding(st), qPrintable(QJsonDocument(st).toJson()));
    const QStringList standingBefore = warningIds(st);
    if (!standingBefore.isEmpty())
        qInfo("standing before the stop: %s", qPrintable(standingBefore.join(QLatin1Char(' '))));
    // This is the last poll's exit code. It is 0 unless the deadline passed with warnings
    // standing, and it is what the resumed collector must return to.
    const int healthyRc = rc;

    const pid_t pid = pid_t(run.process().processId());
    // SIGSTOP freezes the process without ending it, so its pid stays alive while it publishes
    // nothing.
    QCOMPARE(::kill(pid, SIGSTOP), 0);
    QElapsedTimer stopped;
    stopped.start();
    QDeadlineTimer deadline(15000);
    // Polls until not-responding stands or 15 s pass, then measures how long it took to notice.
    while (!deadline.hasExpired() &&
           (st = statusJson(app, &rc), !warningIds(st).contains(QStringLiteral("not-responding"))))
        QTest::qWait(200);
    const qint64 noticedAfter = stopped.elapsed();
    QCOMPARE(rc, 1);
    const QJsonObject collector = section(st, "collector");
    QVERIFY(collector.value(QStringLiteral("running")).toBool());
    QVERIFY(!collector.value(QStringLiteral("responding")).toBool());
    QJsonObject warning;
    for (const QJsonValue& w : st.value(QStringLiteral("warnings")).toArray())
        if (w.toObject().value(QStringLiteral("id")).toString() == QLatin1String("not-responding"))
            warning = w.toObject();
    QVERIFY(!warning.isEmpty());
    // Since the last state it published.
    QCOMPARE(warning.value(QStringLiteral("since")).toString(),
             collector.value(QStringLiteral("published")).toString());
    const CommandResult text = runProgramCommand(app, {QStringLiteral("status")});
    QCOMPARE(text.exitCode, 1);
    QVERIFY2(text.out.contains(QStringLiteral("Collector: NOT RESPONDING (process %1)").arg(pid)),
             qPrintable(text.out));
    QVERIFY2(text.out.contains(QStringLiteral("WARNING since ")), qPrintable(text.out));
    QVERIFY2(text.out.contains(QStringLiteral("is not responding: it has published no state since")),
             qPrintable(text.out));
    // Three publish intervals of one second, and the time a status command takes.
    QVERIFY2(noticedAfter < 3000 + 4000, qPrintable(QString::number(noticedAfter)));

    QCOMPARE(::kill(pid, SIGCONT), 0);
    QDeadlineTimer again(15000);
    // Waits until responding and the pre-stop exit code are both back, since the two need not
    // change on the same poll.
    while (!again.hasExpired() && (st = statusJson(app, &rc), !responding(st) || rc != healthyRc))
        QTest::qWait(200);
    QVERIFY2(responding(st), qPrintable(QJsonDocument(st).toJson()));
    QCOMPARE(rc, healthyRc);
    // The same warnings, in the same order, show that the stop left nothing standing.
    QCOMPARE(warningIds(st), standingBefore);
    QCOMPARE(run.terminate(), 0);
}

// Checks that a non-loopback Listen is refused, with and without AllowRemote, while the collector
// keeps running. A reloaded ini with a token must then guard every request. The same reload
// applies a new [Warnings] section whose command receives its own quoted arguments.
void TestStatus::remoteListenIsRefusedAndTheTokenIsAskedOfEveryRequest() {
    QTemporaryDir dir;
    const QString app = TestEnv::folder(dir);
    // A warning command with arguments of its own, quoted as on a command line.
    const QString script = app + QStringLiteral("alert.sh");
    {
        QFile f(script);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The script writes each argument on its own line to alert.out beside itself, replacing
        // that file on each run.
        f.write(
            "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/alert.out\"\n");
        // Owner-only permissions, including execute; without execute the warning command could not
        // run.
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    writeIni(app, "[Status]\nPublishSeconds=1\nListen=0.0.0.0:0\n");
    ProgramRun run(app);
    QVERIFY(run.start(true));
    QVERIFY2(
        run.waitForLog(QStringLiteral("cannot serve status on 0.0.0.0:0: 0.0.0.0 is not a loopback address: "
                                      "serving the status to other machines needs AllowRemote=true and a "
                                      "Token= in [Status]")),
        qPrintable(run.log()));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(app + QStringLiteral("status.json")), 20000);
    // A refused listen leaves nothing served, so the published metricsPort is 0.
    QCOMPARE(section(statusJson(app), "collector").value(QStringLiteral("metricsPort")).toInt(), 0);

    // AllowRemote alone is not enough; picked up without a restart, like [Warnings].
    writeIni(app, "[Status]\nPublishSeconds=1\nListen=0.0.0.0:0\nAllowRemote=true\n");
    QVERIFY2(run.waitForLog(QStringLiteral("tevrin.ini changed")), qPrintable(run.log()));
    // A second refusal shows that the changed ini was read again without a restart, and that
    // AllowRemote without a Token is still refused.
    QTRY_COMPARE_WITH_TIMEOUT(run.log().count(QStringLiteral("is not a loopback address")), 2, 10000);

    // A token: asked of every request.
    writeIni(app, "[Status]\nPublishSeconds=1\nListen=127.0.0.1:0\nToken=s3cr3t-t0ken\n[Warnings]\n"
                  "MinFreeDiskMB=1000000000\nCommand=\"" +
                      script.toUtf8() + "\" \"first arg\" second\n");
    quint16 port = 0;
    QDeadlineTimer deadline(20000);
    // Polls until the reloaded settings have bound a port.
    while (!deadline.hasExpired() && port == 0) {
        port = quint16(section(statusJson(app), "collector").value(QStringLiteral("metricsPort")).toInt());
        QTest::qWait(200);
    }
    QVERIFY2(port != 0, qPrintable(run.log()));
    int code = 0;
    // For both paths, four requests must each get 401: no header, a prefix of the token, the token
    // with more after it, and the wrong scheme. Only the exact Bearer token gets 200, and a
    // refused body leaks no metric names.
    for (const QString& path : {QStringLiteral("/status"), QStringLiteral("/metrics")}) {
        const QByteArray refused = httpGetWith(port, path, QByteArray(), &code);
        QCOMPARE(code, 401);
        QVERIFY(!refused.contains("tevrin_"));
        httpGetWith(port, path, "Bearer s3cr3t-t0ke", &code);
        QCOMPARE(code, 401);
        httpGetWith(port, path, "Bearer s3cr3t-t0ken-and-more", &code);
        QCOMPARE(code, 401);
        httpGetWith(port, path, "Basic s3cr3t-t0ken", &code);
        QCOMPARE(code, 401);
        const QByteArray body = httpGetWith(port, path, "Bearer s3cr3t-t0ken", &code);
        QCOMPARE(code, 200);
        QVERIFY(!body.isEmpty());
    }

    // The new [Warnings] are in force: the disk warning stands, and its
    // command ran with its own arguments first, then the warning's three.
    auto alertLines = [&] {
        QFile out(app + QStringLiteral("alert.out"));
        return out.open(QIODevice::ReadOnly) ? QString::fromUtf8(out.readAll()).split(QLatin1Char('\n'))
                                             : QStringList();
    };
    QTRY_VERIFY2_WITH_TIMEOUT(alertLines().size() >= 5, qPrintable(run.log()), 20000);
    const QStringList args = alertLines();
    // The first two lines are the command's own arguments, with "first arg" kept as one. Then come
    // "warning" and the warning's id, with its message on the fifth line.
    QCOMPARE(args.mid(0, 4), (QStringList{"first arg", "second", "warning", "disk-low"}));
    QVERIFY(args[4].startsWith(QStringLiteral("Free disk space in the application folder is")));
    QVERIFY(warningIds(statusJson(app)).contains(QStringLiteral("disk-low")));
    QCOMPARE(run.terminate(), 0);
}

// Checks that a first start creates the data folder 0700 and the database 0600. It also checks
// that a later start narrows the ini, database, record files, upload file and their folders, left
// open with chmod, back to owner-only.
void TestStatus::filesWithRecordsOrPasswordsAreTheOwnersAlone() {
    QTemporaryDir dir;
    const QString app = TestEnv::folder(dir);
    {
        ProgramRun first(app);
        QVERIFY(first.start(true));
        QVERIFY(first.waitForAudit(3000));
        QCOMPARE(first.terminate(), 0);
    }
    // What a first start makes is the owner's alone, whatever the umask of the caller.
    QCOMPARE(modeOf(app + QStringLiteral("data")), mode_t(0700));
    QCOMPARE(modeOf(app + QStringLiteral("data/tevrin.db")), mode_t(0600));

    // What an earlier release left open to others is closed at the next start.
    writeIni(app, "[Status]\nPublishSeconds=1\n");
    QVERIFY(QDir().mkpath(app + QStringLiteral("TevrinParse/2026/01/02")));
    QFile old(app + QStringLiteral("TevrinParse/2026/01/02/Tevrin_D_20260102_0001.csv"));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("call record\n");
    old.close();
    QFile rescue(app + QStringLiteral("CloudFile_Upload.csv"));
    QVERIFY(rescue.open(QIODevice::WriteOnly));
    rescue.close();
    const QStringList files{QStringLiteral("tevrin.ini"), QStringLiteral("data/tevrin.db"),
                            QStringLiteral("TevrinParse/2026/01/02/Tevrin_D_20260102_0001.csv"),
                            QStringLiteral("CloudFile_Upload.csv")};
    const QStringList folders{QString(), QStringLiteral("data"), QStringLiteral("TevrinParse"),
                              QStringLiteral("TevrinParse/2026/01/02")};
    // 0644 and 0755 give group and others read access, which the next start must remove. QString()
    // stands for the application folder itself.
    for (const QString& f : files)
        QCOMPARE(::chmod(QFile::encodeName(app + f).constData(), 0644), 0);
    for (const QString& f : folders)
        QCOMPARE(::chmod(QFile::encodeName(app + f).constData(), 0755), 0);

    ProgramRun run(app);
    QVERIFY(run.start(true));
    // The mode checks run once the status file exists.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(app + QStringLiteral("status.json")), 20000);
    for (const QString& f : files)
        QVERIFY2(modeOf(app + f) == 0600, qPrintable(f + ": " + QString::number(modeOf(app + f), 8)));
    for (const QString& f : folders)
        QVERIFY2(modeOf(app + f) == 0700, qPrintable(f + ": " + QString::number(modeOf(app + f), 8)));
    // Made while it runs: the journal files and the status file.
    for (const char* f : {"data/tevrin.db-wal", "data/tevrin.db-shm", "status.json"})
        QVERIFY2(modeOf(app + QLatin1String(f)) == 0600, f);
    QVERIFY2(run.log().contains(QStringLiteral("readable by their owner only")), qPrintable(run.log()));
    QCOMPARE(run.terminate(), 0);
}

// Defines main to run TestStatus without a GUI application. The slot defined after it needs only
// the class declaration above.
QTEST_GUILESS_MAIN(TestStatus)
void TestStatus::noSourceInUseIsAWarningEverywhere() {
    QTemporaryDir dir;
    const QString app = TestEnv::folder(dir);
    writeIni(app, "[Status]\nPublishSeconds=1\nListen=127.0.0.1:0\n[Warnings]\nMinFreeDiskMB=0\n");
    ProgramRun run(app);
    QVERIFY(run.start(true));
    int rc = -1;
    QJsonObject st;
    QDeadlineTimer deadline(20000);
    // The assignment inside the condition refreshes st and rc on each pass.
    while (!deadline.hasExpired() &&
           !warningIds(st = statusJson(app, &rc)).contains(QStringLiteral("no-source")))
        QTest::qWait(200);
    // Compares the whole list, so any other standing warning fails here.
    QCOMPARE(warningIds(st), QStringList{QStringLiteral("no-source")});
    QCOMPARE(rc, 1);
    // The text form, the service's status line and the metrics say it too.
    const CommandResult text = runProgramCommand(app, {QStringLiteral("status")});
    QVERIFY2(text.out.contains(QStringLiteral("No call-record source is in use")), qPrintable(text.out));
    QVERIFY(run.waitForLog(QStringLiteral("WARNING no-source")));
    int code = 0;
    // The port comes from the last status read, which was taken while the collector was serving.
    const quint16 port = quint16(section(st, "collector").value(QStringLiteral("metricsPort")).toInt());
    QList<Sample> samples;
    QString why;
    QVERIFY2(parsePrometheus(httpGet(port, QStringLiteral("/metrics"), &code), &samples, &why),
             qPrintable(why));
    QCOMPARE(
        valueOf(samples, QStringLiteral("tevrin_warning"), QStringLiteral("id"), QStringLiteral("no-source")),
        1.0);
    QCOMPARE(run.terminate(), 0);
    // Stopped: the settings in the database say it as well.
    const QJsonObject stopped = statusJson(app, &rc);
    QVERIFY(warningIds(stopped).contains(QStringLiteral("no-source")));
}

#include "tst_status.moc"
