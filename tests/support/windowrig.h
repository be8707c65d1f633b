#pragma once

#include "app/collector.h"
#include "support/fakes.h"
#include "ui/mainwindow.h"

#include <QTemporaryDir>
#include <memory>

// A main window with its collector on dir, built as the program builds them;
// startDatabase false leaves openDatabase to the test. As in the program,
// the collector goes first, then the window.
struct WindowRig {
    explicit WindowRig(QTemporaryDir& d, bool startDatabase = true) : dir(d) {
        window = std::make_unique<MainWindow>();
        collector = std::make_unique<Collector>(d.path(), clock, *window, messages);
        window->setApi(&collector->api());
        if (startDatabase)
            collector->openDatabase();
    }
    ~WindowRig() {
        collector.reset();
        window.reset();
    }
    WindowRig(const WindowRig&) = delete;
    WindowRig& operator=(const WindowRig&) = delete;

    QTemporaryDir& dir;
    FakeClock clock;
    RecordingMessages messages;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<Collector> collector;
};
