#pragma once

#include "storage/completeness.h"
#include "storage/recordsource.h"
#include "storage/rescuefile.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <tuple>
#include <utility>

class Clock;
class Database;
class DiskReserve;

// The one home of every call-record line the collector receives, from the
// buffer device and from the PABX link alike. It writes each line as a row of
// CloudData_Table, keeps in memory (in order) the rows the database refuses
// and writes them again by timer, tells the links when to stop taking more
// (acceptsMore(), rowsWritten()), and keeps the raw view: the last sixteen
// raw lines, newest first.
//
// All SQL of the call records lives here.
class CallRecordStore : public QObject {
    Q_OBJECT
public:
    // How long one write may wait for a database lock before it is left to
    // the retry timer; short, so the event loop is never held for seconds.
    static constexpr std::chrono::milliseconds WriteBusyTimeout{150};
    // Waiting rows are tried again after this long.
    static constexpr std::chrono::milliseconds RetryInterval{1000};
    // While the disk is full, how often it is checked for room again.
    static constexpr std::chrono::milliseconds SpaceCheckInterval{1000};
    static constexpr int RawViewLineCount = 16;

    CallRecordStore(Database& db, const Clock& clock, QObject* parent = nullptr);
    ~CallRecordStore() override;

    // Appends the row (Record_Progress false, the bytes as Latin-1 text, the
    // capture time, the source) whatever the platform setting, and counts it
    // as captured in the completeness ledger in the same transaction. A row
    // that cannot be written is kept and written again later, in order;
    // false when it is waiting.
    bool Save_Record_CloudData(const QByteArray& line, RecordSource source = RecordSource::Device);
    // Rows captured but not yet written.
    int pendingRowCount() const { return static_cast<int>(m_pendingRows.size()); }
    // Tries to write the waiting rows now, all in one transaction; true when
    // none is left.
    bool Flush_Pending_Records();
    // For the close sequence: hands over the rows still waiting, oldest
    // first, with their capture times and sources, and forgets them.
    QList<RescueFile::Row> takePendingRows();
    // Between these two calls captured rows are collected and written together
    // when the outermost batch ends: one commit (and one disk sync) for a
    // burst of lines instead of one per line.
    void beginCaptureBatch() { ++m_captureBatchDepth; }
    void endCaptureBatch();

    // False while any captured row waits to be written, and while the disk is
    // full (the reserve has given its room to the rows already received): a
    // link asks its peer for nothing more until rowsWritten() says it may.
    bool acceptsMore() const { return m_pendingRows.isEmpty() && !m_spaceHeld; }

    // The room kept on the disk for rows already received. Without one (the
    // default) a full disk only holds the rows in memory. held: the disk had
    // no room for the whole reserve at start-up, so nothing new is taken
    // until it has.
    void setDiskReserve(DiskReserve* reserve, bool held);
    // The disk was found full: the reserve has given back (some of) its room
    // and is made whole again once the disk has room.
    bool reserveInUse() const { return m_spaceHeld; }
    // For the stop: the reserve gives back room for `bytes` of the rescue
    // file (everything it still holds when bytes < 0), so that the file can
    // be written and what is left stays for the next start. The bytes given
    // back.
    qint64 releaseLastReserve(qint64 bytes = -1);

    // A skip rule (its text) kept a line of the source out of the records:
    // counted in the ledger with the next write.
    void countSkipped(RecordSource source, const QString& rule);
    // What the lines written so far say of each source's clock.
    const ClockSkewWatch& clockSkew(RecordSource source) const { return m_accounting.skew(source); }

    // Adds a line to the raw view (the last sixteen lines, newest first).
    void Add_RawView_Line(const QByteArray& line);
    // Sixteen lines: index 0 the newest, 15 the oldest.
    QStringList RawViewLines;

signals:
    // RawViewLines has changed.
    void RawViewChanged();
    // The rows that waited have all been written, and the disk has room:
    // the links may take more.
    void rowsWritten();
    // reserveInUse() has changed.
    void reserveInUseChanged(bool inUse);
    // The disk has room again after it was found full (the reserve is
    // whole): rows an earlier stop could only keep in the rescue file can be
    // written now.
    void roomAgain();
    // A batch of rows was committed, with what their numbering showed
    // (audit entries to write, gaps opened or closed, stamps judged).
    void linesAccounted(const Completeness::LineAccounting::Outcome& outcome);

private:
    using PendingRow = RescueFile::Row;

    void countInLedger(QSqlDatabase db, const QMap<std::pair<QDate, RecordSource>, qint64>& counted);
    // The capture record, the numbering and the skip counts of a batch, in
    // its transaction but under a savepoint of their own: when they cannot
    // be written, the rows are stored all the same.
    void accountWithin(QSqlDatabase db, qsizetype rows, Completeness::LineAccounting::Outcome& outcome,
                       bool& skippedWritten);
    bool writePending(QSqlError* error);
    // A full disk: the reserve gives the database its room; true when it gave some.
    bool onNoSpace();
    // While held: makes the reserve whole again once the disk has room.
    void checkSpace();
    void setSpaceHeld(bool held);

    Database& m_db;
    const Clock& m_clock;
    QList<PendingRow> m_pendingRows;
    int m_captureBatchDepth = 0;
    bool m_pendingReported = false;
    bool m_ledgerReported = false;
    bool m_accountingReported = false;
    Completeness::LineAccounting m_accounting;
    // Lines kept out by skip rules, not yet counted: (day, source, rule).
    QMap<std::tuple<QDate, int, QString>, qint64> m_skipped;
    QTimer m_pendingRetry;
    DiskReserve* m_reserve = nullptr;
    bool m_spaceHeld = false;
    bool m_reserveReportedShort = false;
    QTimer m_spaceCheck;
};
