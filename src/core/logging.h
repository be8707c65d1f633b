#pragma once

#include <QLoggingCategory>
#include <QString>

// One category per subsystem; frame hex dumps go to the low-level child.
Q_DECLARE_LOGGING_CATEGORY(lcApp)
Q_DECLARE_LOGGING_CATEGORY(lcStorage)
Q_DECLARE_LOGGING_CATEGORY(lcDeviceLink)
Q_DECLARE_LOGGING_CATEGORY(lcDeviceLinkFrames)
Q_DECLARE_LOGGING_CATEGORY(lcTransport)
Q_DECLARE_LOGGING_CATEGORY(lcPbx)
Q_DECLARE_LOGGING_CATEGORY(lcCloud)
Q_DECLARE_LOGGING_CATEGORY(lcUi)
Q_DECLARE_LOGGING_CATEGORY(lcErrorLog)
Q_DECLARE_LOGGING_CATEGORY(lcStatus)
Q_DECLARE_LOGGING_CATEGORY(lcOperator)

// The error log: the one place every guarded handler reports what it caught.
// One line to the "tevrin.errorlog" category; never a dialog, never a failure.
void ReportError(const QString& formName, const QString& message, const QString& operation);

// The message with each run of line breaks (CR, LF or both) replaced by " | ",
// so that one log entry is one line on a terminal and in a journal.
QString oneLogLine(const QString& message);
// Formats every log entry as "time level category: message" on one line of
// standard error.
void installLogFormat();
