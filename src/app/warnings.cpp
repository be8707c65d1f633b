/*
 * Turns the [Warnings] limits of the ini file and a WarningFacts snapshot into raise and clear
 * events. fromIni reads the limits. Each tick asks condition() for every warning kind's present
 * text, where an empty text means the condition does not hold, and compares it with the per-kind
 * state in m_states. A change is reported only when a warning turns on or off, so a standing
 * warning is not raised again each round. standing lists what is on, resume restores a warning,
 * and adopt copies the states and quiet-watch times from another evaluator.
 */
#include "app/warnings.h"

#include "core/clock.h"

#include <QFile>
#include <QSettings>

namespace {
const QString kTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

// A value that is not a number keeps the default. A negative value becomes 0, and the conditions
// treat 0 as switched off: QuietSourceHours=-3 turns both quiet warnings off.
int nonNegative(const QSettings& ini, const char* key, int def) {
    bool ok = false;
    const int v = ini.value(QLatin1String(key), def).toInt(&ok);
    if (!ok)
        return def;
    return v < 0 ? 0 : v;
}
// A value of the ini file as written, quotes and all (QSettings would take
// the quotes of a command line out and join its words).
QString rawValue(const QString& iniFile, const QString& group, const QString& key) {
    // Group names match case-insensitively and the last matching key wins. An unreadable file
    // gives an empty value.
    QFile file(iniFile);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QString value;
    bool inGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('[')))
            inGroup = line.compare(QLatin1Char('[') + group + QLatin1Char(']'), Qt::CaseInsensitive) == 0;
        else if (const qsizetype eq = line.indexOf(QLatin1Char('='));
                 inGroup && eq > 0 && line.left(eq).trimmed() == key)
            value = line.mid(eq + 1).trimmed();
    }
    return value;
}
} // namespace

WarningThresholds WarningThresholds::fromIni(const QString& iniFile) {
    WarningThresholds t;
    QSettings ini(iniFile, QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("Warnings"));
    t.quietSourceHours = nonNegative(ini, "QuietSourceHours", t.quietSourceHours);
    t.uploadFailingMinutes = nonNegative(ini, "UploadFailingMinutes", t.uploadFailingMinutes);
    t.pendingAgeHours = nonNegative(ini, "PendingAgeHours", t.pendingAgeHours);
    t.bufferFullPercent = nonNegative(ini, "BufferFullPercent", t.bufferFullPercent);
    // nonNegative works in int, so the default is passed through int.
    t.minFreeDiskMB = nonNegative(ini, "MinFreeDiskMB", int(t.minFreeDiskMB));
    t.clockSkewMinutes = nonNegative(ini, "ClockSkewMinutes", t.clockSkewMinutes);
    // Command is read raw so that the quotes around words of a command line are kept as written.
    t.command = rawValue(iniFile, QStringLiteral("Warnings"), QStringLiteral("Command"));
    return t;
}

WarningEvaluator::WarningEvaluator(const Clock& clock, WarningThresholds thresholds)
    : m_clock(clock), m_thresholds(std::move(thresholds)) {}

// Values outside the listed kinds fall through the switch to "unknown".
QString WarningEvaluator::kindName(WarningKind kind) {
    switch (kind) {
    case WarningKind::DeviceQuiet:
        return QStringLiteral("device-quiet");
    case WarningKind::PabxQuiet:
        return QStringLiteral("pabx-quiet");
    case WarningKind::UploadsFailing:
        return QStringLiteral("uploads-failing");
    case WarningKind::BacklogOld:
        return QStringLiteral("backlog-old");
    case WarningKind::BufferNearlyFull:
        return QStringLiteral("buffer-full");
    case WarningKind::DiskLow:
        return QStringLiteral("disk-low");
    case WarningKind::DiskReserveInUse:
        return QStringLiteral("disk-reserve-in-use");
    case WarningKind::UploadsRefused:
        return QStringLiteral("uploads-refused");
    case WarningKind::PabxLoginFailed:
        return QStringLiteral("pabx-login-failed");
    case WarningKind::RejectedFolderFailing:
        return QStringLiteral("rejected-folder-failing");
    case WarningKind::PabxSequenceGap:
        return QStringLiteral("pabx-sequence-gap");
    case WarningKind::DeviceSequenceGap:
        return QStringLiteral("device-sequence-gap");
    case WarningKind::PabxClockSkew:
        return QStringLiteral("pabx-clock-skew");
    case WarningKind::DeviceClockSkew:
        return QStringLiteral("device-clock-skew");
    case WarningKind::ClientCertificateInvalid:
        return QStringLiteral("client-certificate-invalid");
    case WarningKind::NoSource:
        return QStringLiteral("no-source");
    case WarningKind::MailFailing:
        return QStringLiteral("alert-mail-failing");
    }
    return QStringLiteral("unknown");
}

