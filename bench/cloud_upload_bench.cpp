// Upload throughput against the local platform test server with the real
// 100 ms upload timer: how long a backlog of waiting rows takes to drain
// (30,000 rows by default) at Post_Interval 1, 5 and 100, rows per second,
// and the process memory before and at its peak during the drain; and the
// time to build one batch of 10,000 rows.
//
// While a backlog drains, every accepted post is followed at once by the next
// full batch, without the pause before a post and without waiting for a
// tick; the goal at Post_Interval 5 is 3,000 rows within 120 s and 30,000
// within 20 minutes. The last, partial batch (if any) waits for the usual
// rules; the bench uses whole batches.
//
//   bench_cloud [--rows N] [--sizes 1,5,100]

#include "app/collector.h"
#include "cloud/clouduploader.h"
#include "cloud/uploadnaming.h"
#include "core/clock.h"
#include "core/operatormessages.h"
#include "core/statusview.h"
#include "storage/database.h"
#include "storage/uploadbatchstore.h"

#include "quietview.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace {

// Resident and peak memory of this process in kB (VmRSS, VmHWM).
qint64 statusKb(const char* key) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

class CountingMessages final : public OperatorMessages {
public:
    void show(Kind, const QString& text) override {
        ++count;
        std::fprintf(stderr, "message: %s\n", qPrintable(text));
    }
    bool confirm(const QString&, bool defaultYes) override { return defaultYes; }
    int count = 0;
};

bool addRows(Database& db, int count) {
    QSqlDatabase h = db.handle();
    h.transaction();
    QSqlQuery q(h);
    q.prepare(QStringLiteral("INSERT INTO CloudData_Table (Record_Progress, Record_RawData, Record_DateTime, "
                             "Upload_Phase1) VALUES (0, ?, ?, 0)"));
    const QDateTime start(QDate(2026, 12, 13), QTime(8, 0, 0));
    for (int i = 0; i < count; ++i) {
        // A call record of a typical length.
        q.addBindValue(QStringLiteral("  %1 12/13 08:%2 00:01:23 1234 0161234567890 T001 ACC  ")
                           .arg(i, 6, 10, QLatin1Char('0'))
                           .arg(i % 60, 2, 10, QLatin1Char('0')));
        q.addBindValue(Database::toStored(start.addMSecs(i)));
        if (!q.exec()) {
            std::fprintf(stderr, "insert failed: %s\n", qPrintable(q.lastError().text()));
            return false;
        }
    }
    return h.commit();
}

int scalar(Database& db, const QString& sql) {
    QSqlQuery q(db.handle());
    return q.exec(sql) && q.next() ? q.value(0).toInt() : -1;
}

