// bench_idle: what an idle headless collector costs. Starts the built program
// headless on a new folder, lets it settle, then measures for 60 s (or the
// seconds given as the first argument), twice:
//
//  1. alone: no source, platform off, status.json written every 5 s;
//  2. at work with nothing to do: the buffer device link connected to an idle
//     qxd-simulator (TCP/IP), the PABX link connected to an idle pabx-feed,
//     the platform on with nothing to post.
//
// For each: CPU time as a share of one core, resident memory at the end and
// at its peak, log lines per minute at the default log level, and wake-ups
// per second (context switches of the process's threads, voluntary and not,
// from /proc). Prints figures; the goals are under 1% of a core, under 60 MB,
// at most one log line a minute and at most 5 wake-ups a second.

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <unistd.h>

namespace {

const QString kProgram = QStringLiteral(TEVRIN_PROGRAM);

QString tool(const char* name) {
    return QFileInfo(kProgram).absolutePath() + QLatin1Char('/') + QLatin1String(name);
}

// utime + stime of the process, in clock ticks.
qint64 cpuTicks(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = f.readAll();
    // Fields after the command name in parentheses (which may hold spaces).
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return fields[11].toLongLong() + fields[12].toLongLong();
}

qint64 statusValue(const QString& file, const char* key) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').first().toLongLong();
    return -1;
}

qint64 statusKb(qint64 pid, const char* key) {
    return statusValue(QStringLiteral("/proc/%1/status").arg(pid), key);
}

// Context switches of every thread of the process: each is a wake-up.
qint64 contextSwitches(qint64 pid) {
    qint64 sum = 0;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString file = tasks + QLatin1Char('/') + task + QStringLiteral("/status");
        sum +=
            statusValue(file, "voluntary_ctxt_switches:") + statusValue(file, "nonvoluntary_ctxt_switches:");
    }
    return sum;
}

int threads(qint64 pid) {
    return int(
        QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

qint64 lineCount(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    return f.readAll().count('\n');
}

// A tool that prints "READY <port>" once it listens.
struct Peer {
    QProcess process;
    quint16 start(const QString& program, const QStringList& args) {
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(program, args);
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 10000 && process.waitForReadyRead(200)) {
            const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("READY (\\d+)"))
                                                  .match(QString::fromLatin1(process.readAll()));
            if (m.hasMatch())
                return quint16(m.captured(1).toUInt());
        }
        return 0;
    }
    ~Peer() {
        process.terminate();
        if (!process.waitForFinished(5000))
            process.kill();
        process.waitForFinished(2000);
    }
};

