#pragma once

#include "core/operatormessages.h"
#include "core/statusview.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QTimer>

// Status for a collector that nobody watches. Panels, labels and the post
// info lines are the window's: with the debug level of tevrin.status asked
// for (QT_LOGGING_RULES="tevrin.status.debug=true") each change becomes a
// log line, at most one per second per panel or label, the latest value
// winning; otherwise they cost nothing. The caption is logged once.
class LogStatusView final : public QObject, public StatusView {
    Q_OBJECT
public:
    explicit LogStatusView(QObject* parent = nullptr);

    void setPanel(int index, const QString& text) override;
    void setLabel(const QString& name, const QString& text) override;
    void setCaption(const QString& text) override;
    void appendPostInfo(const QString& text) override;
    void showRestructureBusy(bool on) override;

    // Writes every held-back value now.
    void flush();

private:
    struct Slot {
        QString shown;   // last value written to the log
        QString pending; // latest value, not yet written
        bool hasPending = false;
        QElapsedTimer lastWrite;
        QTimer* timer = nullptr;
    };
    void update(const QString& key, const QString& text);
    void write(const QString& key, Slot& slot);

    QHash<QString, Slot> m_slots;
};

// Operator messages when nobody can answer: one log line each with the kind
// and the exact text; a question gets its default answer at once.
class LogOperatorMessages final : public OperatorMessages {
public:
    void show(Kind kind, const QString& text) override;
    bool confirm(const QString& text, bool defaultYes) override;
};
