#pragma once

#include <QProcess>
#include <QString>

// Two pseudo-terminals joined by socat, as links at folder + nameA (a) and
// folder + nameB (b). What is written to one end is read at the other.
class PtyPair {
public:
    explicit PtyPair(const QString& folder, const QString& nameA = QStringLiteral("pty-a"),
                     const QString& nameB = QStringLiteral("pty-b"));
    ~PtyPair();
    // Starts socat and waits (up to five seconds) for both links.
    bool start();

    QProcess socat;
    QString a;
    QString b;
};
