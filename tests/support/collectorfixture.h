#pragma once

#include "app/collector.h"
#include "support/fakes.h"
#include "support/testenv.h"

#include <QTemporaryDir>
#include <functional>

// A collector on a new folder of its own, with a fake clock, a recording
// status view and operator messages of type Messages; its database is made
// at once. Tests derive their fixture from it.
template <class Messages = RecordingMessages> struct CollectorFixture {
    CollectorFixture() : folder(TestEnv::folder(dir)), c(folder, clock, view, msgs) { c.openDatabase(); }

    // Host settings saved and put to work as the setup dialog does.
    void save(const std::function<void(PCHostRecord&)>& edit) {
        PCHostRecord h = c.hostSettings();
        edit(h);
        c.applyHostSettings(h);
    }

    QTemporaryDir dir;
    QString folder;
    FakeClock clock;
    RecordingStatusView view;
    Messages msgs;
    Collector c;
};
