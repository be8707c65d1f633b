#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <array>
#include <chrono>

class Clock;

// The conditions that warn a person that the collector needs attention.
enum class WarningKind {
    DeviceQuiet,
    PabxQuiet,
    UploadsFailing,
    BacklogOld,
    BufferNearlyFull,
    DiskLow,
    DiskReserveInUse,
    UploadsRefused,
    PabxLoginFailed,
    RejectedFolderFailing,
    // Completeness against the exchange's numbering and clock.
    PabxSequenceGap,
    DeviceSequenceGap,
    PabxClockSkew,
    DeviceClockSkew,
    ClientCertificateInvalid,
    // Neither the buffer device nor the PABX link is in use: nothing is collected.
    NoSource,
    // Alert mails cannot be delivered.
    MailFailing,
};
inline constexpr int WarningKindCount = 17;

// Thresholds from the [Warnings] group of tevrin.ini. A value of 0 switches
// its warning off.
struct WarningThresholds {
    static constexpr int DefaultQuietSourceHours = 4;
    static constexpr int DefaultUploadFailingMinutes = 30;
    static constexpr int DefaultPendingAgeHours = 6;
    static constexpr int DefaultBufferFullPercent = 80;
    static constexpr int DefaultMinFreeDiskMB = 200;
    static constexpr int DefaultClockSkewMinutes = 10;

    int quietSourceHours = DefaultQuietSourceHours;
    int uploadFailingMinutes = DefaultUploadFailingMinutes;
    int pendingAgeHours = DefaultPendingAgeHours;
    int bufferFullPercent = DefaultBufferFullPercent;
    qint64 minFreeDiskMB = DefaultMinFreeDiskMB;
    // How far an exchange's clock may be off before pabx-clock-skew.
    int clockSkewMinutes = DefaultClockSkewMinutes;
    // Run with the warning or notice text as its arguments; empty: none.
    QString command;

    // Reads [Warnings] of the ini file; a missing or unreadable value keeps
    // its default, a negative one counts as 0 (off).
    static WarningThresholds fromIni(const QString& iniFile);
};

// What the collector knows at one moment. An invalid time means "never" or
// "not so"; a negative number means "not known".
struct WarningFacts {
    bool deviceEnabled = false;
    QDateTime deviceLastRecord;
    bool pabxEnabled = false;
    QDateTime pabxLastRecord;
    // Uploads have failed without a success since this time.
    QDateTime uploadsFailingSince;
    // The platform refused the last batch posted, with this message; empty
    // once a batch is accepted. Raised at once, whatever the thresholds.
    QString uploadsRefused;
    QDateTime oldestPending;
    double bufferPercentFull = -1;
    qint64 freeDiskBytes = -1;
    // The disk was found full: its reserve holds the rows already received
    // and no new call record is taken.
    bool diskReserveInUse = false;
    // Why the last PABX login failed; empty once a login succeeded.
    QString pabxLoginFailure;
    // Why a batch the platform refused cannot be set aside (its rows stay
    // queued); empty when nothing waits for that.
    QString rejectedFolderProblem;
    // The numbers missing from a source's numbering, for a person ("3 record
    // numbers missing ...: 12, 13, 57"); empty when none is missing.
    QString pabxMissing;
    QString deviceMissing;
    // What the stamps say of a source's clock when it is off (beyond the
    // limit, or ahead); empty when it is not.
    QString pabxClockSkew;
    QString deviceClockSkew;
    // Why the client certificate of [Cloud] cannot be presented; empty when
    // none is set or it can.
    QString clientCertificateProblem;
    // Why alert mails cannot be sent; empty while they can (or none is due).
    QString mailFailure;
};

struct StandingWarning {
    WarningKind kind;
    QDateTime since;
    QString text;
};

// A warning that started or ended at this tick.
struct WarningChange {
    WarningKind kind;
    bool raised; // false: cleared
    QString text;
    // When the warning began.
    QDateTime since;
};

// Evaluates the warnings tick by tick. A warning is raised once when its
// condition starts and cleared once when it ends, never repeated while it
// stands. Time comes from the clock; a source counts as quiet from the time
// it was first seen enabled when it has never sent a record.
class WarningEvaluator {
public:
    WarningEvaluator(const Clock& clock, WarningThresholds thresholds);

    QList<WarningChange> tick(const WarningFacts& facts);
    QList<StandingWarning> standing() const;
    // A warning that already stood when the collector stopped (its raise
    // was announced then): it stands again without a new announcement.
    void resume(WarningKind kind, const QString& text, const QDateTime& since);
    // Takes over what another evaluator holds (standing warnings and how long
    // the sources have been watched), as after new thresholds were read.
    void adopt(const WarningEvaluator& other);
    const WarningThresholds& thresholds() const { return m_thresholds; }

    static QString kindName(WarningKind kind);
    // The sentence that says what is fine again when the warning ends.
    QString clearedText(WarningKind kind) const;
    // "1 minute", "30 minutes".
    static QString count(qint64 n, const char* unit);

private:
    struct State {
        bool on = false;
        QDateTime since;
        QString text;
    };
    // Text of the condition when it holds now, empty otherwise.
    QString condition(WarningKind kind, const WarningFacts& facts, const QDateTime& now);
    QString quietText(const char* source, bool enabled, const QDateTime& lastRecord, QDateTime& watchedSince,
                      const QDateTime& now) const;

    const Clock& m_clock;
    WarningThresholds m_thresholds;
    std::array<State, WarningKindCount> m_states{};
    QDateTime m_deviceWatchedSince;
    QDateTime m_pabxWatchedSince;
};
