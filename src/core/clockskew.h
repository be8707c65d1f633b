#pragma once

#include <QList>
#include <QString>
#include <optional>

// Judges an exchange's clock by the stamps it prints. A record is printed
// when its call ends and its stamp is usually the call's start, so the lag
// of one record (arrival minus stamp) is its call's length plus the clocks'
// difference: the smallest lag of the last Window records is the best guess
// of the difference. Beyond the limit the exchange's clock is behind; a
// stamp clearly in the future means it is ahead.
class ClockSkewWatch {
public:
    static constexpr int Window = 20;
    // A stamp up to this far in the future is the stamps' own coarseness
    // (minutes only) or a few seconds of difference, not a wrong clock.
    static constexpr qint64 FutureGraceSeconds = 60;

    enum class Verdict { Unknown, Fine, Behind, Ahead };

    void add(qint64 lagSeconds);
    void clear() { m_lags.clear(); }
    std::optional<qint64> smallestLag() const;
    // limitMinutes 0: the check is off (Unknown).
    Verdict judge(int limitMinutes) const;
    // "the exchange's clock is 2 h 0 min behind this PC"; empty unless the
    // verdict is Behind or Ahead.
    QString text(int limitMinutes) const;

    static QString span(qint64 seconds);

private:
    QList<qint64> m_lags;
};
