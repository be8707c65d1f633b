/*
 * Keeps completeness data in three tables. Sequence_Table holds each source's pattern and
 * numbering state, Captured_Table holds per-line capture counts, and Skipped_Table holds skip-rule
 * counts. The free functions read and write them through the caller's connection.
 * LineAccounting::accountWithin runs inside the caller's transaction for each batch of written
 * lines. It adds the batch to the capture record, then, for each source in the batch, reads that
 * source's row, matches lines with a cached RecordPattern, feeds their numbers through
 * SequenceTracker, writes the changed state back and adds per-day counts to the ledger. Audit
 * texts and clock lags come back in Outcome; committed() feeds the lags to the skew watchers only
 * after the caller's commit.
 */
#include "storage/completeness.h"

#include "core/clock.h"
#include "storage/audit.h"
#include "storage/database.h"

#include <QCryptographicHash>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QtEndian>
#include <tuple>

namespace Completeness {

namespace {
// Zero-padded days sort as strings in date order, which the < and >= comparisons on Captured_Day
// and Skip_Day rely on.
const QString kDayFormat = QStringLiteral("yyyy-MM-dd");

bool fail(const QSqlQuery& q, QString* error) {
    if (error)
        *error = q.lastError().text();
    return false;
}

// Every source other than Device, Unknown included, is titled PABX.
QString sourceTitle(RecordSource source) {
    return source == RecordSource::Device ? QStringLiteral("buffer device") : QStringLiteral("PABX");
}

QString recentText(const QList<qint64>& recent) {
    QStringList parts;
    for (qint64 n : recent)
        parts << QString::number(n);
    return parts.join(QLatin1Char(','));
}

// Empty and non-numeric parts are dropped: "3,,x,5" reads back as [3, 5].
QList<qint64> recentFromText(const QString& text) {
    QList<qint64> out;
    for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const qint64 n = part.toLongLong(&ok);
        if (ok)
            out << n;
    }
    return out;
}

// The row of a source, made when it is missing.
bool ensureRow(QSqlDatabase h, RecordSource source, QString* error) {
    // INSERT OR IGNORE leaves a conflicting row as it is, so this is harmless when the row exists.
    QSqlQuery q(h);
    if (!q.prepare(QStringLiteral("INSERT OR IGNORE INTO Sequence_Table (Seq_Source) VALUES (?)")))
        return fail(q, error);
    q.addBindValue(RecordSources::name(source));
    return q.exec() || fail(q, error);
}

struct SourceRow {
    RecordPatternSettings pattern;
    SequenceState state;
};

// A source without a row returns true with default settings and state. A NULL Seq_Last reads as
// -1.
bool readRow(QSqlDatabase h, RecordSource source, SourceRow& row, QString* error) {
    row = {};
    QSqlQuery q(h);
    if (!q.prepare(
            QStringLiteral("SELECT Seq_Pattern, Seq_Modulus, Seq_StampFormat, Seq_Last, Seq_StateModulus, "
                           "Seq_CountsFromOne, Seq_Missing, Seq_Recent, Seq_Width FROM Sequence_Table WHERE "
                           "Seq_Source = ?")))
        return fail(q, error);
    q.addBindValue(RecordSources::name(source));
    if (!q.exec())
        return fail(q, error);
    if (!q.next())
        return true;
    row.pattern.pattern = q.value(0).toString();
    row.pattern.modulus = q.value(1).toLongLong();
    row.pattern.stampFormat = q.value(2).toString();
    row.state.last = q.value(3).isNull() ? -1 : q.value(3).toLongLong();
    row.state.modulus = q.value(4).toLongLong();
    row.state.countsFromOne = q.value(5).toBool();
    row.state.missing = NumberRanges::fromText(q.value(6).toString());
    row.state.recent = recentFromText(q.value(7).toString());
    row.state.width = q.value(8).toInt();
    return true;
}

bool writeState(QSqlDatabase h, RecordSource source, const SequenceState& s, const QDateTime& now,
                QString* error) {
    // The row is made first so that the UPDATE below always has a row to change.
    if (!ensureRow(h, source, error))
        return false;
    QSqlQuery q(h);
    if (!q.prepare(QStringLiteral("UPDATE Sequence_Table SET Seq_Last = ?, Seq_StateModulus = ?, "
                                  "Seq_CountsFromOne = ?, Seq_Width = ?, Seq_Missing = ?, Seq_Recent = ?, "
                                  "Seq_Updated = ? "
                                  "WHERE Seq_Source = ?")))
        return fail(q, error);
    q.addBindValue(s.last);
    q.addBindValue(s.modulus);
    q.addBindValue(s.countsFromOne ? 1 : 0);
    q.addBindValue(s.width);
    q.addBindValue(s.missing.toText());
    q.addBindValue(recentText(s.recent));
    q.addBindValue(Database::toStored(now));
    q.addBindValue(RecordSources::name(source));
    return q.exec() || fail(q, error);
}

// Adds to the capture record: one row per text, day and source, its count
// raised when the row is there already. One statement, prepared once, for
// all of them: a burst of lines is one pass.
bool addCaptured(QSqlDatabase h, const QMap<std::tuple<int, qint64, QDate>, qint64>& captured,
                 QString* error) {
    QSqlQuery q(h);
    if (!q.prepare(QStringLiteral("INSERT INTO Captured_Table (Captured_Source, Captured_Hash, Captured_Day, "
                                  "Captured_Count) VALUES (?, ?, ?, ?) ON CONFLICT (Captured_Source, "
                                  "Captured_Hash, Captured_Day) DO UPDATE SET Captured_Count = "
                                  "Captured_Count + excluded.Captured_Count")))
        return fail(q, error);
    // The key is (source as int, hash, day). The upsert adds counts: a stored 2 plus a batch count
    // of 3 gives 5.
    for (auto it = captured.cbegin(); it != captured.cend(); ++it) {
        q.bindValue(0, RecordSources::name(static_cast<RecordSource>(std::get<0>(it.key()))));
        q.bindValue(1, std::get<1>(it.key()));
        q.bindValue(2, std::get<2>(it.key()).toString(kDayFormat));
        q.bindValue(3, it.value());
        if (!q.exec())
            return fail(q, error);
    }
    return true;
}
} // namespace

