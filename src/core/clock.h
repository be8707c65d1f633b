#pragma once

#include "core/localzone.h"

#include <QDateTime>

// The one source of "now" for the whole collector, so that day changes, clock
// synchronisation and date ranges can be tested without waiting.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
    QDate today() const { return now().date(); }
};

// The computer's clock in the machine's zone, kept rather than looked up for
// every reading (see LocalZone).
class SystemClock final : public Clock {
public:
    QDateTime now() const override { return m_zone.now(); }

private:
    mutable LocalZone m_zone;
};
