#include "storage/callrecordstore.h"

#include "core/clock.h"
#include "core/logging.h"
#include "storage/database.h"
#include "storage/diskreserve.h"
#include "storage/ledgerstore.h"
#include "storage/records.h"

#include <QSqlError>
#include <QSqlQuery>

namespace {

const QString kErrorSource = QStringLiteral("frmMain");

// Whether a write failed because the disk (or the file system) has no room:
// SQLITE_FULL, or an I/O error of the write itself. A locked or busy
// database is not such a failure.
bool outOfSpace(const QSqlError& error) {
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    if (ok && ((code & 0xff) == 13 || (code & 0xff) == 10))
        return true;
    return error.databaseText().contains(QLatin1String("disk is full"), Qt::CaseInsensitive);
}

// Lowers the connection's busy time-out for the writes of one flush and puts
// the previous one back afterwards: a locked database then costs the event
// loop a fraction of a second, and the retry timer tries again later.
class ShortBusyWait {
public:
    ShortBusyWait(const QSqlDatabase& db, std::chrono::milliseconds wait) : m_db(db) {
        if (!m_db.isOpen())
            return;
        QSqlQuery q(m_db);
        if (q.exec(QStringLiteral("PRAGMA busy_timeout")) && q.next())
            m_previous = q.value(0).toInt();
        q.exec(QStringLiteral("PRAGMA busy_timeout = %1").arg(wait.count()));
    }
    ~ShortBusyWait() {
        if (m_previous < 0 || !m_db.isOpen())
            return;
        QSqlQuery q(m_db);
        q.exec(QStringLiteral("PRAGMA busy_timeout = %1").arg(m_previous));
    }
    ShortBusyWait(const ShortBusyWait&) = delete;
    ShortBusyWait& operator=(const ShortBusyWait&) = delete;

private:
    QSqlDatabase m_db;
    int m_previous = -1;
};

} // namespace

CallRecordStore::CallRecordStore(Database& db, const Clock& clock, QObject* parent)
    : QObject(parent), m_db(db), m_clock(clock) {
    for (int i = 0; i < RawViewLineCount; ++i)
        RawViewLines << QString();

    m_pendingRetry.setObjectName(QStringLiteral("Timer_PendingRecords"));
    m_pendingRetry.setSingleShot(true);
    m_pendingRetry.setInterval(RetryInterval);
    connect(&m_pendingRetry, &QTimer::timeout, this, &CallRecordStore::Flush_Pending_Records);
    m_spaceCheck.setObjectName(QStringLiteral("Timer_DiskSpace"));
    m_spaceCheck.setInterval(SpaceCheckInterval);
    connect(&m_spaceCheck, &QTimer::timeout, this, &CallRecordStore::checkSpace);
}

void CallRecordStore::setDiskReserve(DiskReserve* reserve, bool held) {
    m_reserve = reserve;
    setSpaceHeld(reserve && held);
}

void CallRecordStore::setSpaceHeld(bool held) {
    if (held == m_spaceHeld)
        return;
    m_spaceHeld = held;
    if (held)
        m_spaceCheck.start();
    else
        m_spaceCheck.stop();
    emit reserveInUseChanged(held);
}

bool CallRecordStore::onNoSpace() {
    if (!m_reserve)
        return false;
    const bool first = !m_spaceHeld;
    setSpaceHeld(true);
    const qint64 freed = m_reserve->releaseForDatabase();
    if (first || freed > 0)
        qCWarning(lcStorage).noquote()
            << "the disk is full:" << freed << "bytes of the disk reserve" << m_reserve->path()
            << "given to the database; no new call record is taken until the disk has room again";
    return freed > 0;
}

qint64 CallRecordStore::releaseLastReserve(qint64 bytes) {
    if (!m_reserve)
        return 0;
    const qint64 freed = bytes < 0 ? m_reserve->releaseAll() : m_reserve->releasePart(bytes);
    if (freed > 0) {
        setSpaceHeld(true);
        qCWarning(lcStorage).noquote()
            << "the disk is full:" << freed << "bytes of the last part of the disk reserve"
            << m_reserve->path() << "given back for the call records kept at the stop";
    }
    return freed;
}

