#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QMutex>
#include <QString>
#include <QTimeZone>

// The machine's time zone, read once and kept. Turning an instant into local
// time through the C library looks at /etc/localtime on every call when TZ is
// not set; this keeps the zone and looks again at most once a second (the
// file's target, size and time of change), reading the zone anew only when
// the file has changed. Safe to use from any thread.
class LocalZone {
public:
    // Where the zone comes from when TZ is not set; tests name their own file.
    explicit LocalZone(QString zoneFile = QStringLiteral("/etc/localtime"));

    // Now, in the machine's zone.
    QDateTime now();
    // The same instant in the machine's zone.
    QDateTime toLocal(const QDateTime& instant);
    // The zone in use (checked for a change first).
    QTimeZone zone();
    // How often the zone was read (the first read counts).
    int reads() const;

    // Longest time between two looks at the zone file.
    static constexpr qint64 RecheckMs = 1000;

private:
    QString fingerprint() const;
    void refreshIfDue();

    const QString m_zoneFile;
    mutable QMutex m_mutex;
    QTimeZone m_zone;
    QString m_fingerprint;
    QElapsedTimer m_lastCheck;
    int m_reads = 0;
};
