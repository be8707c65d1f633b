#pragma once

#include "core/logging.h"

#include <QString>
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
