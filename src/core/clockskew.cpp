/*
 * Estimates an exchange's clock offset from the lags of its latest records and turns the estimate
 * into a verdict and a sentence. add keeps the window, judge applies the limit, and text and span
 * word the result.
 */
#include "core/clockskew.h"

#include <algorithm>

void ClockSkewWatch::add(qint64 lagSeconds) {
    m_lags << lagSeconds;
    // Keeps only the latest 20 lags; the oldest are dropped first.
    while (m_lags.size() > Window)
        m_lags.removeFirst();
}

std::optional<qint64> ClockSkewWatch::smallestLag() const {
    if (m_lags.isEmpty())
        return std::nullopt;
    return *std::min_element(m_lags.begin(), m_lags.end());
}

ClockSkewWatch::Verdict ClockSkewWatch::judge(int limitMinutes) const {
    const std::optional<qint64> lag = smallestLag();
    if (limitMinutes <= 0 || !lag)
        return Verdict::Unknown;
    // Ahead is tested before Behind. A lag of -61 seconds is ahead, while -60 is still fine.
    if (*lag < -FutureGraceSeconds)
        return Verdict::Ahead;
    // With a limit of 30 minutes, a smallest lag of 2000 seconds exceeds 1800 and is Behind.
    if (*lag > qint64(limitMinutes) * 60)
        return Verdict::Behind;
    return Verdict::Fine;
}

QString ClockSkewWatch::span(qint64 seconds) {
    // Rounds to the nearest minute and treats negative values as 0: 89 seconds is 1 min, and 7200
    // seconds is 2 h 0 min.
    const qint64 minutes = (std::max<qint64>(0, seconds) + 30) / 60;
    if (minutes < 60)
        return QStringLiteral("%1 min").arg(minutes);
    return QStringLiteral("%1 h %2 min").arg(minutes / 60).arg(minutes % 60);
}

QString ClockSkewWatch::text(int limitMinutes) const {
    switch (judge(limitMinutes)) {
    case Verdict::Behind:
        // Behind and Ahead are only returned when a lag exists, so smallestLag holds a value here.
        return QStringLiteral("the exchange's clock is %1 behind this PC").arg(span(*smallestLag()));
    case Verdict::Ahead:
        return QStringLiteral("the exchange's clock is %1 ahead of this PC").arg(span(-*smallestLag()));
    case Verdict::Unknown:
    case Verdict::Fine:
        break;
    }
    return {};
}