struct Server {
    QProcess proc;
    int port = 0;
    QTemporaryDir dir;
    bool start() {
        const QString python = QFileInfo::exists(QStringLiteral("/usr/bin/python3"))
                                   ? QStringLiteral("/usr/bin/python3")
                                   : QStringLiteral("python3");
        proc.setStandardErrorFile(QProcess::nullDevice());
        proc.start(python,
                   {QStringLiteral(TEVRIN_SOURCE_DIR "/tools/platform-server/platform_server.py"),
                    QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--save-dir"), dir.path()});
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 20000 && proc.waitForReadyRead(20000)) {
            while (proc.canReadLine()) {
                const QByteArray line = proc.readLine().trimmed();
                if (line.startsWith("READY ")) {
                    port = line.mid(6).toInt();
                    return true;
                }
            }
        }
        return false;
    }
    ~Server() {
        proc.terminate();
        if (!proc.waitForFinished(3000))
            proc.kill();
        proc.waitForFinished(3000);
    }
};

// Counts completed posts and ends the wait when the last batch is through.
class BatchWatch : public QObject {
    Q_OBJECT
public:
    BatchWatch(CloudUploader& cloud, int batches, QEventLoop& loop)
        : m_cloud(cloud), m_batches(batches), m_loop(loop) {}
    void postFinished(bool ok) { posted += ok ? 1 : 0; }
    void poll() {
        peakRssKb = std::max(peakRssKb, statusKb("VmRSS:"));
        if (posted == m_batches && m_cloud.stage() == 0)
            m_loop.quit();
    }
    int posted = 0;
    qint64 peakRssKb = 0;

private:
    CloudUploader& m_cloud;
    int m_batches;
    QEventLoop& m_loop;
};

struct Drain {
    double ms = -1;
    qint64 rssBeforeKb = 0;
    qint64 peakRssKb = 0;
};

// Delivers `batches` batches of `interval` rows with the real timer: the
// elapsed milliseconds from starting the timer to the end of the last batch
// (its rows deleted and its working file checked: stage 0 again).
Drain runUploads(int port, int interval, int batches) {
    Drain out;
    QTemporaryDir dir;
    SystemClock clock;
    QuietView view;
    CountingMessages messages;
    Collector c(dir.path(), clock, view, messages);
    c.openDatabase();
    CloudSettings cloud = c.cloudSettings();
    cloud.Tevrin_Cloud = true;
    cloud.Cloud_DeviceID = QStringLiteral("BENCH");
    cloud.Cloud_Path = QStringLiteral("http://127.0.0.1:%1/post.php").arg(port);
    cloud.Post_Interval = interval;
    c.applyCloudSettings(cloud);
    // The upload starts below, when the backlog is in place.
    c.cloud().setTicking(false);
    c.cloud().setConnectionHeader("close");
    c.cloud().createArchiveFolders();
    if (!addRows(c.db(), interval * batches))
        return out;
    out.rssBeforeKb = statusKb("VmRSS:");

    QEventLoop loop;
    BatchWatch watch(c.cloud(), batches, loop);
    QObject::connect(&c.cloud(), &CloudUploader::postFinished, &watch, &BatchWatch::postFinished);
    QTimer poll;
    poll.setInterval(2);
    QObject::connect(&poll, &QTimer::timeout, &watch, &BatchWatch::poll);
    QElapsedTimer elapsed;
    QTimer::singleShot(batches * 2000 + 60000, &loop, &QEventLoop::quit);
    poll.setInterval(20);
    poll.start();
    elapsed.start();
    c.cloud().setTicking(true);
    loop.exec();
    const double ms = double(elapsed.nsecsElapsed()) / 1e6;
    c.cloud().setTicking(false);
    const int posted = watch.posted;
    if (posted != batches || scalar(c.db(), QStringLiteral("SELECT COUNT(*) FROM CloudData_Table")) != 0) {
        std::fprintf(stderr, "interval %d: only %d of %d batches delivered\n", interval, posted, batches);
        return out;
    }
    out.ms = ms;
    out.peakRssKb = watch.peakRssKb;
    return out;
}

void buildBatch(int rows) {
    QTemporaryDir dir;
    SystemClock clock;
    QuietView view;
    CountingMessages messages;
    Collector c(dir.path(), clock, view, messages);
    c.openDatabase();
    CloudSettings cloud = c.cloudSettings();
    cloud.Cloud_DeviceID = QStringLiteral("BENCH");
    cloud.Post_Interval = rows;
    c.applyCloudSettings(cloud);
    if (!addRows(c.db(), rows + 500))
        return;
    // Stages 0 and 1 (device identifier, count), then the tick of stage 2
    // that marks the batch and writes its file.
    c.cloud().tick();
    c.cloud().tick();
    QElapsedTimer t;
    t.start();
    c.cloud().tick();
    const double buildMs = double(t.nsecsElapsed()) / 1e6;
    const bool built = c.cloud().stage() == 4;
    // The rows of the batch go as they go when the platform has answered.
    UploadBatchStore batches(c.db());
    QString error;
    t.start();
    const bool cleaned = built && batches.deleteBatch(c.cloud().uploadFileName(), &error);
    const double deleteMs = double(t.nsecsElapsed()) / 1e6;
    std::printf("batch of %d rows: build (mark + write file) %.1f ms%s; delete %.1f ms%s; %lld bytes\n", rows,
                buildMs, built ? "" : " FAILED", deleteMs, cleaned ? "" : " FAILED",
                static_cast<long long>(QFileInfo(c.cloud().workingFilePath()).size()));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("tevrin.*.info=false\ntevrin.*.debug=false"));
    Server server;
    if (!server.start()) {
        std::fprintf(stderr, "the platform test server did not start\n");
        return 1;
    }
    QCommandLineParser parser;
    parser.addHelpOption();
    QCommandLineOption rowsOpt(QStringLiteral("rows"), QStringLiteral("Rows in the backlog (default 30000)."),
                               QStringLiteral("N"), QStringLiteral("30000"));
    QCommandLineOption sizesOpt(QStringLiteral("sizes"),
                                QStringLiteral("Post_Interval values, comma separated (default 1,5,100)."),
                                QStringLiteral("list"), QStringLiteral("1,5,100"));
    parser.addOption(rowsOpt);
    parser.addOption(sizesOpt);
    parser.process(app);
    const int rows = std::max(1, parser.value(rowsOpt).toInt());

    std::printf("draining a backlog of %d rows against the platform test server on 127.0.0.1:%d\n", rows,
                server.port);
    std::printf(
        "goal at Post_Interval 5: 3,000 rows in 120 s (25 rows/s); 30,000 rows in 20 min (25 rows/s)\n");
    std::printf("%-14s %8s %12s %10s %12s %14s %14s\n", "Post_Interval", "batches", "drained in", "rows/s",
                "vs 25 rows/s", "RSS before", "RSS peak");
    for (const QString& size : parser.value(sizesOpt).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const int interval = std::max(1, size.toInt());
        // A device has UploadNamesPerDay upload file names a day; a backlog
        // that needs more batches goes on the next day.
        const int batches = std::min(rows / interval, UploadNaming::UploadNamesPerDay);
        const Drain d = runUploads(server.port, interval, batches);
        if (d.ms < 0)
            return 1;
        const double rate = interval * batches / (d.ms / 1000.0);
        std::printf("%-14d %8d %10.1f s %10.1f %12.2f %11lld kB %11lld kB%s\n", interval, batches,
                    d.ms / 1000.0, rate, rate / 25.0, static_cast<long long>(d.rssBeforeKb),
                    static_cast<long long>(d.peakRssKb),
                    batches < rows / interval ? "  (all of a day's upload file names)" : "");
        std::fflush(stdout);
    }
    buildBatch(10000);
    return 0;
}

#include "cloud_upload_bench.moc"