// Trims blanks and line breaks at both ends, hashes with SHA-256 and reads the first 8 bytes
// big-endian as a signed 64-bit value. "abc\r\n" and "  abc\n" both hash as "abc".
qint64 lineHash(QByteArrayView line) {
    const QByteArray text = line.toByteArray().trimmed();
    const QByteArray digest = QCryptographicHash::hash(text, QCryptographicHash::Sha256);
    return qFromBigEndian<qint64>(digest.constData());
}

// A source without a row yields default settings and true.
bool LoadPattern(Database& db, RecordSource source, RecordPatternSettings& settings, QString* error) {
    SourceRow row;
    if (!db.isOpen()) {
        if (error)
            *error = QStringLiteral("database not open");
        return false;
    }
    if (!readRow(db.handle(), source, row, error))
        return false;
    settings = row.pattern;
    return true;
}

bool SavePattern(Database& db, const Clock& clock, RecordSource source, const RecordPatternSettings& settings,
                 QString* error) {
    QSqlDatabase h = db.handle();
    // When the database is closed, no transaction is attempted and the message says so.
    if (!db.isOpen() || !h.transaction()) {
        if (error)
            *error = db.isOpen() ? h.lastError().text() : QStringLiteral("database not open");
        return false;
    }
    bool ok = ensureRow(h, source, error);
    // The old settings are read before the UPDATE, so the comparison below sees what was stored.
    SourceRow before;
    ok = ok && readRow(h, source, before, error);
    if (ok) {
        QSqlQuery q(h);
        ok = q.prepare(QStringLiteral("UPDATE Sequence_Table SET Seq_Pattern = ?, Seq_Modulus = ?, "
                                      "Seq_StampFormat = ? WHERE Seq_Source = ?"));
        q.addBindValue(settings.pattern);
        q.addBindValue(settings.modulus);
        q.addBindValue(settings.stampFormat);
        q.addBindValue(RecordSources::name(source));
        ok = (ok && q.exec()) || fail(q, error);
    }
    // Another numbering: the old numbers no longer compare with the new.
    if (ok && (before.pattern.pattern != settings.pattern || before.pattern.modulus != settings.modulus))
        ok = writeState(h, source, SequenceState{}, clock.now(), error);
    if (ok)
        ok = InsertAuditEntry(
            db, clock, AuditPatternSaved,
            QStringLiteral("%1 record pattern saved: %2, modulus %3, stamp format %4")
                .arg(sourceTitle(source),
                     settings.pattern.isEmpty() ? QStringLiteral("off") : settings.pattern)
                .arg(settings.modulus)
                .arg(settings.stampFormat.isEmpty() ? QStringLiteral("none") : settings.stampFormat),
            error);
    // When ok is false, *error was set by the failing step; only a failed commit takes its text
    // here.
    if (!ok || !h.commit()) {
        if (ok && error)
            *error = h.lastError().text();
        h.rollback();
        return false;
    }
    return true;
}

