// Records per second fetched from the buffer device simulator over TCP on
// 127.0.0.1, with the collector's real timers, beside the most the timer
// schedule allows.
//
//   bench_devicelink [--records N] [--simulator PATH]

#include "app/clock.h"
#include "app/collector.h"
#include "app/operatormessages.h"
#include "app/statusview.h"
#include "devicelink/orvellink.h"
#include "storage/database.h"
#include "transport/hostport.h"

#include "quietview.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

namespace {

class QuietMessages final : public OperatorMessages {
public:
    void show(Kind kind, const QString& text) override {
        std::fprintf(stderr, "[%s] %s\n", kindName(kind), qPrintable(text));
    }
    bool confirm(const QString&, bool defaultYes) override { return defaultYes; }
};

void say(const QString& text) {
    std::fputs(qPrintable(text), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("tevrin.*.info=false\ntevrin.*.debug=false"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Buffer device link throughput over TCP with the real timers"));
    parser.addHelpOption();
    QCommandLineOption recordsOpt(QStringLiteral("records"), QStringLiteral("Records in the simulator."),
                                  QStringLiteral("N"), QStringLiteral("100"));
    QCommandLineOption simOpt(QStringLiteral("simulator"), QStringLiteral("Path of qxd-simulator."),
                              QStringLiteral("PATH"),
                              QCoreApplication::applicationDirPath() + QStringLiteral("/qxd-simulator"));
    parser.addOption(recordsOpt);
    parser.addOption(simOpt);
    parser.process(app);
    const int records = qMax(2, parser.value(recordsOpt).toInt());

    QTemporaryDir dir;
    SystemClock clock;
    QuietView view;
    QuietMessages messages;
    Collector c(dir.path(), clock, view, messages);
    c.DataModuleCreate();
    c.Cloud.Tevrin_Cloud = true;

    // The simulator on a free port of 127.0.0.1.
    QProcess sim;
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.start(parser.value(simOpt),
              {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--generate"),
               QString::number(records), QStringLiteral("--quiet")});
    if (!sim.waitForStarted(5000)) {
        say(QStringLiteral("cannot start %1: %2").arg(parser.value(simOpt), sim.errorString()));
        return 1;
    }
    quint16 port = 0;
    {
        QElapsedTimer wait;
        wait.start();
        QByteArray out;
        static const QRegularExpression listening(QStringLiteral("READY (\\d+)"));
        while (port == 0 && wait.elapsed() < 10000 && sim.waitForReadyRead(10000)) {
            out += sim.readAllStandardOutput();
            if (const auto m = listening.match(QString::fromLatin1(out)); m.hasMatch())
                port = static_cast<quint16>(m.captured(1).toUInt());
        }
    }
    if (port == 0) {
        say(QStringLiteral("the simulator did not report its port"));
        return 1;
    }

    c.PCHost_Record.Comm_Device = HostPort::DeviceTcp;
    c.PCHost_Record.Host_Transport = 0;
    c.PCHost_Record.HOST_ETHIp = QStringLiteral("127.0.0.1");
    c.PCHost_Record.HOST_ETHPort = QString::number(port);

    QElapsedTimer total;
    total.start();
    c.hostPort().Open_Host_Port(0, HostPort::DeviceTcp);

    auto rowCount = [&c]() {
        QSqlQuery q(c.db().handle());
        return q.exec(QStringLiteral("SELECT COUNT(*) FROM CloudData_Table")) && q.next() ? q.value(0).toInt()
                                                                                          : -1;
    };
    // Waits on the event loop, so the real timers run; no sleeping.
    QElapsedTimer deadline;
    deadline.start();
    const qint64 limitMs = 30000 + qint64(records) * 1000;
    while (rowCount() < records && deadline.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    const qint64 wallMs = total.elapsed();
    const int got = rowCount();

    // Rate between the first and the last record stored (capture times).
    QSqlQuery q(c.db().handle());
    q.exec(QStringLiteral("SELECT MIN(Record_DateTime), MAX(Record_DateTime) FROM CloudData_Table"));
    double rate = 0;
    qint64 spanMs = 0;
    if (q.next() && got >= 2) {
        spanMs =
            Database::fromStored(q.value(0).toString()).msecsTo(Database::fromStored(q.value(1).toString()));
        if (spanMs > 0)
            rate = 1000.0 * (got - 1) / double(spanMs);
    }

    // The bound of the timer schedule. One record takes: the tick that sends
    // the request, an unpack tick after the answer has arrived (at the
    // earliest one transmit tick later, where the transmit tick sees the
    // answer), then one tick each for the states 8, 0 and 1: four transmit
    // ticks from one request to the next. The record poll queues the next
    // request within one of its ticks after the answer, which is sooner than
    // the transmit machine needs it, so it does not hold the cycle up.
    const int tx = c.Timer_TCPUnpack_TxCue.interval();
    const int rx = c.Timer_TCPUnpack_RxBuffer.interval();
    const int poll = c.Timer_GetRecords.interval();
    const int cycleMs = qMax(4 * tx, rx + 3 * tx);
    const double bound = 1000.0 / cycleMs;

    say(QStringLiteral("devicelink over TCP, %1 records in the simulator").arg(records));
    say(QStringLiteral("  stored: %1 of %2 in %3 ms (from opening the port)")
            .arg(got)
            .arg(records)
            .arg(wallMs));
    say(QStringLiteral("  first to last record: %1 ms -> %2 records/s").arg(spanMs).arg(rate, 0, 'f', 2));
    say(QStringLiteral(
            "  bound: TX %1 ms, RX %2 ms, record poll %3 ms; per record send tick + answer seen on the "
            "next tick + states 8, 0, 1 = max(4 x %1, %2 + 3 x %1) = %4 ms (poll %3 ms < 2 x %1 ms, "
            "never the limit) -> %5 records/s")
            .arg(tx)
            .arg(rx)
            .arg(poll)
            .arg(cycleMs)
            .arg(bound, 0, 'f', 2));
    say(QStringLiteral("  ratio: %1 of the bound").arg(rate / bound, 0, 'f', 3));

    c.hostPort().Close_TCPIP_Port();
    sim.terminate();
    sim.waitForFinished(3000);
    return got == records ? 0 : 2;
}
