#pragma once

#include "core/logging.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <exception>

// Runs one event handler of form. Nothing it throws reaches the event loop:
// the error log gets it instead, under operation.
template <class Fn> void guarded(const QString& form, const char* operation, Fn&& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        ReportError(form, QString::fromLocal8Bit(e.what()), QString::fromLatin1(operation));
    } catch (...) {
        ReportError(form, QStringLiteral("unknown exception"), QString::fromLatin1(operation));
    }
}

// Sets up one of the schedule's timers: the name the logs show, its interval,
// repeating, stopped. Each timeout runs handler on obj through guarded(),
// under the timer's name.
template <class Obj>
void setupGuardedTimer(QTimer& timer, const char* name, int intervalMs, Obj* obj, void (Obj::*handler)()) {
    timer.setObjectName(QString::fromLatin1(name));
    timer.setInterval(intervalMs);
    timer.setSingleShot(false);
    QObject::connect(&timer, &QTimer::timeout, obj, [obj, handler, name]() {
        guarded(QStringLiteral("frmMain"), name, [&] { (obj->*handler)(); });
    });
}
