#pragma once

#include <QJsonObject>
#include <QString>

// What the collector shows the operator: the main window implements it with
// real widgets; a headless collector writes it to the log; tests record it.
class StatusView {
public:
    virtual ~StatusView() = default;

    // Status-bar panels of the main window, by index (see Panel below). Each
    // panel has one writer.
    virtual void setPanel(int index, const QString& text) = 0;
    // A named label of the main window, e.g. "lblLabel_CloudStage".
    virtual void setLabel(const QString& name, const QString& text) = 0;
    // The main window's caption.
    virtual void setCaption(const QString& text) = 0;
    // Appends one line to the post info view's memo, when that view is open.
    virtual void appendPostInfo(const QString& text) = 0;
    // Shows or hides the "Table Restructure in Progress" busy window.
    virtual void showRestructureBusy(bool on) = 0;
    // A short notice that needs no answer (a warning that started or
    // ended): a tray balloon in the windowed program. The log has it already.
    virtual void notify(const QString& title, const QString& text, bool warning) {
        (void)title;
        (void)text;
        (void)warning;
    }
    // The state the status monitor has just published (status.json's
    // object): the main window's health view shows it.
    virtual void showHealth(const QJsonObject& status) { (void)status; }
};

// Panel indexes of the status bar.
namespace Panel {
constexpr int PowerSource = 0;
constexpr int DeviceId = 1;
constexpr int PlatformState = 2;
constexpr int HostPort = 3;
constexpr int PbxLink = 4;
constexpr int RecordCount = 5;
constexpr int Clock = 6;
// The device link's poll machines ("status-records-wait ticks").
constexpr int DevicePoll = 7;
} // namespace Panel
