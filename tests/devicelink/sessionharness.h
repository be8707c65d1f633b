#pragma once

// An ORVEL session with every output recorded: the tests of the machines and
// of the reply decoders drive it with bytes and ticks alone.

#include "core/statusview.h"
#include "devicelink/orvelsession.h"
#include "orveltestframes.h"
#include "support/fakes.h"

#include <QHash>
#include <QTest>
#include <utility>

// Cuts the bytes a session gave to send into frames.
inline QList<QByteArray> framesIn(QByteArray bytes) {
    QList<QByteArray> out = takeWholeFrames(bytes);
    if (!bytes.isEmpty())
        out << bytes; // anything that is not a whole frame shows up as itself
    return out;
}

// A session with every output recorded, and a port that takes whatever is
// due unless told the port is blocked.
struct Harness {
    FakeClock clock{QDateTime(QDate(2015, 12, 12), QTime(14, 3, 9))};
    OrvelSession s{clock};
    QByteArray sent;
    QList<QByteArray> records;
    QList<QByteArray> rawView;
    QList<bool> polls;
    QList<std::pair<int, QString>> panels;
    QHash<QString, QString> labels;
    QList<std::pair<int, QString>> audits;
    int silent = 0;
    int clearDropped = 0;
    bool storageAcceptsMore = true;
    bool fetching = true;
    bool portBlocked = false;

    Harness() {
        OrvelSession::Outputs out;
        out.record = [this](const QByteArray& line) { records << line; };
        out.rawViewLine = [this](const QByteArray& line) { rawView << line; };
        out.deviceSilent = [this] { ++silent; };
        out.switchPolls = [this](bool run) { polls << run; };
        out.clearBufferDropped = [this] { ++clearDropped; };
        out.panel = [this](int index, const QString& text) { panels.push_back({index, text}); };
        out.label = [this](const QString& name, const QString& text) { labels[name] = text; };
        out.audit = [this](int id, const QString& text) { audits.push_back({id, text}); };
        s.setOutputs(std::move(out));
    }

    void transmitTick() {
        if (s.transmitTick() && !portBlocked)
            sent += s.takeOutgoing(1 << 20);
    }
    void drain() { sent += s.takeOutgoing(1 << 20); }
    // What the link does after every read: the machines move on at once.
    void onward() {
        if (s.fetchOnward(storageAcceptsMore, fetching) && !portBlocked)
            sent += s.takeOutgoing(1 << 20);
    }
    void feed(const QByteArray& bytes) {
        QCOMPARE(s.feed(bytes), bytes.size());
        s.unpackTick();
    }
    // The last text shown on a panel ("" when none was).
    QString panel(int index) const {
        for (auto it = panels.crbegin(); it != panels.crend(); ++it)
            if (it->first == index)
                return it->second;
        return {};
    }
};
