/*
 * Keeps the system time zone behind a mutex. Every now(), toLocal() and zone() call first runs
 * refreshIfDue(). At most once per RecheckMs, that compares a fingerprint of the zone file and TZ
 * with the last one and reads the zone only when it differs.
 */
#include "core/localzone.h"

#include <QFileInfo>

LocalZone::LocalZone(QString zoneFile) : m_zoneFile(std::move(zoneFile)) {}

QString LocalZone::fingerprint() const {
    // The link's target (a zone chosen by linking /etc/localtime) and the
    // size and time of change of the file it leads to (a zone copied in).
    const QFileInfo link(m_zoneFile);
    const QFileInfo file(link.canonicalFilePath());
    return link.symLinkTarget() + QLatin1Char('|') + QString::number(file.size()) + QLatin1Char('|') +
           QString::number(file.lastModified().toMSecsSinceEpoch()) + QLatin1Char('|') +
           QString::number(link.lastModified().toMSecsSinceEpoch()) + QLatin1Char('|') +
           QString::fromLocal8Bit(qgetenv("TZ"));
}

void LocalZone::refreshIfDue() {
    // A timer that was never started is invalid, so the first call always checks.
    if (m_lastCheck.isValid() && m_lastCheck.elapsed() < RecheckMs)
        return;
    m_lastCheck.start();
    const QString now = fingerprint();
    // m_reads makes the first check read the zone whatever the fingerprint.
    if (m_reads > 0 && now == m_fingerprint)
        return;
    m_fingerprint = now;
    m_zone = QTimeZone::systemTimeZone();
    // An unusable system zone falls back to UTC, so toLocal() always has a valid zone.
    if (!m_zone.isValid())
        m_zone = QTimeZone::utc();
    ++m_reads;
}

QDateTime LocalZone::now() {
    return toLocal(QDateTime::currentDateTimeUtc());
}

QDateTime LocalZone::toLocal(const QDateTime& instant) {
    QMutexLocker lock(&m_mutex);
    refreshIfDue();
    return instant.toTimeZone(m_zone);
}

QTimeZone LocalZone::zone() {
    QMutexLocker lock(&m_mutex);
    refreshIfDue();
    return m_zone;
}

int LocalZone::reads() const {
    QMutexLocker lock(&m_mutex);
    return m_reads;
}
