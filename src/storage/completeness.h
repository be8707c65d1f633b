#pragma once

#include "core/clockskew.h"
#include "core/recordpattern.h"
#include "core/sequencetracker.h"
#include "storage/ledgerstore.h"
#include "storage/recordsource.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

class Clock;
class Database;

// Completeness against what a source sent, kept in the database:
//   Sequence_Table  per source, its record pattern (settings) and what its
//                   numbering showed: the last number, the numbers missing;
//   Captured_Table  one hash per line text, day and source with a count:
//                   what was captured, so that an imported capture inserts
//                   only what is not here already;
//   Skipped_Table   lines a skip rule kept out, per day, source and rule.
// All SQL of these lives here; the numbering logic itself is
// SequenceTracker's.
namespace Completeness {

// Audit entries.
inline constexpr int AuditGap = 740;
inline constexpr int AuditLateArrival = 741;
inline constexpr int AuditRestart = 742;
inline constexpr int AuditPatternSaved = 743;
inline constexpr int AuditImport = 744;

// How long the capture record is kept by default ([Storage] CapturedDays).
inline constexpr int DefaultCapturedDays = 62;

// The hash a line is known by in the capture record: of its text without
// the blanks and line breaks around it, so that a terminal log's CR LF and
// the live stream's LF meet.
qint64 lineHash(QByteArrayView line);

bool LoadPattern(Database& db, RecordSource source, RecordPatternSettings& settings, QString* error);
// Stores the settings with their audit entry, in one transaction. A new
// pattern or modulus starts the numbering afresh (what was missing under
// the old one no longer compares).
bool SavePattern(Database& db, const Clock& clock, RecordSource source, const RecordPatternSettings& settings,
                 QString* error);

// The warning a source's numbering gives: "3 record numbers missing from the
// PABX: 12, 13, 57"; empty when nothing is missing (or it is not numbered).
QString MissingWarning(Database& db, RecordSource source);

// Sums for the ledger since a day, added to totals: missing (now), and the
// lines each skip rule kept out. A database without these tables adds
// nothing.
bool ReadCompleteness(Database& db, const QDate& since, LedgerStore::Totals& totals, QString* error);

// Counts lines a skip rule kept out, in the caller's transaction.
bool AddSkippedWithin(QSqlDatabase h, const QDate& day, RecordSource source, const QString& rule, qint64 n,
                      QString* error);

// Times a line text was captured (all days kept) for the source.
bool CapturedCount(QSqlDatabase h, RecordSource source, qint64 hash, qint64& count, QString* error);

// Forgets the capture record of the days before keepFrom.
bool ExpireCaptured(Database& db, const QDate& keepFrom, qint64* removed, QString* error);

// Accounts for the lines a store writes, inside the transaction that writes
// them: each line goes into the capture record; a numbered line (live) is
// compared with its source's numbering, an imported one only closes a gap.
// The numbering state is read from the database at every batch, so a
// capture imported by another program is seen at once.
class LineAccounting {
public:
    struct Line {
        QByteArray text;
        QDateTime arrival;
        RecordSource source = RecordSource::Unknown;
    };
    // What a batch did, for after its commit.
    struct Outcome {
        // Audit entries (id, text) and log lines.
        QList<std::pair<int, QString>> audits;
        // Per live line with a stamp: its source and lag (arrival - stamp).
        QList<std::pair<RecordSource, qint64>> lags;
        bool gapsChanged = false;
    };

    // live: lines of a link (numbers compared in full, stamps judged);
    // otherwise lines of an imported capture (they only close gaps).
    bool accountWithin(QSqlDatabase h, const QList<Line>& lines, bool live, Outcome& outcome, QString* error);
    // After the batch was committed: the clocks are judged by its stamps.
    void committed(const Outcome& outcome);

    const ClockSkewWatch& skew(RecordSource source) const {
        return source == RecordSource::Device ? m_deviceSkew : m_pabxSkew;
    }

private:
    const RecordPattern& patternFor(const RecordPatternSettings& settings);

    QHash<QString, RecordPattern> m_patterns;
    ClockSkewWatch m_deviceSkew;
    ClockSkewWatch m_pabxSkew;
};

} // namespace Completeness

Q_DECLARE_METATYPE(Completeness::LineAccounting::Outcome)
