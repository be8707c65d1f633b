/*
 * Stands in, through the log, for the main window's status view and message boxes. LogStatusView
 * writes panel and label texts as tevrin.status debug entries, one slot per key. Each key is
 * written at most once a second and only when its text changed; updates that come sooner wait for
 * a single-shot timer per key, which writes the latest one. flush writes whatever is still
 * pending. Captions, post info and restructure notices go straight to the log. LogOperatorMessages
 * logs each message as a warning and answers each confirmation with its default.
 */
#include "app/headless.h"

#include "core/logging.h"

#include <QHash>

namespace {
// The least time between two log entries of the same key.
constexpr int kMinIntervalMs = 1000;

// Panels are keyed by index: panel 2 logs as "panel 2".
QString panelKey(int index) {
    return QStringLiteral("panel %1").arg(index);
}

// What a label of the main window shows, as the log names it (the window's
// own name for it when it is not one of these).
QString labelKey(const QString& name) {
    static const QHash<QString, QString> meanings{
        {QStringLiteral("lblLabel_CloudUp"), QStringLiteral("records to upload")},
        {QStringLiteral("lblLabel_Interval"), QStringLiteral("records per upload")},
        {QStringLiteral("lblLabel_LastUpload"), QStringLiteral("last upload")},
        {QStringLiteral("lblLabel_CloudStage"), QStringLiteral("upload stage")},
        {QStringLiteral("lblLabel_StageText"), QStringLiteral("upload stage text")},
        {QStringLiteral("lblLabel_PostAttempt"), QStringLiteral("post attempts")},
        {QStringLiteral("lblLabel_QXDActivity"), QStringLiteral("last QXD activity")},
        {QStringLiteral("lblLabel_LastPABX"), QStringLiteral("last PABX activity")},
        {QStringLiteral("lblLabel_PABXState"), QStringLiteral("PABX link")},
    };
    // A label name that is not in the table is logged as it stands.
    return meanings.value(name, name);
}
} // namespace

LogStatusView::LogStatusView(QObject* parent) : QObject(parent) {}

void LogStatusView::setPanel(int index, const QString& text) {
    // The clock panel changes every second and only repeats the log's own
    // time stamps.
    if (index == Panel::Clock)
        return;
    update(panelKey(index), text);
}

void LogStatusView::setLabel(const QString& name, const QString& text) {
    update(labelKey(name), text);
}

void LogStatusView::setCaption(const QString& text) {
    qCInfo(lcStatus).noquote() << "caption:" << text;
}

void LogStatusView::appendPostInfo(const QString& text) {
    qCDebug(lcStatus).noquote() << "post info:" << text;
}

void LogStatusView::showRestructureBusy(bool on) {
    qCInfo(lcStatus).noquote() << (on ? "Table Restructure in Progress" : "Table Restructure done");
}

void LogStatusView::update(const QString& key, const QString& text) {
    // Panels and labels are the window's, not the log's: they are logged only
    // when the debug level of tevrin.status is asked for.
    if (!lcStatus().isDebugEnabled())
        return;
    Slot& slot = m_slots[key];
    // An equal text is dropped only when nothing is pending. If "A" is shown and "B" pending, a
    // new "A" must still replace "B"; the write then finds it equal to what is shown and logs
    // nothing.
    if (!slot.hasPending && slot.lastWrite.isValid() && slot.shown == text)
        return;
    slot.pending = text;
    slot.hasPending = true;
    // Trace: "A" is written at 0 ms. "B" comes at 300 ms, so a 700 ms timer starts. "C" comes at
    // 600 ms; the timer is already running and is left alone. At 1000 ms the timer writes "C".
    if (!slot.lastWrite.isValid() || slot.lastWrite.elapsed() >= kMinIntervalMs) {
        write(key, slot);
        return;
    }
    if (!slot.timer) {
        // One timer per key, parented to the view and reused for every later delay.
        slot.timer = new QTimer(this);
        slot.timer->setSingleShot(true);
        // The slot is looked up by key when the timer fires, and written only if something is
        // still pending, since flush may have written it already.
        connect(slot.timer, &QTimer::timeout, this, [this, key]() {
            auto it = m_slots.find(key);
            if (it != m_slots.end() && it->hasPending)
                write(key, *it);
        });
    }
    if (!slot.timer->isActive())
        slot.timer->start(int(kMinIntervalMs - slot.lastWrite.elapsed()));
}

// The interval restarts even when nothing is logged. The isNull test makes the first write of a
// key log an empty text: a null shown text compares equal to "".
void LogStatusView::write(const QString& key, Slot& slot) {
    slot.hasPending = false;
    slot.lastWrite.start();
    if (slot.shown == slot.pending && !slot.shown.isNull())
        return;
    slot.shown = slot.pending;
    qCDebug(lcStatus).noquote() << key + QStringLiteral(":") << slot.shown;
}

// Writes every pending text at once, whatever time has passed since each key's last write.
void LogStatusView::flush() {
    for (auto it = m_slots.begin(); it != m_slots.end(); ++it)
        if (it->hasPending)
            write(it.key(), *it);
}

void LogOperatorMessages::show(Kind kind, const QString& text) {
    qCWarning(lcOperator).noquote() << QStringLiteral("[%1]").arg(QString::fromLatin1(kindName(kind)))
                                    << text;
}

// Nobody is asked; the default answer is logged and returned.
bool LogOperatorMessages::confirm(const QString& text, bool defaultYes) {
    qCWarning(lcOperator).noquote() << "[confirmation]" << text
                                    << (defaultYes ? "-> Yes (default)" : "-> No (default)");
    return defaultYes;
}