// Adds an "s" for every count but 1: count(1, "hour") gives "1 hour" and count(3, "hour") gives "3
// hours".
QString WarningEvaluator::count(qint64 n, const char* unit) {
    return QStringLiteral("%1 %2%3").arg(n).arg(QLatin1String(unit)).arg(n == 1 ? "" : "s");
}

// The texts quote the thresholds as they stand when the warning clears.
QString WarningEvaluator::clearedText(WarningKind kind) const {
    switch (kind) {
    case WarningKind::DeviceQuiet:
        return QStringLiteral("Call records come from the buffer device again");
    case WarningKind::PabxQuiet:
        return QStringLiteral("Call records come from the PABX link again");
    case WarningKind::UploadsFailing:
        return QStringLiteral("Uploads to the platform work again");
    case WarningKind::BacklogOld:
        return QStringLiteral("No call record waiting for upload is older than %1 any more")
            .arg(count(m_thresholds.pendingAgeHours, "hour"));
    case WarningKind::BufferNearlyFull:
        return QStringLiteral("The buffer device is no more than %1% full again")
            .arg(m_thresholds.bufferFullPercent);
    case WarningKind::DiskLow:
        return QStringLiteral("Free disk space in the application folder is above %1 MB again")
            .arg(m_thresholds.minFreeDiskMB);
    case WarningKind::DiskReserveInUse:
        return QStringLiteral(
            "The disk of the application folder has room again: new call records are taken");
    case WarningKind::UploadsRefused:
        return QStringLiteral("The platform accepts the uploads again");
    case WarningKind::PabxLoginFailed:
        return QStringLiteral("The login to the PABX succeeds again");
    case WarningKind::NoSource:
        return QStringLiteral("A call-record source is in use again");
    case WarningKind::MailFailing:
        return QStringLiteral("Alert mails are delivered again");
    case WarningKind::RejectedFolderFailing:
        return QStringLiteral("Refused batches are set aside in TevrinParse/Rejected again");
    case WarningKind::PabxSequenceGap:
        return QStringLiteral("No record number of the PABX is missing any more");
    case WarningKind::DeviceSequenceGap:
        return QStringLiteral("No record number of the buffer device is missing any more");
    case WarningKind::PabxClockSkew:
        return QStringLiteral("The PABX's clock agrees with this PC again");
    case WarningKind::DeviceClockSkew:
        return QStringLiteral("The clock in the buffer device's records agrees with this PC again");
    case WarningKind::ClientCertificateInvalid:
        return QStringLiteral("The client certificate can be presented to the platform again");
    }
    return {};
}

// watchedSince marks when the source was first seen enabled. It is reset when the source is
// disabled, so enabling it again starts a fresh quiet period instead of raising at once.
QString WarningEvaluator::quietText(const char* source, bool enabled, const QDateTime& lastRecord,
                                    QDateTime& watchedSince, const QDateTime& now) const {
    if (!enabled) {
        watchedSince = QDateTime();
        return {};
    }
    // The watch start is kept even while the limit is 0, so a later nonzero limit counts from when
    // the source was first seen.
    if (!watchedSince.isValid())
        watchedSince = now;
    if (m_thresholds.quietSourceHours <= 0)
        return {};
    // The quiet period counts from the later of the last record and the watch start. For example,
    // with a 2-hour limit, watching since 08:00 and a last record at 07:00, the warning is raised
    // at 10:00.
    const QDateTime from = lastRecord.isValid() && lastRecord > watchedSince ? lastRecord : watchedSince;
    if (from.secsTo(now) < qint64(m_thresholds.quietSourceHours) * 3600)
        return {};
    return QStringLiteral("No call record from the %1 for %2 (last record: %3)")
        .arg(QLatin1String(source))
        .arg(count(m_thresholds.quietSourceHours, "hour"))
        .arg(lastRecord.isValid() ? lastRecord.toString(kTimeFormat) : QStringLiteral("none"));
}