// Returns empty on a read failure (its error is discarded), when the pattern is disabled or when
// nothing is missing. "s" is added unless exactly one number is missing.
QString MissingWarning(Database& db, RecordSource source) {
    if (!db.isOpen() || !db.tableExists(QStringLiteral("Sequence_Table")))
        return {};
    SourceRow row;
    if (!readRow(db.handle(), source, row, nullptr) || !row.pattern.enabled() || row.state.missing.isEmpty())
        return {};
    const qint64 n = row.state.missing.count();
    return QStringLiteral("%1 record number%2 missing from the %3: %4")
        .arg(n)
        .arg(n == 1 ? QString() : QStringLiteral("s"), sourceTitle(source),
             SequenceTracker::describeMissing(row.state));
}

// missing is assigned from the current state, not summed, while skipped counts are added to what
// totals already hold. The skip query takes only days from since on.
bool ReadCompleteness(Database& db, const QDate& since, LedgerStore::Totals& totals, QString* error) {
    QSqlDatabase h = db.handle();
    if (!db.tableExists(QStringLiteral("Sequence_Table")) || !db.tableExists(QStringLiteral("Skipped_Table")))
        return true;
    for (RecordSource source : {RecordSource::Device, RecordSource::Pabx}) {
        SourceRow row;
        if (!readRow(h, source, row, error))
            return false;
        LedgerStore::Figures& f = source == RecordSource::Device ? totals.device : totals.pabx;
        // Missing only counts while the source is numbered.
        f.missing = row.pattern.enabled() ? row.state.missing.count() : 0;
    }
    QSqlQuery q(h);
    if (!q.prepare(QStringLiteral("SELECT Skip_Source, Skip_Rule, SUM(Skipped) FROM Skipped_Table WHERE "
                                  "Skip_Day >= ? GROUP BY Skip_Source, Skip_Rule")))
        return fail(q, error);
    q.addBindValue(since.toString(kDayFormat));
    if (!q.exec())
        return fail(q, error);
    while (q.next()) {
        // Rows whose source name maps to neither Device nor Pabx are not counted.
        const RecordSource source = RecordSources::fromName(q.value(0).toString());
        const qint64 n = q.value(2).toLongLong();
        if (source == RecordSource::Device) {
            totals.device.skipped += n;
            totals.deviceSkippedBy[q.value(1).toString()] += n;
        } else if (source == RecordSource::Pabx) {
            totals.pabx.skipped += n;
            totals.pabxSkippedBy[q.value(1).toString()] += n;
        }
    }
    return true;
}

