// bench_pbx: the direct PABX link fed by pabx-feed in bursts, with the real
// timers. Prints lines stored per second, peak memory and lines lost or
// doubled. Figures only; it never fails on speed.
//
//   bench_pbx [--lines N] [--bursts K] [--listen] [--feed PATH]
//
// Client mode (the default) calls the feed; --listen has the feed call the
// collector instead.

#include "app/collector.h"
#include "core/clock.h"
#include "core/operatormessages.h"
#include "core/statusview.h"
#include "transport/pbxframing.h"
#include "transport/pbxlink.h"
#include "unposted.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <sys/resource.h>

namespace {

// Keeps only the text of the PBX link panel. The client-mode loop in main polls pbxPanel until it
// reads "Offline" to know that a burst's session has ended.
class QuietView final : public StatusView {
public:
    void setPanel(int index, const QString& text) override {
        if (index == Panel::PbxLink)
            pbxPanel = text;
    }
    void setLabel(const QString&, const QString&) override {}
    void setCaption(const QString&) override {}
    void appendPostInfo(const QString&) override {}
    void showRestructureBusy(bool) override {}
    QString pbxPanel;
};

// Prints operator messages to stderr, and answers every question with its default so that no
// prompt stops the run.
class QuietMessages final : public OperatorMessages {
public:
    void show(Kind, const QString& text) override { std::fprintf(stderr, "message: %s\n", qPrintable(text)); }
    bool confirm(const QString&, bool defaultYes) override { return defaultYes; }
};

// getrusage reports the peak resident set size, which on Linux is in kilobytes. It never goes
// down, so a later reading is at least the earlier "before" figure.
long peakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Returns -1 if the query fails. Since the total is always positive, the waits on storedCount(c)
// >= total then run until their time-out.
qint64 storedCount(Collector& c) {
    QSqlQuery q(c.db().handle());
    return q.exec(QStringLiteral("SELECT COUNT(*) FROM CloudData_Table")) && q.next()
               ? q.value(0).toLongLong()
               : -1;
}

// Runs the event loop until done() holds or the time is up.
template <class Done> bool runUntil(Done done, int timeoutMs) {
    // done() is tested before the clock, so a condition that already holds returns true at once.
    // Each pass runs a nested event loop for about 50 ms so the link's sockets and timers make
    // progress. The time-out is checked only between passes and can be overrun by one pass.
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.hasExpired(timeoutMs))
            return false;
        QEventLoop loop;
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

void row(const char* what, const QString& value) {
    std::printf("%-40s %s\n", what, qPrintable(value));
}

// Every generated line carries its sequence number: the distinct ones.
struct Tally {
    // seen holds the distinct sequence numbers of well-formed rows. rows counts every stored row,
    // and bytes sums the characters of their text.
    QSet<qint64> seen;
    qint64 rows = 0;
    qint64 malformed = 0;
    qint64 bytes = 0;
};

Tally countRows(Collector& c, const QString& ending) {
    Tally t;
    QSqlQuery q(c.db().handle());
    q.exec(QStringLiteral("SELECT Record_RawData FROM CloudData_Table"));
    // Captures the third space-separated field when it is exactly eight digits. For example,
    // "13/12/26 08:00:07 00000042 0201 …" yields 42.
    const QRegularExpression seqRe(QStringLiteral("^\\S+ \\S+ (\\d{8}) "));
    while (q.next()) {
        ++t.rows;
        const QString text = q.value(0).toString();
        t.bytes += text.size();
        const auto m = seqRe.match(text);
        // An empty ending means a whole line must have no trailing '\n'; otherwise the row must
        // end with that ending, such as "\n\n". Rows that fail either test are counted as
        // malformed, not as seen.
        if (m.hasMatch() && (ending.isEmpty() ? !text.endsWith(QLatin1Char('\n')) : text.endsWith(ending)))
            t.seen.insert(m.captured(1).toLongLong());
        else
            ++t.malformed;
    }
    return t;
}

// Listening mode: the feed calls the collector for each burst; lines end
// with CR LF and are stored without it.
int listenBench(Collector& c, QuietView& view, const QString& feedPath, qint64 lines, int bursts) {
    const qint64 total = lines * bursts;
    quint16 port = 0;
    {
        // Listening on port 0 lets the system pick a free port. The probe closes at the end of
        // this block so that the link can listen on that port.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        port = probe.serverPort();
    }
    keepRecordsUnposted(c);
    PBXHostSettingsRecord s = c.pbxSettings();
    // In passive mode the collector listens and the feed is the side that connects.
    s.PBX_Communicate = true;
    s.PBX_Active = false;
    s.PBX_Passive = true;
    s.PBX_IPAddress = QStringLiteral("127.0.0.1");
    s.PBX_Port = QString::number(port);
    s.PBX_LineEnding = static_cast<int>(PbxLineEnding::CrLf);
    c.applyPbxSettings(s);
    if (!c.pbx().isListening()) {
        std::fprintf(stderr, "bench_pbx: cannot listen on port %u\n", port);
        return 2;
    }
    const long rssBefore = peakRssKb();
    QElapsedTimer elapsed;
    elapsed.start();
    QProcess feed;
    feed.start(feedPath,
               {QStringLiteral("--connect"), QStringLiteral("127.0.0.1:%1").arg(port),
                QStringLiteral("--count"), QString::number(lines), QStringLiteral("--disconnect-after"),
                QString::number(lines), QStringLiteral("--sessions"), QString::number(bursts)});
    // Waits up to ten minutes for every expected row to be stored.
    const bool complete = runUntil([&] { return storedCount(c) >= total; }, 600000);
    const double seconds = elapsed.nsecsElapsed() / 1e9;
    // The link is switched off before counting, so the rows no longer change while they are read.
    s.PBX_Communicate = false;
    c.applyPbxSettings(s);
    Q_UNUSED(view);
    // In this mode the CR LF is stored without the line break, so a whole row has no trailing
    // newline.
    const Tally t = countRows(c, QString());
    feed.kill();
    feed.waitForFinished(3000);
    row("mode", QStringLiteral("listening (the feed calls)"));
    row("bursts x lines", QStringLiteral("%1 x %2").arg(bursts).arg(lines));
    row("completed", complete ? QStringLiteral("yes") : QStringLiteral("no (time-out)"));
    row("elapsed (with 0.5 s between calls)", QStringLiteral("%1 s").arg(seconds, 0, 'f', 2));
    row("lines stored per second", QString::number(t.rows / seconds, 'f', 0));
    row("peak memory (max RSS)", QStringLiteral("%1 MiB (%2 MiB before the feed)")
                                     .arg(peakRssKb() / 1024.0, 0, 'f', 1)
                                     .arg(rssBefore / 1024.0, 0, 'f', 1));
    // For example, a total of 300000 with 299990 distinct numbers reports 10 lost.
    row("lines lost", QString::number(total - t.seen.size()));
    // Well-formed rows beyond the distinct numbers are repeats. For example, 300005 rows, 0
    // malformed and 300000 seen gives 5.
    row("lines doubled", QString::number(t.rows - t.malformed - t.seen.size()));
    row("rows not a whole line", QString::number(t.malformed));
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    // Silences debug and info output of every category under tevrin, so only the figures are
    // printed.
    QLoggingCategory::setFilterRules(QStringLiteral("tevrin.*.debug=false\ntevrin.*.info=false"));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Feeds the PABX link from pabx-feed in bursts and reports."));
    parser.addHelpOption();
    const QCommandLineOption linesOpt(QStringLiteral("lines"), QStringLiteral("Lines per burst."),
                                      QStringLiteral("n"), QStringLiteral("100000"));
    const QCommandLineOption burstsOpt(QStringLiteral("bursts"),
                                       QStringLiteral("Bursts (one connection each)."), QStringLiteral("n"),
                                       QStringLiteral("1"));
    const QCommandLineOption feedOpt(QStringLiteral("feed"), QStringLiteral("Path of pabx-feed."),
                                     QStringLiteral("path"),
                                     QCoreApplication::applicationDirPath() + QStringLiteral("/pabx-feed"));
    const QCommandLineOption listenOpt(QStringLiteral("listen"),
                                       QStringLiteral("Listening mode: the feed calls the collector."));
    parser.addOptions({linesOpt, burstsOpt, feedOpt, listenOpt});
    parser.process(app);
    const bool listening = parser.isSet(listenOpt);
    // A value that is not a number converts to 0, which the positive check below rejects.
    const qint64 lines = parser.value(linesOpt).toLongLong();
    const int bursts = parser.value(burstsOpt).toInt();
    if (lines <= 0 || bursts <= 0) {
        std::fprintf(stderr, "bench_pbx: --lines and --bursts must be positive\n");
        return 2;
    }
    const qint64 total = lines * bursts;

    // The collector's database lives in a temporary folder that is removed when the program ends.
    QTemporaryDir dir;
    SystemClock clock;
    QuietView view;
    QuietMessages messages;
    Collector c(dir.path(), clock, view, messages);
    c.openDatabase();
    if (listening)
        return listenBench(c, view, parser.value(feedOpt), lines, bursts);

    // One session for each burst; the feed ends
    // then, so the link's prompt call-back finds nobody.
    QProcess feed;
    // Port 0 lets the feed choose its own port, which it then prints on its standard output after
    // READY.
    feed.start(parser.value(feedOpt),
               {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--count"),
                QString::number(lines), QStringLiteral("--disconnect-after"), QString::number(lines),
                QStringLiteral("--sessions"), QString::number(bursts)});
    QByteArray out;
    if (!feed.waitForStarted(5000)) {
        std::fprintf(stderr, "bench_pbx: cannot start %s\n", qPrintable(parser.value(feedOpt)));
        return 2;
    }
    // Reads until a whole first line has arrived, or until 5 s pass with no new output.
    while (!out.contains('\n') && feed.waitForReadyRead(5000))
        out += feed.readAllStandardOutput();
    const QRegularExpressionMatch ready =
        QRegularExpression(QStringLiteral("READY (\\d+)")).match(QString::fromLatin1(out));
    if (!ready.hasMatch()) {
        std::fprintf(stderr, "bench_pbx: pabx-feed did not start\n");
        return 2;
    }

    keepRecordsUnposted(c);
    // Put to work at the first burst.
    PBXHostSettingsRecord pbx = c.pbxSettings();
    pbx.PBX_Communicate = true;
    pbx.PBX_IPAddress = QStringLiteral("127.0.0.1");
    // These settings are applied only at the first burst, so the link's first call reaches the
    // feed once it is ready.
    pbx.PBX_Port = ready.captured(1);

    const long rssBefore = peakRssKb();

    // Framing alone, in memory: the same lines cut in blocks of the size
    // the link reads.
    QByteArray stream;
    // Each line carries its index zero-padded to eight digits; for example, i = 42 gives
    // "00000042". This is the field that countRows reads back.
    for (qint64 i = 0; i < lines; ++i)
        stream += QStringLiteral("13/12/26 08:00:07 %1 0201 T02 0412000001 00:00:01 0.01\r\n")
                      .arg(i, 8, 10, QLatin1Char('0'))
                      .toLatin1();
    QElapsedTimer framing;
    framing.start();
    PbxLineCutter cutter(PbxLineEnding::TwoBreaks);
    QList<PbxLine> cut;
    qint64 framedLines = 0;
    // The stream is cut into slices of the link's read size, with a shorter last slice. For
    // example, 10 bytes with a chunk of 4 gives slices of 4, 4 and 2. cut is emptied after each
    // block so that every line is counted once.
    for (qsizetype at = 0; at < stream.size(); at += PbxLink::ReadChunk) {
        cutter.feed(
            QByteArrayView(stream).sliced(at, std::min<qsizetype>(PbxLink::ReadChunk, stream.size() - at)),
            cut);
        framedLines += cut.size();
        cut.clear();
    }
    const double framingSeconds = framing.nsecsElapsed() / 1e9;
    // True only when the cutter returned exactly one line per generated line.
    const bool framed = framedLines == lines;

    QElapsedTimer elapsed;
    elapsed.start();
    bool complete = true;
    for (int b = 0; b < bursts && complete; ++b) {
        // Clearing the panel keeps the previous burst's "Offline" from ending this wait at once.
        view.pbxPanel.clear();
        // The first burst starts the link through the settings, and each later burst restarts it.
        // The loop stops at the first burst that times out.
        if (b == 0)
            c.applyPbxSettings(pbx);
        else
            c.pbx().Restart_PBX_Link();
        // The feed closes after its burst; the link reports the session then.
        complete = runUntil([&] { return view.pbxPanel == QLatin1String("Offline"); }, 600000);
    }
    // Storing can trail the end of the sessions, so this waits for the full count. It is skipped
    // when a burst has already timed out.
    complete = complete && runUntil([&] { return storedCount(c) >= total; }, 600000);
    const double seconds = elapsed.nsecsElapsed() / 1e9;
    pbx.PBX_Communicate = false;
    c.applyPbxSettings(pbx);

    // Rows of this mode must end with "\n\n" to count as whole lines.
    const Tally tally = countRows(c, QStringLiteral("\n\n"));
    const qint64 rows = tally.rows;
    const qint64 malformed = tally.malformed;
    const qint64 bytes = tally.bytes;
    const QSet<qint64>& seen = tally.seen;
    feed.kill();
    feed.waitForFinished(3000);

    row("framing only: lines cut",
        QStringLiteral("%1 of %2%3").arg(framedLines).arg(lines).arg(framed ? "" : " (time-out)"));
    row("framing only: lines per second", QString::number(framedLines / framingSeconds, 'f', 0));
    row("bursts x lines", QStringLiteral("%1 x %2").arg(bursts).arg(lines));
    row("completed", complete ? QStringLiteral("yes") : QStringLiteral("no (time-out)"));
    row("elapsed", QStringLiteral("%1 s").arg(seconds, 0, 'f', 2));
    row("lines stored per second", QString::number(rows / seconds, 'f', 0));
    row("  (the lines of one block read are stored with one commit)", QString());
    // Avoids a division by zero when nothing was stored. For example, 6000000 characters over
    // 100000 rows gives 60.0.
    const double perLine = rows ? static_cast<double>(bytes) / rows : 1.0;
    row("bytes per line", QString::number(perLine, 'f', 1));
    // Only reports whether 20000 lines per second was reached; the exit code stays 0 either way.
    row("lines stored per second, bound",
        QStringLiteral("20000 (%1)")
            .arg(rows / seconds >= 20000 ? QStringLiteral("met") : QStringLiteral("NOT met")));
    row("peak memory (max RSS)", QStringLiteral("%1 MiB (%2 MiB before the feed)")
                                     .arg(peakRssKb() / 1024.0, 0, 'f', 1)
                                     .arg(rssBefore / 1024.0, 0, 'f', 1));
    row("lines lost", QString::number(total - seen.size()));
    row("lines doubled", QString::number(rows - malformed - seen.size()));
    row("rows not a whole line", QString::number(malformed));
    return 0;
}
