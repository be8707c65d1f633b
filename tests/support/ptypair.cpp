/*
 * Links two pseudo-terminals through socat, reachable as folder plus nameA and folder plus nameB,
 * so a test can act on one end of a serial line from the other; the destructor stops socat.
 */
#include "support/ptypair.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTest>

PtyPair::PtyPair(const QString& folder, const QString& nameA, const QString& nameB)
    : a(folder + nameA), b(folder + nameB) {}

PtyPair::~PtyPair() {
    if (socat.state() != QProcess::NotRunning) {
        socat.terminate();
        socat.waitForFinished(3000);
    }
}

bool PtyPair::start() {
    socat.start(QStringLiteral("socat"),
                {QStringLiteral("pty,raw,echo=0,link=") + a, QStringLiteral("pty,raw,echo=0,link=") + b});
    if (!socat.waitForStarted(5000))
        return false;
    QDeadlineTimer deadline(5000);
    // socat makes the links only after it has started, so start waits up to 5 s for both to exist.
    while (!(QFile::exists(a) && QFile::exists(b)) && !deadline.hasExpired())
        QTest::qWait(20);
    return QFile::exists(a) && QFile::exists(b);
}
