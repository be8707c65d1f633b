#pragma once

#include "app/collector.h"
#include "support/fakes.h"
#include "support/testenv.h"

#include <QTemporaryDir>

// A collector on a new folder of its own, with a fake clock, a recording
// status view and operator messages of type Messages; its database is made
// at once. Tests derive their fixture from it.
template <class Messages = RecordingMessages> struct CollectorFixture {
    CollectorFixture() : folder(TestEnv::folder(dir)), c(folder, clock, view, msgs) { c.openDatabase(); }

    QTemporaryDir dir;
    QString folder;
    FakeClock clock;
    RecordingStatusView view;
    Messages msgs;
    Collector c;
};