void CallRecordStore::checkSpace() {
    if (!m_spaceHeld || !m_reserve) {
        m_spaceCheck.stop();
        return;
    }
    // Rows still waiting are written first; the reserve is made whole only
    // with what the disk has left besides.
    if (!m_pendingRows.isEmpty())
        return;
    QString error;
    if (!m_reserve->makeWhole(&error)) {
        if (!m_reserveReportedShort)
            qCInfo(lcStorage).noquote() << "the disk reserve cannot be made whole yet:" << error;
        m_reserveReportedShort = true;
        return;
    }
    m_reserveReportedShort = false;
    qCWarning(lcStorage).noquote() << "the disk has room again: the disk reserve" << m_reserve->path()
                                   << "is whole, call records are taken again";
    setSpaceHeld(false);
    emit roomAgain();
    emit rowsWritten();
}

CallRecordStore::~CallRecordStore() {
    if (!m_pendingRows.isEmpty()) {
        Flush_Pending_Records();
        if (!m_pendingRows.isEmpty())
            ReportError(kErrorSource,
                        QStringLiteral("%1 call record(s) could not be written").arg(m_pendingRows.size()),
                        QStringLiteral("Save_Record_CloudData(): records not stored at close"));
    }
}

bool CallRecordStore::Save_Record_CloudData(const QByteArray& line, RecordSource source) {
    // Rows go in the order they were captured: a new one waits behind any
    // row the database refused earlier.
    m_pendingRows.append({line, m_clock.now(), source});
    if (m_captureBatchDepth > 0)
        return true;
    return Flush_Pending_Records();
}

void CallRecordStore::endCaptureBatch() {
    if (m_captureBatchDepth > 0 && --m_captureBatchDepth == 0)
        Flush_Pending_Records();
}

QList<RescueFile::Row> CallRecordStore::takePendingRows() {
    QList<RescueFile::Row> out = m_pendingRows;
    m_pendingRows.clear();
    m_pendingRetry.stop();
    return out;
}

bool CallRecordStore::writePending(QSqlError* error) {
    // All waiting rows go in one transaction: either every one of them is
    // stored, or none is and all stay waiting, in order.
    QSqlDatabase db = m_db.handle();
    if (!db.isOpen()) {
        *error = QSqlError(QStringLiteral("database not open"), {}, QSqlError::ConnectionError);
        return false;
    }
    const ShortBusyWait shortWait(db, WriteBusyTimeout);
    const bool inTransaction = db.transaction();
    qsizetype written = 0;
    // The rows of each day and source, counted into the ledger with them.
    QMap<std::pair<QDate, RecordSource>, qint64> counted;
    {
        // One statement made once for the whole burst.
        QSqlQuery q(db);
        if (!q.prepare(QStringLiteral("INSERT INTO CloudData_Table (Record_Progress, Record_RawData, "
                                      "Record_DateTime, Record_Source) VALUES (?, ?, ?, ?)"))) {
            *error = q.lastError();
        } else {
            for (; written < m_pendingRows.size(); ++written) {
                const PendingRow& row = m_pendingRows.at(written);
                q.bindValue(0, 0);
                q.bindValue(1, QString::fromLatin1(row.line));
                q.bindValue(2, Database::toStored(row.capturedAt));
                q.bindValue(3, RescueFile::storedSource(row.source));
                if (!q.exec()) {
                    *error = q.lastError();
                    break;
                }
                ++counted[{row.capturedAt.date(), row.source}];
            }
        }
    }
    bool ok = written == m_pendingRows.size();
    Completeness::LineAccounting::Outcome outcome;
    bool skippedWritten = false;
    if (ok) {
        countInLedger(db, counted);
        if (inTransaction)
            accountWithin(db, written, outcome, skippedWritten);
    }
    if (inTransaction) {
        if (ok && !db.commit()) {
            *error = db.lastError();
            ok = false;
        }
        if (!ok) {
            db.rollback();
            written = 0;
        }
    }
    m_pendingRows.remove(0, written);
    if (ok && inTransaction) {
        if (skippedWritten)
            m_skipped.clear();
        m_accounting.committed(outcome);
        if (!outcome.audits.isEmpty() || outcome.gapsChanged || !outcome.lags.isEmpty())
            emit linesAccounted(outcome);
    }
    return ok;
}

