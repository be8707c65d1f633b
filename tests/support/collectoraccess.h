#pragma once

#include "app/collector.h"

// The host port tests set line settings on the collector's host record and
// then drive the host port by hand, a step at a time, where a user would save
// them in the setup dialog and have them applied at once.
struct CollectorTestAccess {
    static PCHostRecord& hostRecord(Collector& c) { return c.PCHost_Record; }
};