// Not const: the quiet kinds move their watch start as a side effect.
QString WarningEvaluator::condition(WarningKind kind, const WarningFacts& f, const QDateTime& now) {
    switch (kind) {
    case WarningKind::DeviceQuiet:
        return quietText("buffer device", f.deviceEnabled, f.deviceLastRecord, m_deviceWatchedSince, now);
    case WarningKind::PabxQuiet:
        return quietText("PABX link", f.pabxEnabled, f.pabxLastRecord, m_pabxWatchedSince, now);
    case WarningKind::UploadsFailing:
        // No failure start, or a limit of 0, means no warning. For example, failing since 10:00
        // with a 15-minute limit raises the warning at 10:15.
        if (m_thresholds.uploadFailingMinutes <= 0 || !f.uploadsFailingSince.isValid() ||
            f.uploadsFailingSince.secsTo(now) < qint64(m_thresholds.uploadFailingMinutes) * 60)
            return {};
        return QStringLiteral("Uploads to the platform have been failing for %1 (since %2)")
            .arg(count(m_thresholds.uploadFailingMinutes, "minute"))
            .arg(f.uploadsFailingSince.toString(kTimeFormat));
    case WarningKind::BacklogOld:
        if (m_thresholds.pendingAgeHours <= 0 || !f.oldestPending.isValid() ||
            f.oldestPending.secsTo(now) < qint64(m_thresholds.pendingAgeHours) * 3600)
            return {};
        return QStringLiteral("The oldest call record waiting for upload is over %1 old (captured %2)")
            .arg(count(m_thresholds.pendingAgeHours, "hour"))
            .arg(f.oldestPending.toString(kTimeFormat));
    case WarningKind::BufferNearlyFull:
        // A negative percentage counts as unknown. The level must exceed the limit strictly: with
        // a limit of 80, 80.0 is not raised but 80.5 is, shown with one decimal.
        if (m_thresholds.bufferFullPercent <= 0 || !f.deviceEnabled || f.bufferPercentFull < 0 ||
            f.bufferPercentFull <= m_thresholds.bufferFullPercent)
            return {};
        return QStringLiteral("The buffer device is %1% full (limit %2%)")
            .arg(f.bufferPercentFull, 0, 'f', 1)
            .arg(m_thresholds.bufferFullPercent);
    case WarningKind::UploadsRefused:
        if (f.uploadsRefused.isEmpty())
            return {};
        return QStringLiteral("The platform refuses the uploads: %1 (the batches are set aside in "
                              "TevrinParse/Rejected; \"resend\" puts them back once the cause is fixed)")
            .arg(f.uploadsRefused);
    case WarningKind::DiskLow: {
        // A negative free size counts as unknown. The shown megabytes are truncated: 499.9 MB free
        // against a 500 MB limit reads "499 MB (limit 500 MB)".
        const qint64 limit = m_thresholds.minFreeDiskMB * 1024 * 1024;
        if (limit <= 0 || f.freeDiskBytes < 0 || f.freeDiskBytes >= limit)
            return {};
        return QStringLiteral("Free disk space in the application folder is %1 MB (limit %2 MB)")
            .arg(f.freeDiskBytes / (1024 * 1024))
            .arg(m_thresholds.minFreeDiskMB);
    }
    case WarningKind::DiskReserveInUse:
        if (!f.diskReserveInUse)
            return {};
        return QStringLiteral(
            "The disk of the application folder is full: its reserve keeps the call records "
            "already received, and no new one is taken until the disk has room");
    case WarningKind::PabxLoginFailed:
        if (f.pabxLoginFailure.isEmpty())
            return {};
        return QStringLiteral("The login to the PABX failed: %1").arg(f.pabxLoginFailure);
    case WarningKind::RejectedFolderFailing:
        if (f.rejectedFolderProblem.isEmpty())
            return {};
        return QStringLiteral("A batch the platform refused cannot be set aside (%1): its rows stay queued "
                              "and uploads wait until TevrinParse/Rejected can be written")
            .arg(f.rejectedFolderProblem);
    // The texts of these four kinds come ready-made in the facts, and an empty one means the
    // warning is not standing.
    case WarningKind::PabxSequenceGap:
        return f.pabxMissing;
    case WarningKind::DeviceSequenceGap:
        return f.deviceMissing;
    case WarningKind::PabxClockSkew:
        return f.pabxClockSkew;
    case WarningKind::DeviceClockSkew:
        return f.deviceClockSkew;
    case WarningKind::ClientCertificateInvalid:
        if (f.clientCertificateProblem.isEmpty())
            return {};
        return QStringLiteral("The client certificate cannot be presented to the platform: %1 (posts go "
                              "without it)")
            .arg(f.clientCertificateProblem);
    case WarningKind::NoSource:
        if (f.deviceEnabled || f.pabxEnabled)
            return {};
        return QStringLiteral("No call-record source is in use: neither the buffer device nor the PABX link "
                              "is set up, so no call record is collected");
    case WarningKind::MailFailing:
        if (f.mailFailure.isEmpty())
            return {};
        return QStringLiteral("Alert mails cannot be delivered: %1").arg(f.mailFailure);
    }
    return {};
}