void CallRecordStore::accountWithin(QSqlDatabase db, qsizetype rows,
                                    Completeness::LineAccounting::Outcome& outcome, bool& skippedWritten) {
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("SAVEPOINT line_accounting"))) {
        if (!m_accountingReported)
            qCWarning(lcStorage) << "call records not accounted for:" << q.lastError().text();
        m_accountingReported = true;
        return;
    }
    QList<Completeness::LineAccounting::Line> lines;
    lines.reserve(rows);
    for (qsizetype i = 0; i < rows; ++i) {
        const PendingRow& row = m_pendingRows.at(i);
        lines << Completeness::LineAccounting::Line{row.line, row.capturedAt, row.source};
    }
    QString error;
    bool ok = m_accounting.accountWithin(db, lines, true, outcome, &error);
    for (auto it = m_skipped.cbegin(); ok && it != m_skipped.cend(); ++it)
        ok = Completeness::AddSkippedWithin(db, std::get<0>(it.key()),
                                            static_cast<RecordSource>(std::get<1>(it.key())),
                                            std::get<2>(it.key()), it.value(), &error);
    if (ok) {
        q.exec(QStringLiteral("RELEASE line_accounting"));
        skippedWritten = true;
        if (m_accountingReported)
            qCInfo(lcStorage) << "call records accounted for again";
        m_accountingReported = false;
        return;
    }
    // The rows go in all the same; what their numbering showed is lost for
    // this batch, and said once.
    q.exec(QStringLiteral("ROLLBACK TO line_accounting"));
    q.exec(QStringLiteral("RELEASE line_accounting"));
    outcome = {};
    if (!m_accountingReported)
        qCWarning(lcStorage) << "call records stored without their numbering and capture record:" << error;
    m_accountingReported = true;
}

void CallRecordStore::countSkipped(RecordSource source, const QString& rule) {
    ++m_skipped[{m_clock.today(), int(source), rule}];
}

void CallRecordStore::countInLedger(QSqlDatabase db,
                                    const QMap<std::pair<QDate, RecordSource>, qint64>& counted) {
    // The count goes with the rows. A ledger that cannot be counted in never
    // keeps a record from being stored: it is reported, once.
    bool ledgerOk = true;
    QString ledgerError;
    for (auto it = counted.cbegin(); it != counted.cend() && ledgerOk; ++it)
        ledgerOk = LedgerStore::AddWithin(db, it.key().first, RecordSources::name(it.key().second),
                                          {0, it.value(), 0, 0}, {}, &ledgerError);
    if (!ledgerOk && !m_ledgerReported)
        qCWarning(lcStorage) << "captured rows not counted in the ledger:" << ledgerError;
    m_ledgerReported = !ledgerOk;
}

bool CallRecordStore::Flush_Pending_Records() {
    if (m_pendingRows.isEmpty() && m_skipped.isEmpty())
        return true;
    QSqlError error;
    bool ok = writePending(&error);
    // A full disk: the reserve gives its room and the rows are written into it.
    if (!ok && outOfSpace(error) && onNoSpace())
        ok = writePending(&error);
    if (!ok) {
        if (!m_pendingReported)
            ReportError(kErrorSource, error.text(),
                        QStringLiteral("Save_Record_CloudData(): %1 row(s) kept, written again later")
                            .arg(m_pendingRows.size()));
        m_pendingReported = true;
        m_pendingRetry.start();
        return false;
    }
    if (m_pendingReported)
        qCInfo(lcStorage) << "waiting call records written";
    m_pendingReported = false;
    m_pendingRetry.stop();
    // While the disk is full, the links take nothing more until the reserve
    // is whole again (checkSpace() says so then).
    if (!m_spaceHeld)
        emit rowsWritten();
    return true;
}

void CallRecordStore::Add_RawView_Line(const QByteArray& line) {
    RawViewLines.prepend(QString::fromLatin1(line));
    while (RawViewLines.size() > RawViewLineCount)
        RawViewLines.removeLast();
    emit RawViewChanged();
}
