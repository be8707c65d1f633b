/*
 * Test doubles for the clock, status view and operator messages the collector is built with; each
 * keeps what it receives in public members that tests read and set directly, and the clock moves
 * only when a test sets or advances it.
 */
#pragma once

#include "core/clock.h"
#include "core/operatormessages.h"
#include "core/statusview.h"

#include <QHash>
#include <QStringList>
#include <utility>
#include <vector>

// A clock the test sets by hand.
class FakeClock final : public Clock {
public:
    // Starts at 13 December 2026, 10:00 local time, unless given another start, so times derived
    // from it are the same in every run.
    explicit FakeClock(QDateTime start = QDateTime(QDate(2026, 12, 13), QTime(10, 0, 0)))
        : m_now(std::move(start)) {}
    QDateTime now() const override { return m_now; }
    void set(const QDateTime& dt) { m_now = dt; }
    void advanceMs(qint64 ms) { m_now = m_now.addMSecs(ms); }

private:
    QDateTime m_now;
};

// Records everything the collector shows.
class RecordingStatusView final : public StatusView {
public:
    // panels keeps only the latest text for each index, while panelHistory keeps every call in
    // order, so a test can check both the end state and the sequence.
    void setPanel(int index, const QString& text) override {
        panels[index] = text;
        panelHistory.emplace_back(index, text);
    }
    void setLabel(const QString& name, const QString& text) override {
        labels[name] = text;
        labelHistory.emplace_back(name, text);
    }
    void setCaption(const QString& text) override { caption = text; }
    void appendPostInfo(const QString& text) override { postInfo << text; }
    void showRestructureBusy(bool on) override { busyEvents << on; }

    QHash<int, QString> panels;
    QHash<QString, QString> labels;
    std::vector<std::pair<int, QString>> panelHistory;
    std::vector<std::pair<QString, QString>> labelHistory;
    QString caption;
    QStringList postInfo;
    QList<bool> busyEvents;
};

// Records every operator message; questions get a set answer.
class RecordingMessages final : public OperatorMessages {
public:
    struct Message {
        Kind kind;
        QString text;
    };
    void show(Kind kind, const QString& text) override { shown.push_back({kind, text}); }
    // Every question is recorded as a Confirmation and answered with answerYes, whatever default
    // the caller passes.
    bool confirm(const QString& text, bool) override {
        shown.push_back({Kind::Confirmation, text});
        return answerYes;
    }
    QStringList texts() const {
        QStringList out;
        for (const auto& m : shown)
            out << m.text;
        return out;
    }

    std::vector<Message> shown;
    // Confirmations are accepted unless a test sets this to false.
    bool answerYes = true;
};
