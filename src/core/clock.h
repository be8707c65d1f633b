#pragma once

#include <QDateTime>

// The one source of "now" for the whole collector, so that day changes, clock
// synchronisation and date ranges can be tested without waiting.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
    QDate today() const { return now().date(); }
};

class SystemClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
};
