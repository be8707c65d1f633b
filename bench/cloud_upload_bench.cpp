// Upload throughput against the local platform test server, with the real
// 100 ms upload timer, beside the bound that the timer and the pause allow;
// and the time to build one batch of 10,000 rows.
//
// The bound: every batch needs the ticks of stages 0, 1 and 2, then the tick
// of stage 4, which names the file and starts the 1000 ms pause; the post
// follows the pause, and the tick of stage 6 is the first tick after the post
// has ended, at least 1000 ms after the tick of stage 4; then the tick of
// stage 8. So a batch takes at least 3 x 100 ms + 1000 ms + 2 x 100 ms =
// 1500 ms, and the bound is Post_Interval / 1.5 s records per second. (In
// practice the tick that falls exactly at the end of the pause usually finds
// the post still running, which gives 1600 ms, a ratio of about 0.94.)

#include "app/clock.h"
#include "app/collector.h"
#include "app/operatormessages.h"
#include "app/statusview.h"
#include "cloud/clouduploader.h"
#include "storage/database.h"

#include "quietview.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

namespace {

constexpr double kTickMs = 100.0;
constexpr double kPauseMs = 1000.0;
constexpr double kBatchMs = 3 * kTickMs + kPauseMs + 2 * kTickMs;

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
        if (posted == m_batches && m_cloud.stage() == 0)
            m_loop.quit();
    }
    int posted = 0;

private:
    CloudUploader& m_cloud;
    int m_batches;
    QEventLoop& m_loop;
};

// Delivers `batches` batches of `interval` rows with the real timer; returns
// the elapsed milliseconds from starting the timer to the end of the last
// batch (its rows deleted and its working file checked: stage 0 again).
double runUploads(int port, int interval, int batches) {
    QTemporaryDir dir;
    SystemClock clock;
    QuietView view;
    CountingMessages messages;
    Collector c(dir.path(), clock, view, messages);
    c.DataModuleCreate();
    c.Cloud.Tevrin_Cloud = true;
    c.Cloud.Cloud_DeviceID = QStringLiteral("BENCH");
    c.Cloud.Cloud_Path = QStringLiteral("http://127.0.0.1:%1/post.php").arg(port);
    c.Cloud.Post_Interval = interval;
    c.cloud().setConnectionHeader("close");
    c.cloud().CreateArchiveFolders();
    if (!addRows(c.db(), interval * batches))
        return -1;

    QEventLoop loop;
    BatchWatch watch(c.cloud(), batches, loop);
    QObject::connect(&c.cloud(), &CloudUploader::postFinished, &watch, &BatchWatch::postFinished);
    QTimer poll;
    poll.setInterval(2);
    QObject::connect(&poll, &QTimer::timeout, &watch, &BatchWatch::poll);
    QElapsedTimer elapsed;
    QTimer::singleShot(batches * 4000 + 10000, &loop, &QEventLoop::quit);
    poll.start();
    elapsed.start();
    c.Timer_TevrinCoud.start();
    loop.exec();
    const double ms = double(elapsed.nsecsElapsed()) / 1e6;
    c.Timer_TevrinCoud.stop();
    const int posted = watch.posted;
    if (posted != batches || scalar(c.db(), QStringLiteral("SELECT COUNT(*) FROM CloudData_Table")) != 0) {
        std::fprintf(stderr, "interval %d: only %d of %d batches delivered\n", interval, posted, batches);
        return -1;
    }
    return ms;
}

void buildBatch(int rows) {
    QTemporaryDir dir;
    SystemClock clock;
    QuietView view;
    CountingMessages messages;
    Collector c(dir.path(), clock, view, messages);
    c.DataModuleCreate();
    c.Cloud.Cloud_DeviceID = QStringLiteral("BENCH");
    c.Cloud.Post_Interval = rows;
    if (!addRows(c.db(), rows + 500))
        return;
    QElapsedTimer t;
    t.start();
    const bool built = c.cloud().CreateUploadFile();
    const double buildMs = double(t.nsecsElapsed()) / 1e6;
    t.start();
    const bool cleaned = c.cloud().CleanUpCloudTable();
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
    std::printf("upload throughput against the platform test server on 127.0.0.1:%d\n", server.port);
    std::printf(
        "bound = Post_Interval / (ticks of stages 0, 1, 2 + %.0f ms pause from the stage 4 tick + ticks of "
        "stages 6, 8; tick %.0f ms) = Post_Interval / %.1f s\n",
        kPauseMs, kTickMs, kBatchMs / 1000.0);
    std::printf("%-14s %8s %10s %14s %12s %8s\n", "Post_Interval", "batches", "elapsed", "records/s", "bound",
                "ratio");
    struct Case {
        int interval;
        int batches;
    };
    for (const Case& k : {Case{1, 5}, Case{25, 4}, Case{100, 4}}) {
        const double ms = runUploads(server.port, k.interval, k.batches);
        if (ms < 0)
            return 1;
        const double rate = k.interval * k.batches / (ms / 1000.0);
        const double bound = k.interval / (kBatchMs / 1000.0);
        std::printf("%-14d %8d %8.0f ms %14.2f %12.2f %8.3f\n", k.interval, k.batches, ms, rate, bound,
                    rate / bound);
        std::fflush(stdout);
    }
    buildBatch(10000);
    return 0;
}

#include "cloud_upload_bench.moc"
