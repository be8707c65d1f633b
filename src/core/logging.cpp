#include "core/logging.h"
#include "core/localzone.h"

#include <QRegularExpression>
#include <cstdio>
#include <cstdlib>

// Debug lines (panel and label updates, replies, polls) are off unless
// QT_LOGGING_RULES asks for them, e.g. "tevrin.status.debug=true".
Q_LOGGING_CATEGORY(lcApp, "tevrin.app", QtInfoMsg)
Q_LOGGING_CATEGORY(lcStorage, "tevrin.storage", QtInfoMsg)
Q_LOGGING_CATEGORY(lcDeviceLink, "tevrin.devicelink", QtInfoMsg)
Q_LOGGING_CATEGORY(lcDeviceLinkFrames, "tevrin.devicelink.frames", QtWarningMsg)
Q_LOGGING_CATEGORY(lcTransport, "tevrin.transport", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPbx, "tevrin.pbx", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCloud, "tevrin.cloud", QtInfoMsg)
Q_LOGGING_CATEGORY(lcUi, "tevrin.ui", QtInfoMsg)
Q_LOGGING_CATEGORY(lcErrorLog, "tevrin.errorlog", QtInfoMsg)
Q_LOGGING_CATEGORY(lcStatus, "tevrin.status", QtInfoMsg)
Q_LOGGING_CATEGORY(lcOperator, "tevrin.operator", QtInfoMsg)

QString oneLogLine(const QString& message) {
    static const QRegularExpression breaks(QStringLiteral("[\\r\\n]+"));
    QString s = message;
    // A break at either end carries nothing; one inside the text becomes a
    // visible separator.
    while (s.endsWith(QLatin1Char('\n')) || s.endsWith(QLatin1Char('\r')))
        s.chop(1);
    return s.replace(breaks, QStringLiteral(" | "));
}

namespace {
// The time stamp of each line, in the machine's zone without a look at the
// zone file for every line.
LocalZone& logZone() {
    static LocalZone zone;
    return zone;
}

void writeOneLine(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const QString line = qFormatLogMessage(type, context, oneLogLine(message));
    if (line.isEmpty())
        return;
    const QByteArray bytes =
        logZone().now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz ")).toLocal8Bit() +
        line.toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
    if (type == QtFatalMsg)
        std::abort();
}
} // namespace

void installLogFormat() {
    qSetMessagePattern(QStringLiteral("%{type} %{category}: %{message}"));
    qInstallMessageHandler(writeOneLine);
}

void ReportError(const QString& formName, const QString& message, const QString& operation) {
    // Never a dialog, never a failure; the texts name the form and the
    // operation, and a caught message never carries a secret of ours.
    qCWarning(lcErrorLog).noquote() << formName << "|" << message << "|" << operation;
}
