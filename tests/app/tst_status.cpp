// The status command, the status file and the metrics endpoint, against the
// built program with a live buffer device simulator, a PABX that does not
// answer and a platform that refuses every post, all on 127.0.0.1.

#include "support/program.h"
#include "support/testenv.h"
#include "support/toolprocess.h"

#include <QDeadlineTimer>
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

namespace {

QJsonObject statusJson(const QString& appDir, int* exitCode = nullptr) {
    const CommandResult r = runProgramCommand(appDir, {QStringLiteral("status"), QStringLiteral("--json")});
    if (exitCode)
        *exitCode = r.exitCode;
    return QJsonDocument::fromJson(r.out.toUtf8()).object();
}

QJsonObject section(const QJsonObject& status, const char* name) {
    return status.value(QLatin1String(name)).toObject();
}

QStringList warningIds(const QJsonObject& status) {
    QStringList ids;
    for (const QJsonValue& w : status.value(QStringLiteral("warnings")).toArray())
        ids << w.toObject().value(QStringLiteral("id")).toString();
    return ids;
}

QByteArray httpGet(quint16 port, const QString& path, int* statusCode) {
    QNetworkAccessManager nam;
    QNetworkReply* reply =
        nam.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path))));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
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
bool parsePrometheus(const QByteArray& text, QList<Sample>* samples, QString* why) {
    static const QRegularExpression sampleLine(
        QStringLiteral("^([a-zA-Z_:][a-zA-Z0-9_:]*)(\\{([^}]*)\\})? (\\S+)$"));
    static const QRegularExpression label(
        QStringLiteral("^([a-zA-Z_][a-zA-Z0-9_]*)=\"((?:[^\"\\\\]|\\\\.)*)\"$"));
    static const QRegularExpression meta(QStringLiteral("^# (HELP|TYPE) ([a-zA-Z_:][a-zA-Z0-9_:]*) (.+)$"));
    QSet<QString> helped, typed;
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
                if (!types.contains(m.captured(3))) {
                    *why = QStringLiteral("unknown type: ") + line;
                    return false;
                }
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
            for (const QString& pair : m.captured(3).split(QLatin1Char(','))) {
                const auto l = label.match(pair);
                if (!l.hasMatch()) {
                    *why = QStringLiteral("bad label: ") + pair;
                    return false;
                }
                s.labels.insert(l.captured(1), l.captured(2));
            }
        }
        bool ok = false;
        s.value = m.captured(4).toDouble(&ok);
        if (!ok && m.captured(4) != QLatin1String("NaN")) {
            *why = QStringLiteral("bad value: ") + line;
            return false;
        }
        samples->append(s);
    }
    return true;
}

double valueOf(const QList<Sample>& samples, const QString& name, const QString& labelName = {},
               const QString& labelValue = {}) {
    for (const Sample& s : samples)
        if (s.name == name && (labelName.isEmpty() || s.labels.value(labelName) == labelValue))
            return s.value;
    return -1;
}

} // namespace

class TestStatus : public QObject {
    Q_OBJECT
private slots:
    void statusTellsEachPartTruthfullyWhileRunningAndAfterTheStop();
    void statusWithoutADatabaseSaysSo();
    void prometheusReaderRefusesBrokenText();
};

void TestStatus::statusTellsEachPartTruthfullyWhileRunningAndAfterTheStop() {
    QTemporaryDir dir;
    const QString app = TestEnv::folder(dir);

    ToolProcess device(QStringLiteral(TEVRIN_BINARY_DIR "/bin/qxd-simulator"),
                       {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--generate"),
                        QStringLiteral("5"), QStringLiteral("--quiet")});
    const quint16 devicePort = device.waitForReadyPort();
    QVERIFY(devicePort != 0);
    // Ports that nobody listens on: a PABX that is down, a platform that is down.
    quint16 deadPabx = 0, deadPlatform = 0;
    {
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
    while (!deadline.hasExpired()) {
        st = statusJson(app, &rc);
        if (section(st, "device").value(QStringLiteral("recordsToday")).toInt() == 5 &&
            section(st, "upload").value(QStringLiteral("postsFailed")).toInt() >= 1 &&
            warningIds(st).contains(QStringLiteral("buffer-full")))
            break;
        QTest::qWait(300);
    }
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
    QCOMPARE(section(st, "ledger").value(QStringLiteral("confirmed")).toInt(), 0);

    QVERIFY2(warningIds(st).contains(QStringLiteral("buffer-full")), qPrintable(warningIds(st).join(',')));
    QCOMPARE(rc, 1);
    QVERIFY(
        run.log().contains(QStringLiteral("WARNING buffer-full: The buffer device is 3.5% full (limit 1%)")));
    QVERIFY(run.auditIds().contains(5000));

    // The text form tells the same.
    const CommandResult text = runProgramCommand(app, {QStringLiteral("status")});
    QCOMPARE(text.exitCode, 1);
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
    httpGet(port, QStringLiteral("/nothing"), &code);
    QCOMPARE(code, 404);

    QCOMPARE(run.terminate(), 0);
    QVERIFY(!QFile::exists(app + QStringLiteral("status.json")));

    // No collector: the database's state, and a warning that nobody collects.
    const QJsonObject after = statusJson(app, &rc);
    QCOMPARE(rc, 1);
    QVERIFY(!section(after, "collector").value(QStringLiteral("running")).toBool());
    QVERIFY(warningIds(after).contains(QStringLiteral("collector-stopped")));
    QCOMPARE(section(after, "device").value(QStringLiteral("recordsToday")).toInt(), 5);
    QVERIFY(section(after, "device").value(QStringLiteral("lastRecord")).isString());
    QCOMPARE(section(after, "ledger").value(QStringLiteral("captured")).toInt(), 5);
    QVERIFY(section(after, "pending").value(QStringLiteral("rows")).toInt() >= 4);
    const CommandResult later =
        runProgramCommand(app, {QStringLiteral("status"), QStringLiteral("--json"), QStringLiteral("--since"),
                                QStringLiteral("2999-01-01")});
    QCOMPARE(section(QJsonDocument::fromJson(later.out.toUtf8()).object(), "ledger")
                 .value(QStringLiteral("captured"))
                 .toInt(),
             0);
    const CommandResult bad =
        runProgramCommand(app, {QStringLiteral("status"), QStringLiteral("--since"), QStringLiteral("May")});
    QCOMPARE(bad.exitCode, 2);
    QVERIFY(bad.err.contains("YYYY-MM-DD"));
}

void TestStatus::statusWithoutADatabaseSaysSo() {
    QTemporaryDir dir;
    const CommandResult r = runProgramCommand(TestEnv::folder(dir), {QStringLiteral("status")});
    QCOMPARE(r.exitCode, 6);
    QVERIFY2(r.err.contains("no collector has run on this folder yet"), qPrintable(r.err));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("data/tevrin.db"))));
}

void TestStatus::prometheusReaderRefusesBrokenText() {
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

QTEST_GUILESS_MAIN(TestStatus)
#include "tst_status.moc"