namespace {
// Warnings whose text follows what they count while they stand.
bool followsItsCondition(WarningKind kind) {
    // Only these kinds update the text of a standing warning in place; the others keep the text
    // they were raised with.
    return kind == WarningKind::PabxSequenceGap || kind == WarningKind::DeviceSequenceGap ||
           kind == WarningKind::PabxClockSkew || kind == WarningKind::DeviceClockSkew;
}
} // namespace

// A raise carries the present time. A clear carries the time the warning was raised, so a listener
// can tell how long it stood. A kind whose text is unchanged, or that stays off, adds nothing.
QList<WarningChange> WarningEvaluator::tick(const WarningFacts& facts) {
    const QDateTime now = m_clock.now();
    QList<WarningChange> changes;
    for (int i = 0; i < WarningKindCount; ++i) {
        const auto kind = static_cast<WarningKind>(i);
        const QString text = condition(kind, facts, now);
        State& s = m_states[size_t(i)];
        if (!text.isEmpty() && !s.on) {
            s = {true, now, text};
            changes.append({kind, true, text, now});
        } else if (text.isEmpty() && s.on) {
            changes.append({kind, false,
                            QStringLiteral("Cleared: %1. The warning was: %2").arg(clearedText(kind), s.text),
                            s.since});
            s = {};
        } else if (s.on && text != s.text && followsItsCondition(kind)) {
            // Still standing: it says what is missing now, without a new
            // raise.
            s.text = text;
        }
    }
    return changes;
}

// Returned in the order of the kinds, with the time each warning was raised.
QList<StandingWarning> WarningEvaluator::standing() const {
    QList<StandingWarning> out;
    for (int i = 0; i < WarningKindCount; ++i)
        if (m_states[size_t(i)].on)
            out.append({static_cast<WarningKind>(i), m_states[size_t(i)].since, m_states[size_t(i)].text});
    return out;
}

// Marks a warning as standing without reporting a change. If the next tick finds the same
// condition, nothing is raised; if the condition is gone, the warning is cleared with this since.
// An empty text is ignored.
void WarningEvaluator::resume(WarningKind kind, const QString& text, const QDateTime& since) {
    if (text.isEmpty())
        return;
    m_states[size_t(kind)] = {true, since, text};
}

// Copies the standing states and watch starts but keeps this evaluator's own clock and thresholds.
// An evaluator built with new limits therefore continues the warnings without raising them again.
void WarningEvaluator::adopt(const WarningEvaluator& other) {
    m_states = other.m_states;
    m_deviceWatchedSince = other.m_deviceWatchedSince;
    m_pabxWatchedSince = other.m_pabxWatchedSince;
}
