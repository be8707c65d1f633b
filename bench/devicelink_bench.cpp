// Records per second fetched from the buffer device simulator with the
// collector's real timers, in three settings, beside the most each allows:
//   - TCP on 127.0.0.1 with the simulator answering at once (against the
//     goal of 20 records/s);
//   - TCP with a reply delay (one command in flight: at most one record per
//     delay);
//   - a serial line at 9600 baud through a socat pseudo-terminal pair, the
//     simulator pacing its bytes like the line (the line carries baud / 10
//     bytes a second; a record costs its frame).
//
//   bench_devicelink [--records N] [--serial-records N] [--delay MS] [--only tcp|delay|serial]
//                    [--simulator PATH]

#include "app/collector.h"
#include "core/clock.h"
#include "core/operatormessages.h"
#include "core/statusview.h"
#include "devicelink/devicelink.h"
#include "storage/database.h"

#include "quietview.h"
#include "unposted.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <functional>

namespace {

// Every operator message goes to stderr with its kind, and every question takes its default
// answer, so no run ever waits on an operator.
class QuietMessages final : public OperatorMessages {
public:
    void show(Kind kind, const QString& text) override {
        std::fprintf(stderr, "[%s] %s\n", kindName(kind), qPrintable(text));
    }
    bool confirm(const QString&, bool defaultYes) override { return defaultYes; }
};

// Flushes after each line so that each setting's report shows at once, even when stdout is piped
// and would otherwise be buffered until exit.
void say(const QString& text) {
    std::fputs(qPrintable(text), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Waits on the event loop (so the real timers run) until done() or the
// deadline; done() is asked every 100 ms, so the waiting costs the link nothing.
bool waitUntil(const std::function<bool()>& done, qint64 ms) {
    // done() is asked before the deadline is checked, so a condition that already holds returns
    // true even with ms 0. The deadline is only checked between turns, so a wait can run over by
    // about one 100 ms turn.
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        // A fresh local loop each turn lets the collector's timers and sockets run for 100 ms,
        // then the single shot quits it.
        QEventLoop loop;
        QTimer::singleShot(100, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// With fewer than two stored rows, spanMs, rate and frameBytes stay 0.
struct Outcome {
    int stored = 0;
    qint64 spanMs = 0;     // first to last record stored
    double rate = 0;       // records per second over that span
    double frameBytes = 0; // average record frame on the line
    bool ok = false;
};

enum class Line { Tcp, Serial };

// One run: a fresh collector and simulator; the records fetched and how fast.
Outcome run(const QString& simulator, Line line, int records, const QStringList& extraArgs) {
    // Each run builds its collector, temporary folder and child processes from scratch, so nothing
    // carries over between settings. On any early failure, the Outcome comes back with ok false
    // and stored 0.
    Outcome out;
    QTemporaryDir dir;
    SystemClock clock;
    QuietView view;
    QuietMessages messages;
    Collector c(dir.path(), clock, view, messages);
    c.openDatabase();
    keepRecordsUnposted(c);

    // socat joins two pseudo-terminals. The simulator opens pty-device and the collector pty-host,
    // so bytes written on one end come out of the other.
    QProcess socat;
    const QString ptyHost = dir.path() + QStringLiteral("/pty-host");
    const QString ptyDevice = dir.path() + QStringLiteral("/pty-device");
    QStringList args{QStringLiteral("--generate"), QString::number(records), QStringLiteral("--quiet")};
    if (line == Line::Serial) {
        socat.start(QStringLiteral("socat"), {QStringLiteral("pty,raw,echo=0,link=") + ptyHost,
                                              QStringLiteral("pty,raw,echo=0,link=") + ptyDevice});
        // socat makes its links after it starts, so the wait polls for both paths for up to 5 s.
        if (!socat.waitForStarted(5000) ||
            !waitUntil([&] { return QFile::exists(ptyHost) && QFile::exists(ptyDevice); }, 5000)) {
            say(QStringLiteral("  socat did not make its pseudo-terminals"));
            return out;
        }
        args << QStringLiteral("--serial") << ptyDevice;
    } else {
        // Port 0 lets the simulator pick a free port, which it then reports on its READY line.
        args << QStringLiteral("--port") << QStringLiteral("0");
    }
    // extraArgs go last, e.g. --reply-delay 20 or --baud 9600.
    args += extraArgs;

    QProcess sim;
    // The simulator's stderr passes through to ours, while stdout stays readable here for the
    // READY line.
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.start(simulator, args);
    if (!sim.waitForStarted(5000)) {
        say(QStringLiteral("  cannot start %1: %2").arg(simulator, sim.errorString()));
        return out;
    }
    quint16 port = 0;
    bool ready = false;
    {
        // text accumulates across polls because the READY line may arrive split over several
        // reads.
        QByteArray text;
        static const QRegularExpression tcpReady(QStringLiteral("READY (\\d+)"));
        // On serial, the marker alone is enough. On TCP, the wait ends only once a nonzero port
        // has been parsed from "READY <n>".
        ready = waitUntil(
            [&] {
                text += sim.readAllStandardOutput();
                if (line == Line::Serial)
                    return text.contains("READY SERIAL");
                if (const auto m = tcpReady.match(QString::fromLatin1(text)); m.hasMatch())
                    port = static_cast<quint16>(m.captured(1).toUInt());
                return port != 0;
            },
            10000);
    }
    if (!ready) {
        say(QStringLiteral("  the simulator did not get ready"));
        return out;
    }

    // Starts from the collector's current host settings and changes only the link fields.
    // Host_Transport is set to 0 on both paths.
    PCHostRecord rec = c.hostSettings();
    rec.Host_Transport = 0;
    if (line == Line::Serial) {
        // The pty path goes under Ports/COM7 and is synced to disk before applyHostSettings. The
        // same number, 7, is set as Host_Port.
        QSettings ini(c.settingsFile(), QSettings::IniFormat);
        ini.setValue(QStringLiteral("Ports/COM7"), ptyHost);
        ini.sync();
        rec.Comm_Device = DeviceLink::DeviceSerial;
        rec.Host_Port = 7;
        rec.Host_Baud = 3; // 9600
        rec.Host_DataBits = 3;
        rec.Host_Parity = 2;
        rec.Host_StopBits = 0;
        c.applyHostSettings(rec);
    } else {
        rec.Comm_Device = DeviceLink::DeviceTcp;
        rec.HOST_ETH_Enabled = true;
        rec.HOST_ETHIp = QStringLiteral("127.0.0.1");
        rec.HOST_ETHPort = QString::number(port);
        c.applyHostSettings(rec);
    }

    // Returns -1 when the query fails, which never meets the >= records test below.
    auto rowCount = [&c]() {
        QSqlQuery q(c.db().handle());
        return q.exec(QStringLiteral("SELECT COUNT(*) FROM CloudData_Table")) && q.next() ? q.value(0).toInt()
                                                                                          : -1;
    };
    // The deadline grows with the count: 30 s plus 0.5 s a record, so 2000 records allow 1,030 s
    // and 300 allow 180 s. Its result is ignored, and stored is read either way.
    waitUntil([&] { return rowCount() >= records; }, 30000 + qint64(records) * 500);
    out.stored = rowCount();

    QSqlQuery q(c.db().handle());
    // One query gives the earliest and latest stored time and the average raw record length.
    q.exec(QStringLiteral("SELECT MIN(Record_DateTime), MAX(Record_DateTime), AVG(LENGTH(Record_RawData)) "
                          "FROM CloudData_Table"));
    // The rate counts intervals, not records. For example, 300 records spanning 15,000 ms give 299
    // / 15 = 19.93 records/s. Two rows are needed for a span at all.
    if (q.next() && out.stored >= 2) {
        out.spanMs =
            Database::fromStored(q.value(0).toString()).msecsTo(Database::fromStored(q.value(1).toString()));
        if (out.spanMs > 0)
            out.rate = 1000.0 * (out.stored - 1) / double(out.spanMs);
        // Start byte, two length bytes, the code, the record, the checksum.
        out.frameBytes = q.value(2).toDouble() + 5;
    }
    // This is an exact match, so extra rows fail the run as surely as missing ones.
    out.ok = out.stored == records;

    // The link is closed before its peers stop. Each child gets up to 3 s to finish, and socat is
    // stopped only when it was started and is still running.
    c.link().close();
    sim.terminate();
    sim.waitForFinished(3000);
    if (socat.state() != QProcess::NotRunning) {
        socat.terminate();
        socat.waitForFinished(3000);
    }
    return out;
}

// The ratio is 0 when the bound is not positive, as on serial when no frame size was measured.
void report(const QString& title, const Outcome& o, int records, double bound, const QString& boundText) {
    say(title);
    say(QStringLiteral("  stored: %1 of %2; first to last record: %3 ms -> %4 records/s")
            .arg(o.stored)
            .arg(records)
            .arg(o.spanMs)
            .arg(o.rate, 0, 'f', 2));
    say(QStringLiteral("  bound: %1 = %2 records/s; ratio %3")
            .arg(boundText)
            .arg(bound, 0, 'f', 2)
            .arg(bound > 0 ? o.rate / bound : 0, 0, 'f', 3));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("tevrin.*.info=false\ntevrin.*.debug=false"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Buffer device link throughput with the real timers"));
    parser.addHelpOption();
    QCommandLineOption recordsOpt(QStringLiteral("records"),
                                  QStringLiteral("Records in the simulator over TCP (default 2000)."),
                                  QStringLiteral("N"), QStringLiteral("2000"));
    QCommandLineOption serialRecordsOpt(
        QStringLiteral("serial-records"),
        QStringLiteral("Records in the simulator with a reply delay and on the serial line (default 300)."),
        QStringLiteral("N"), QStringLiteral("300"));
    QCommandLineOption delayOpt(QStringLiteral("delay"),
                                QStringLiteral("The simulator's reply delay in ms (default 20)."),
                                QStringLiteral("MS"), QStringLiteral("20"));
    QCommandLineOption simOpt(QStringLiteral("simulator"), QStringLiteral("Path of qxd-simulator."),
                              QStringLiteral("PATH"),
                              QCoreApplication::applicationDirPath() + QStringLiteral("/qxd-simulator"));
    parser.addOption(recordsOpt);
    parser.addOption(serialRecordsOpt);
    parser.addOption(delayOpt);
    QCommandLineOption onlyOpt(QStringLiteral("only"),
                               QStringLiteral("Run one setting only: tcp, delay or serial."),
                               QStringLiteral("setting"));
    parser.addOption(simOpt);
    parser.addOption(onlyOpt);
    parser.process(app);
    const QString only = parser.value(onlyOpt);
    // With --only empty, every setting runs. Otherwise only the exactly named one runs, and an
    // unknown name runs none, leaving ok true.
    const auto wanted = [&only](const char* name) { return only.isEmpty() || only == QLatin1String(name); };
    // At least two records are needed, since the rate needs a span. The delay is at least 1 ms,
    // which keeps 1000.0 / delay finite.
    const int records = qMax(2, parser.value(recordsOpt).toInt());
    const int fewer = qMax(2, parser.value(serialRecordsOpt).toInt());
    const int delay = qMax(1, parser.value(delayOpt).toInt());
    const QString sim = parser.value(simOpt);
    constexpr double GoalTcp = 20;
    constexpr int Baud = 9600;

    bool ok = true;
    if (wanted("tcp")) {
        const Outcome tcp = run(sim, Line::Tcp, records, {});
        report(QStringLiteral("devicelink over TCP, simulator answering at once, %1 records").arg(records),
               tcp, records, GoalTcp, QStringLiteral("the goal"));
        ok = ok && tcp.ok;
    }
    if (wanted("delay")) {

        // The bound is one record per reply delay: the default 20 ms gives 1000 / 20 = 50
        // records/s.
        const Outcome delayed =
            run(sim, Line::Tcp, fewer, {QStringLiteral("--reply-delay"), QString::number(delay)});
        report(QStringLiteral("devicelink over TCP, simulator answering after %1 ms, %2 records")
                   .arg(delay)
                   .arg(fewer),
               delayed, fewer, 1000.0 / delay,
               QStringLiteral("one command in flight, one record per %1 ms").arg(delay));
        ok = ok && delayed.ok;
    }
    if (wanted("serial")) {

        const Outcome serial =
            run(sim, Line::Serial, fewer, {QStringLiteral("--baud"), QString::number(Baud)});
        // The line carries Baud / 10 = 960 bytes/s. With an average record of 40 bytes, the frame
        // is 45 bytes and the bound is 960 / 45 = 21.3 records/s. The bound is 0 when no frame was
        // measured.
        const double lineBound = serial.frameBytes > 0 ? (Baud / 10.0) / serial.frameBytes : 0;
        report(QStringLiteral(
                   "devicelink over a serial line at %1 baud (socat pty, paced simulator), %2 records")
                   .arg(Baud)
                   .arg(fewer),
               serial, fewer, lineBound,
               QStringLiteral("%1 bytes/s / %2-byte record frames")
                   .arg(Baud / 10)
                   .arg(serial.frameBytes, 0, 'f', 1));
        ok = ok && serial.ok;
    }
    // Exit code 2 means some run stored a different count than asked. A run that only fell below
    // its bound still exits 0.
    return ok ? 0 : 2;
}
