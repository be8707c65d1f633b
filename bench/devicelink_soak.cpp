// bench_devicelink_soak: the headless program against qxd-simulator on
// 127.0.0.1 for a bounded time, with the device rebooting and the line adding
// noise, cut-short, repeated and unrequested frames at random. Prints the
// records the device released, those stored, lost and duplicated.
//
//   bench_devicelink_soak [--seconds N] [--fault-percent P] [--seed S]

#include "app/collector.h"
#include "core/clock.h"
#include "core/operatormessages.h"
#include "quietview.h"
#include "storage/database.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>

namespace {

// Drops every message and confirms every question, so the in-process Collector in prepare never
// waits on an answer.
class QuietMessages final : public OperatorMessages {
public:
    void show(Kind, const QString&) override {}
    bool confirm(const QString&, bool) override { return true; }
};

// Listening on port 0 lets the system pick a free localhost port. The probe closes when it goes
// out of scope, and 0 means listen failed.
quint16 freePort() {
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost) ? probe.serverPort() : 0;
}

// The application folder: TCP/IP host port to the simulator, platform on
// but never posting within the run (the rows stay to be counted).
bool prepare(const QString& folder, quint16 port) {
    // The in-process Collector opens the folder so the database exists. The settings then go in by
    // plain SQL, and the Collector is gone on return, before the headless program opens the same
    // folder.
    SystemClock clock;
    QuietView view;
    QuietMessages messages;
    Collector c(folder, clock, view, messages);
    c.openDatabase();
    QSqlQuery q(c.db().handle());
    if (!q.exec(QStringLiteral("UPDATE System_Table SET Tevrin_Cloud = 1, Cloud_DeviceID = 'SOAK', "
                               "Cloud_Path = 'http://127.0.0.1:9/', Post_Interval = 100000000"))) {
        std::fprintf(stderr, "settings: %s\n", qPrintable(q.lastError().text()));
        return false;
    }
    // The port is bound as text, matching how the TCP bench stores HOST_ETHPort.
    q.prepare(QStringLiteral("UPDATE SystemConfig SET Comm_Device = 3, Host_Transport = 0, HOST_ETHIp = "
                             "'127.0.0.1', HOST_ETHPort = ?"));
    q.addBindValue(QString::number(port));
    if (!q.exec()) {
        std::fprintf(stderr, "host port: %s\n", qPrintable(q.lastError().text()));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCommandLineParser p;
    p.setApplicationDescription(
        QStringLiteral("Soak of the buffer device link under line and device faults."));
    p.addHelpOption();
    const QCommandLineOption secondsOpt(QStringLiteral("seconds"),
                                        QStringLiteral("Length of the run (default 90)."),
                                        QStringLiteral("N"), QStringLiteral("90"));
    const QCommandLineOption percentOpt(QStringLiteral("fault-percent"),
                                        QStringLiteral("Chance of a fault per reply frame (default 5)."),
                                        QStringLiteral("P"), QStringLiteral("5"));
    const QCommandLineOption seedOpt(QStringLiteral("seed"),
                                     QStringLiteral("Seed of the faults (default 7)."), QStringLiteral("S"),
                                     QStringLiteral("7"));
    p.addOptions({secondsOpt, percentOpt, seedOpt});
    p.process(app);

    // The simulator and the program are looked for beside this bench's own executable.
    const QString bin = QCoreApplication::applicationDirPath();
    QTemporaryDir dir;
    // The trailing slash lets the file names below be appended directly.
    const QString folder = dir.path() + QLatin1Char('/');
    const QString releasedLog = folder + QStringLiteral("released.log");
    const quint16 port = freePort();
    if (port == 0 || !prepare(folder, port))
        return 1;

    QProcess sim;
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The simulator serves the port written by prepare. It also writes each released record, and
    // each cut-short one, to releasedLog, which later becomes the reference list.
    sim.start(bin + QStringLiteral("/qxd-simulator"),
              {QStringLiteral("--port"), QString::number(port), QStringLiteral("--generate"),
               QStringLiteral("100000"), QStringLiteral("--random-faults"), p.value(percentOpt),
               QStringLiteral("--seed"), p.value(seedOpt), QStringLiteral("--reboot-pause"),
               QStringLiteral("2000"), QStringLiteral("--released-log"), releasedLog,
               QStringLiteral("--quiet")});
    QProcess program;
    // The program's output and errors appear among the bench's own.
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(bin + QStringLiteral("/tevrin-cloud-parser"),
                  {QStringLiteral("--headless"), QStringLiteral("--app-dir"), folder});
    if (!sim.waitForStarted() || !program.waitForStarted()) {
        std::fprintf(stderr, "cannot start the simulator or the program\n");
        return 1;
    }
    const int seconds = p.value(secondsOpt).toInt();
    std::printf("soak: %d s, %s%% faults per reply frame, seed %s\n", seconds,
                qPrintable(p.value(percentOpt)), qPrintable(p.value(seedOpt)));
    std::fflush(stdout);
    QElapsedTimer t;
    t.start();
    // The main thread only sleeps, since both children run on their own during the soak.
    while (t.elapsed() < seconds * 1000LL)
        QThread::msleep(200);

    // The device stops first; what it sent last is given time to be stored.
    sim.terminate();
    sim.waitForFinished(10000);
    QThread::msleep(3000);
    // The program gets up to 60 s to stop after terminate, then it is killed.
    program.terminate();
    if (!program.waitForFinished(60000))
        program.kill();

    QList<QByteArray> released;
    QList<QByteArray> cut;
    QFile log(releasedLog);
    if (log.open(QIODevice::ReadOnly)) {
        // "CUT <hex>" lines are records cut short on the line. Every other non-empty line is the
        // hex of a released record.
        for (const QByteArray& line : log.readAll().split('\n')) {
            if (line.startsWith("CUT "))
                cut << QByteArray::fromHex(line.mid(4));
            else if (!line.isEmpty())
                released << QByteArray::fromHex(line);
        }
    }
    // removeOne drops one entry per cut line, so a record logged twice and cut once still counts
    // once as released.
    for (const QByteArray& c : cut)
        released.removeOne(c);

    // Maps each stored raw text, as Latin-1 bytes so it compares with the logged records, to how
    // many rows hold it.
    QHash<QByteArray, int> stored;
    int rows = 0;
    {
        // The Database lives in its own block, so it closes before the report. On an open failure,
        // the run exits 1 and the folder is removed.
        Database db;
        bool created = false;
        QString error;
        if (!db.open(folder + QStringLiteral("data/"), &created, &error)) {
            std::fprintf(stderr, "database: %s\n", qPrintable(error));
            return 1;
        }
        QSqlQuery q(db.handle());
        q.exec(QStringLiteral("SELECT Record_RawData FROM CloudData_Table"));
        while (q.next()) {
            ++stored[q.value(0).toString().toLatin1()];
            ++rows;
        }
    }
    int lost = 0;
    // Each released entry missing from the stored set counts as lost, even if the same record
    // appears twice in released.
    for (const QByteArray& r : released) {
        if (stored.contains(r))
            continue;
        ++lost;
        std::printf("LOST %s\n", r.constData());
    }
    int duplicated = 0;
    int unknown = 0;
    // A record stored 3 times adds 2 to duplicated. If it was never released, it also adds 3 to
    // unknown.
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
        duplicated += it.value() - 1;
        unknown += released.contains(it.key()) ? 0 : it.value();
        if (it.value() > 1)
            std::printf("DUPLICATED %dx %s\n", it.value(), it.key().constData());
    }
    if (lost > 0 || duplicated > 0) {
        // The folder stays for a look at the database and the released log.
        dir.setAutoRemove(false);
        std::printf("kept for inspection: %s\n", qPrintable(folder));
    }
    std::printf("records released whole: %lld\n", static_cast<long long>(released.size()));
    std::printf("records cut short on the line (in the error log only): %lld\n",
                static_cast<long long>(cut.size()));
    std::printf("rows stored: %d\n", rows);
    std::printf("lost: %d\n", lost);
    std::printf("duplicated: %d\n", duplicated);
    std::printf("rows not released by the device: %d\n", unknown);
    std::printf("program exit code: %d\n", program.exitCode());
    // The run always returns 0. The outcome is read from the printed counts, not the exit code.
    return 0;
}