// The upsert adds n to the row of that day, source and rule, or creates it with n.
bool AddSkippedWithin(QSqlDatabase h, const QDate& day, RecordSource source, const QString& rule, qint64 n,
                      QString* error) {
    QSqlQuery q(h);
    if (!q.prepare(
            QStringLiteral("INSERT INTO Skipped_Table (Skip_Day, Skip_Source, Skip_Rule, Skipped) VALUES "
                           "(?, ?, ?, ?) ON CONFLICT (Skip_Day, Skip_Source, Skip_Rule) DO UPDATE SET "
                           "Skipped = Skipped + excluded.Skipped")))
        return fail(q, error);
    q.addBindValue(day.toString(kDayFormat));
    q.addBindValue(RecordSources::name(source));
    q.addBindValue(rule);
    q.addBindValue(n);
    return q.exec() || fail(q, error);
}

// Sums over every day still kept for the source. COALESCE turns "no rows" into 0; a query that
// returns no row at all counts as a failure.
bool CapturedCount(QSqlDatabase h, RecordSource source, qint64 hash, qint64& count, QString* error) {
    QSqlQuery q(h);
    if (!q.prepare(QStringLiteral("SELECT COALESCE(SUM(Captured_Count), 0) FROM Captured_Table WHERE "
                                  "Captured_Source = ? AND Captured_Hash = ?")))
        return fail(q, error);
    q.addBindValue(RecordSources::name(source));
    q.addBindValue(hash);
    if (!q.exec() || !q.next())
        return fail(q, error);
    count = q.value(0).toLongLong();
    return true;
}

// Days compare as yyyy-MM-dd strings. *removed receives the number of deleted rows.
bool ExpireCaptured(Database& db, const QDate& keepFrom, qint64* removed, QString* error) {
    QSqlQuery q(db.handle());
    if (!q.prepare(QStringLiteral("DELETE FROM Captured_Table WHERE Captured_Day < ?")))
        return fail(q, error);
    q.addBindValue(keepFrom.toString(kDayFormat));
    if (!q.exec())
        return fail(q, error);
    if (removed)
        *removed = q.numRowsAffected();
    return true;
}

// ---------------------------------------------------------------------------
// Accounting for the lines written

const RecordPattern& LineAccounting::patternFor(const RecordPatternSettings& settings) {
    // The cache key is the pattern plus the stamp format. An entry whose full settings differ,
    // such as another modulus, is rebuilt. Past 8 entries the cache is emptied before the insert.
    // The returned reference is used only until the next call, which can clear or rehash the
    // table.
    const QString key = settings.pattern + QLatin1Char('\n') + settings.stampFormat;
    auto it = m_patterns.find(key);
    if (it == m_patterns.end() || it->settings() != settings) {
        if (m_patterns.size() > 8)
            m_patterns.clear();
        it = m_patterns.insert(key, RecordPattern(settings));
    }
    return *it;
}

