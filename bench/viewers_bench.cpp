// Opening the audit trail viewer on a large audit table: the time to show the
// window with its first rows on "Today", "This Month", "All" and on a day
// without entries, how many rows were actually read, the time to read one
// more page as the grid scrolls, and the peak memory of the program.
//
//   bench_viewers [rows]      (default 1,000,000 audit rows)
#include "app/appapi.h"
#include "app/collector.h"
#include "app/viewercontext.h"
#include "core/clock.h"
#include "core/operatormessages.h"
#include "core/statusview.h"
#include "storage/database.h"
#include "ui/audittrailviewer.h"

#include "quietview.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>
#include <cstdio>

namespace {

class FixedClock final : public Clock {
public:
    explicit FixedClock(QDateTime now) : m_now(std::move(now)) {}
    QDateTime now() const override { return m_now; }
    void set(const QDateTime& now) { m_now = now; }

private:
    QDateTime m_now;
};

class QuietMessages final : public OperatorMessages {
public:
    void show(Kind, const QString&) override {}
    bool confirm(const QString&, bool defaultYes) override { return defaultYes; }
};

long vmHwmKb() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Audit rows spread evenly over the 400 days before the morning of `today`,
// then `todayRows` entries of today: the newest rows are today's, as in use.
bool fill(Database& db, int rows, int todayRows, const QDateTime& today) {
    QSqlQuery q(db.handle());
    if (!q.exec(QStringLiteral("BEGIN")))
        return false;
    q.prepare(
        QStringLiteral("INSERT INTO Audit_Trail (AuditID, AuditText, Entry_DateTime, Enrty_DateTimeStr) "
                       "VALUES (?, ?, ?, ?)"));
    const QDateTime first = QDateTime(today.date().addDays(-400), QTime(0, 0));
    const qint64 spanMs = first.msecsTo(QDateTime(today.date(), QTime(0, 0))) - 1;
    const int older = rows - todayRows;
    for (int k = 0; k < rows; ++k) {
        const QDateTime at = k < older ? first.addMSecs(spanMs * k / qMax(1, older))
                                       : QDateTime(today.date(), QTime(0, 0, 1)).addSecs(k - older);
        q.addBindValue(k % 7 == 0 ? 100 : 3000);
        q.addBindValue(QStringLiteral("Application Started: Tue, 10 Feb 2028 09:%1:00 entry %2")
                           .arg(k % 60, 2, 10, QLatin1Char('0'))
                           .arg(k));
        q.addBindValue(Database::toStored(at));
        q.addBindValue(at.toString(QStringLiteral("dd ddd MMM yyyy hh:mm:ss")));
        if (!q.exec()) {
            std::fprintf(stderr, "insert failed: %s\n", qPrintable(q.lastError().text()));
            return false;
        }
    }
    q.finish();
    return q.exec(QStringLiteral("COMMIT"));
}

struct Opening {
    double showMs = 0;        // window shown, first rows read or first slices searched
    double firstPageMs = 0;   // the first page listed (or the range found empty)
    double longestTurnMs = 0; // the longest the window waited for its events meanwhile
    int rowsRead = 0;
    double nextPageMs = 0;
    int rowsAfterScroll = 0;
};

// Lets the window run until the model has read what was asked for; returns
// the longest single turn of the event loop.
double settle(LogListModel* m) {
    double longest = 0;
    QElapsedTimer turn;
    do {
        turn.start();
        QApplication::processEvents();
        longest = qMax(longest, turn.nsecsElapsed() / 1e6);
    } while (m->isReading());
    return longest;
}

Opening open(Collector& collector, int index) {
    Opening out;
    QElapsedTimer t;
    t.start();
    AuditTrailViewer w(collector.api().viewerContext());
    if (index != w.dateRangeList->currentIndex()) {
        QSignalBlocker quiet(w.dateRangeList);
        w.dateRangeList->setCurrentIndex(index);
    }
    w.show();
    out.showMs = t.nsecsElapsed() / 1e6;
    out.longestTurnMs = settle(w.auditRows);
    out.firstPageMs = t.nsecsElapsed() / 1e6;
    out.rowsRead = w.auditRows->rowCount();
    // Scrolling to the end makes the grid ask for the next page.
    t.restart();
    w.auditGrid->scrollToBottom();
    QApplication::processEvents();
    out.longestTurnMs = qMax(out.longestTurnMs, settle(w.auditRows));
    out.nextPageMs = t.nsecsElapsed() / 1e6;
    out.rowsAfterScroll = w.auditRows->rowCount();
    return out;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    const int rows = argc > 1 ? QByteArray(argv[1]).toInt() : 1'000'000;
    const int todayRows = qMin(rows, 2'000);

    QTemporaryDir dir;
    const QDateTime now(QDate(2028, 2, 10), QTime(18, 0));
    FixedClock clock(now);
    QuietView view;
    QuietMessages messages;
    Collector collector(dir.path(), clock, view, messages);
    collector.openDatabase();

    QElapsedTimer t;
    t.start();
    if (!fill(collector.db(), rows, todayRows, now))
        return 1;
    std::printf("audit rows: %d (%d of them today), inserted in %.1f s\n", rows, todayRows,
                t.elapsed() / 1000.0);
    const long hwmAfterFill = vmHwmKb();

    struct Case {
        const char* name;
        int index;
        QDateTime now;
    };
    const Case cases[] = {
        {"Today", LogDates::Today, now},
        {"This Month", LogDates::ThisMonth, now},
        {"All", LogDates::All, now},
        {"Today, a day without entries", LogDates::Today, now.addDays(1)},
    };
    open(collector, LogDates::All); // the first window of a run pays for fonts and styles
    std::printf("%-30s %10s %12s %12s %10s %12s %11s\n", "range", "shown(ms)", "1st page(ms)", "longest(ms)",
                "rows read", "scroll(ms)", "rows then");
    for (const Case& c : cases) {
        clock.set(c.now);
        const Opening o = open(collector, c.index);
        std::printf("%-30s %10.1f %12.1f %12.1f %10d %12.1f %11d\n", c.name, o.showMs, o.firstPageMs,
                    o.longestTurnMs, o.rowsRead, o.nextPageMs, o.rowsAfterScroll);
    }
    std::printf("shown: window built and shown; 1st page: first page listed (or range found empty);\n"
                "longest: longest wait of the window for its events meanwhile; scroll: next page after\n"
                "scrolling to the end\n");
    std::printf("page size: %d rows, slices of %d keys, %d ms of reading per turn of the window\n",
                LogListModel::PageSize, LogListModel::SliceKeys, LogListModel::SliceBudgetMs);
    std::printf("peak memory (VmHWM): %ld kB after filling, %ld kB after opening the viewers\n", hwmAfterFill,
                vmHwmKb());
    return 0;
}
