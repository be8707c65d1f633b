// bench_idle: what an idle headless collector costs. Starts the built program
// headless on a new folder (no source, platform off, status.json written
// every 5 s), lets it settle, then measures for 60 s (or the seconds given as
// the first argument): CPU time used as a share of one core, resident memory
// at the end and at its peak. Prints figures; the goal is under 1% of a core
// and under 60 MB.

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <unistd.h>

namespace {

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

qint64 statusKb(qint64 pid, const char* key) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').first().toLongLong();
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? QByteArray(argv[1]).toInt() : 60;
    QTemporaryDir dir;
    {
        QFile ini(dir.filePath(QStringLiteral("tevrin.ini")));
        if (!ini.open(QIODevice::WriteOnly))
            return 1;
        ini.write("[Status]\nPublishSeconds=5\n");
    }
    QProcess collector;
    collector.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    collector.setStandardOutputFile(QProcess::nullDevice());
    collector.start(QStringLiteral(TEVRIN_PROGRAM),
                    {QStringLiteral("--app-dir"), dir.path(), QStringLiteral("--headless")});
    if (!collector.waitForStarted(10000)) {
        std::fprintf(stderr, "cannot start %s\n", TEVRIN_PROGRAM);
        return 1;
    }
    const qint64 pid = collector.processId();
    const QString statusFile = dir.filePath(QStringLiteral("status.json"));
    QElapsedTimer settle;
    settle.start();
    while (!QFileInfo::exists(statusFile) && settle.elapsed() < 30000)
        QThread::msleep(100);
    if (!QFileInfo::exists(statusFile)) {
        std::fprintf(stderr, "the collector published no status within 30 s\n");
        return 1;
    }
    QThread::sleep(3); // start-up delay and first rounds

    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    const qint64 before = cpuTicks(pid);
    QElapsedTimer wall;
    wall.start();
    int publishes = 0;
    QDateTime lastModified = QFileInfo(statusFile).lastModified();
    while (wall.elapsed() < qint64(seconds) * 1000) {
        QThread::msleep(500);
        const QDateTime modified = QFileInfo(statusFile).lastModified();
        if (modified != lastModified) {
            ++publishes;
            lastModified = modified;
        }
    }
    const qint64 after = cpuTicks(pid);
    const double wallSeconds = wall.elapsed() / 1000.0;
    const double cpuSeconds = double(after - before) / double(ticksPerSecond);
    const qint64 rssKb = statusKb(pid, "VmRSS:");
    const qint64 hwmKb = statusKb(pid, "VmHWM:");

    collector.terminate();
    collector.waitForFinished(20000);

    std::printf("idle headless collector, status.json every 5 s, measured for %.1f s\n", wallSeconds);
    std::printf("  status file rewritten:   %d times\n", publishes);
    std::printf("  CPU time:                %.3f s = %.2f%% of one core (goal < 1%%)\n", cpuSeconds,
                100.0 * cpuSeconds / wallSeconds);
    std::printf("  resident memory at end:  %.1f MB (goal < 60 MB)\n", rssKb / 1024.0);
    std::printf("  resident memory peak:    %.1f MB\n", hwmKb / 1024.0);
    return 0;
}