bool runCommand(const QStringList& args) {
    QProcess p;
    p.start(kProgram, args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

struct Figures {
    double seconds = 0;
    int publishes = 0;
    double cpuPercent = 0;
    double rssMb = 0;
    double peakMb = 0;
    double linesPerMinute = 0;
    double wakeupsPerSecond = 0;
    int threads = 0;
    QStringList sample; // the first log lines of the measured time
};

// Runs the collector headless on folder and measures it.
bool measure(const QString& folder, int seconds, Figures* out) {
    const QString log = folder + QStringLiteral("collector.log");
    QProcess collector;
    collector.setStandardOutputFile(QProcess::nullDevice());
    collector.setStandardErrorFile(log);
    collector.start(kProgram, {QStringLiteral("--app-dir"), folder, QStringLiteral("--headless")});
    if (!collector.waitForStarted(10000)) {
        std::fprintf(stderr, "cannot start %s\n", qPrintable(kProgram));
        return false;
    }
    const qint64 pid = collector.processId();
    const QString statusFile = folder + QStringLiteral("status.json");
    QElapsedTimer settle;
    settle.start();
    while (!QFileInfo::exists(statusFile) && settle.elapsed() < 30000)
        QThread::msleep(100);
    if (!QFileInfo::exists(statusFile)) {
        std::fprintf(stderr, "the collector published no status within 30 s\n");
        return false;
    }
    // Start-up delay, links up, first rounds, and the first publications
    // that tell of the links.
    QThread::sleep(12);

    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    const qint64 cpuBefore = cpuTicks(pid);
    const qint64 switchesBefore = contextSwitches(pid);
    const qint64 linesBefore = lineCount(log);
    QElapsedTimer wall;
    wall.start();
    QDateTime lastModified = QFileInfo(statusFile).lastModified();
    while (wall.elapsed() < qint64(seconds) * 1000) {
        QThread::msleep(500);
        const QDateTime modified = QFileInfo(statusFile).lastModified();
        if (modified != lastModified) {
            ++out->publishes;
            lastModified = modified;
        }
    }
    const double wallSeconds = wall.elapsed() / 1000.0;
    {
        QFile f(log);
        if (f.open(QIODevice::ReadOnly)) {
            const QList<QByteArray> all = f.readAll().split('\n');
            for (qsizetype i = linesBefore; i < all.size() && i < linesBefore + 5; ++i)
                if (!all[i].isEmpty())
                    out->sample << QString::fromLocal8Bit(all[i]);
        }
    }
    const qint64 switches = contextSwitches(pid) - switchesBefore;
    const qint64 lines = lineCount(log) - linesBefore;
    const double cpuSeconds = double(cpuTicks(pid) - cpuBefore) / double(ticksPerSecond);
    out->seconds = wallSeconds;
    out->cpuPercent = 100.0 * cpuSeconds / wallSeconds;
    out->rssMb = statusKb(pid, "VmRSS:") / 1024.0;
    out->peakMb = statusKb(pid, "VmHWM:") / 1024.0;
    out->linesPerMinute = 60.0 * double(lines) / wallSeconds;
    out->wakeupsPerSecond = double(switches) / wallSeconds;
    out->threads = threads(pid);

    collector.terminate();
    collector.waitForFinished(20000);
    return true;
}

void print(const char* title, const Figures& f) {
    std::printf("%s, measured for %.1f s\n", title, f.seconds);
    std::printf("  status file rewritten:   %d times\n", f.publishes);
    std::printf("  CPU time:                %.2f%% of one core (goal < 1%%)\n", f.cpuPercent);
    std::printf("  resident memory at end:  %.1f MB (goal < 60 MB)\n", f.rssMb);
    std::printf("  resident memory peak:    %.1f MB\n", f.peakMb);
    std::printf("  log lines per minute:    %.1f (goal <= 1)\n", f.linesPerMinute);
    std::printf("  wake-ups per second:     %.1f over %d thread(s) (goal <= 5)\n", f.wakeupsPerSecond,
                f.threads);
    for (const QString& line : f.sample)
        std::printf("    logged: %s\n", qPrintable(line));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? QByteArray(argv[1]).toInt() : 60;

    // 1. Alone.
    {
        QTemporaryDir dir;
        const QString folder = dir.path() + QLatin1Char('/');
        QFile ini(folder + QStringLiteral("tevrin.ini"));
        if (!ini.open(QIODevice::WriteOnly))
            return 1;
        ini.write("[Status]\nPublishSeconds=5\n");
        ini.close();
        Figures f;
        if (!measure(folder, seconds, &f))
            return 1;
        print("idle headless collector, no source, status.json every 5 s", f);
    }

    // 2. Both links connected to peers that send nothing.
    {
        QTemporaryDir dir;
        const QString folder = dir.path() + QLatin1Char('/');
        Peer device, exchange;
        const quint16 devicePort =
            device.start(tool("qxd-simulator"),
                         {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--quiet")});
        const quint16 exchangePort =
            exchange.start(tool("pabx-feed"), {QStringLiteral("--port"), QStringLiteral("0"),
                                               QStringLiteral("--count"), QStringLiteral("0")});
        if (devicePort == 0 || exchangePort == 0) {
            std::fprintf(stderr, "cannot start qxd-simulator or pabx-feed beside %s\n", qPrintable(kProgram));
            return 1;
        }
        // A first start makes the database; the settings go in with `config set`.
        {
            QProcess once;
            once.setStandardOutputFile(QProcess::nullDevice());
            once.setStandardErrorFile(QProcess::nullDevice());
            once.start(kProgram, {QStringLiteral("--app-dir"), folder, QStringLiteral("--headless")});
            QElapsedTimer t;
            t.start();
            while (!QFileInfo::exists(folder + QStringLiteral("data/tevrin.db")) && t.elapsed() < 20000)
                QThread::msleep(100);
            QThread::msleep(500);
            once.terminate();
            once.waitForFinished(20000);
        }
        if (!runCommand(
                {QStringLiteral("--app-dir"), folder, QStringLiteral("config"), QStringLiteral("set"),
                 QStringLiteral("device.link=tcp"), QStringLiteral("device.address=127.0.0.1"),
                 QStringLiteral("device.port=%1").arg(devicePort), QStringLiteral("pabx.enabled=yes"),
                 QStringLiteral("pabx.address=127.0.0.1"), QStringLiteral("pabx.port=%1").arg(exchangePort),
                 QStringLiteral("platform.enabled=yes"), QStringLiteral("platform.url=http://127.0.0.1:9/"),
                 QStringLiteral("platform.device-id=IDLE")})) {
            std::fprintf(stderr, "config set failed\n");
            return 1;
        }
        QFile ini(folder + QStringLiteral("tevrin.ini"));
        if (!ini.open(QIODevice::WriteOnly | QIODevice::Append))
            return 1;
        ini.write("[Status]\nPublishSeconds=5\n");
        ini.close();
        Figures f;
        if (!measure(folder, seconds, &f))
            return 1;
        print("idle headless collector, device and PABX links connected to idle peers, platform on", f);
    }
    return 0;
}