bool LineAccounting::accountWithin(QSqlDatabase h, const QList<Line>& lines, bool live, Outcome& outcome,
                                   QString* error) {
    // An empty batch writes nothing, not even to the capture record.
    if (lines.isEmpty())
        return true;
    // The capture record, one row per text, day and source.
    QMap<std::tuple<int, qint64, QDate>, qint64> captured;
    // Every line counts here, numbered or not, live or imported, and Unknown-source lines too,
    // though those get no numbering below.
    for (const Line& line : lines)
        ++captured[{int(line.source), lineHash(line.text), line.arrival.date()}];
    if (!addCaptured(h, captured, error))
        return false;

    // Each source present in the batch is handled on its own, with its own row, state and ledger
    // counts.
    for (RecordSource source : {RecordSource::Device, RecordSource::Pabx}) {
        bool any = false;
        for (const Line& line : lines)
            any = any || line.source == source;
        if (!any)
            continue;
        SourceRow row;
        if (!readRow(h, source, row, error))
            return false;
        // A disabled or inactive pattern gives no numbering, audits, lags or ledger counts for
        // that source.
        if (!row.pattern.enabled())
            continue;
        const RecordPattern& pattern = patternFor(row.pattern);
        if (!pattern.active())
            continue;
        const QString title = sourceTitle(source);
        SequenceState state = row.state;
        // Compared after the loop to set gapsChanged.
        const qint64 missingBefore = state.missing.count();
        // Counts per day for the ledger.
        QMap<QDate, LedgerStore::Counts> counts;
        for (const Line& line : lines) {
            if (line.source != source)
                continue;
            const RecordPattern::Match m = pattern.match(line.text, line.arrival);
            // Unnumbered lines are counted in the ledger only for live batches; imported ones pass
            // silently.
            if (!m.numbered) {
                if (live)
                    ++counts[line.arrival.date()].unnumbered;
                continue;
            }
            // The lag is in seconds from the printed stamp to the arrival; a stamp behind arrival
            // gives a positive lag.
            if (live && m.stamp.isValid())
                outcome.lags << std::pair{source, m.stamp.secsTo(line.arrival)};
            // Numbers as the source prints them (with its leading zeros).
            const auto num = [&state](qint64 n) { return SequenceTracker::printedText(state, n); };
            // Imported numbers only close gaps. They never report a gap, repeat or restart, and
            // there is an audit entry only when close reports that the number was missing.
            if (!live) {
                if (SequenceTracker::close(state, row.pattern.modulus, m.number))
                    outcome.audits << std::pair{
                        AuditLateArrival, QStringLiteral("%1 record number %2 received from an imported "
                                                         "capture (%3 still missing)")
                                              .arg(title, num(m.number))
                                              .arg(state.missing.count())};
                continue;
            }
            // Live numbers go through the full comparison, which advances state; the padded width
            // lets printedText restore the leading zeros.
            const SequenceTracker::Result r =
                SequenceTracker::feed(state, row.pattern.modulus, m.number, m.paddedWidth);
            switch (r.outcome) {
            case SequenceTracker::Outcome::First:
            case SequenceTracker::Outcome::Next:
                break;
            // A single missing number is shown alone; a run is shown as "first to last", with its
            // count.
            case SequenceTracker::Outcome::Gap:
                outcome.audits << std::pair{
                    AuditGap,
                    QStringLiteral("%1 sequence gap: %2 missing (%3), number %4 followed %5")
                        .arg(title, r.gapCount == 1
                                        ? num(r.gapFirst)
                                        : QStringLiteral("%1 to %2").arg(num(r.gapFirst), num(r.gapLast)))
                        .arg(r.gapCount)
                        .arg(num(r.number), num(r.previous))};
                break;
            case SequenceTracker::Outcome::LateArrival:
                outcome.audits << std::pair{AuditLateArrival,
                                            QStringLiteral("%1 record number %2 came late (%3 "
                                                           "still missing)")
                                                .arg(title, num(r.number))
                                                .arg(state.missing.count())};
                break;
            // Repeats are counted in the ledger by arrival day, not audited.
            case SequenceTracker::Outcome::Repeat:
                ++counts[line.arrival.date()].repeated;
                break;
            case SequenceTracker::Outcome::Restart:
                outcome.audits << std::pair{AuditRestart,
                                            QStringLiteral("%1 numbering restarted: number %2 followed %3")
                                                .arg(title, num(r.number), num(r.previous))};
                break;
            }
        }
        // State is written only when it changed, stamped with the last line's arrival.
        if (state != row.state && !writeState(h, source, state, lines.last().arrival, error))
            return false;
        if (state.missing.count() != missingBefore)
            outcome.gapsChanged = true;
        // Ledger counts go in per arrival day, in date order.
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            if (!LedgerStore::AddWithin(h, it.key(), RecordSources::name(source), it.value(), {}, error))
                return false;
    }
    return true;
}

// Lags reach the skew watchers only after the commit, so a batch that was rolled back never moves
// them.
void LineAccounting::committed(const Outcome& outcome) {
    for (const auto& [source, lag] : outcome.lags)
        (source == RecordSource::Device ? m_deviceSkew : m_pabxSkew).add(lag);
}

} // namespace Completeness
