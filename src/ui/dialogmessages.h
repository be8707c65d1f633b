#pragma once

#include "core/operatormessages.h"

#include <QPointer>
#include <QString>
#include <array>

class QMessageBox;
class QWidget;

// Operator messages as message boxes, for a collector with a display.
//
// A message never waits for the operator and never takes the keyboard: the
// box opens without blocking anything (timers, links and the upload go on at
// once), without becoming the active window and without taking the focus,
// so what the operator types goes on into the window they are typing in. An
// unattended window gathers one box per kind, never a pile: a message of a
// kind whose box is open updates that box in place (no new window, nothing
// raised), and the same text again after the operator closed its box (a
// fault that goes on, retry after retry) is logged only. Above a dialog the
// operator has open, the box belongs to that dialog so that it can be closed
// while the dialog runs. A box outlives this object: it goes with its parent
// window or when the operator closes it. Only a question (confirm) is modal
// and takes the focus: it is asked of the operator's own action and needs
// the answer.
class DialogOperatorMessages final : public OperatorMessages {
public:
    explicit DialogOperatorMessages(QWidget* parent = nullptr) : m_parent(parent) {}
    void setParent(QWidget* parent) { m_parent = parent; }

    void show(Kind kind, const QString& text) override;
    bool confirm(const QString& text, bool defaultYes) override;

    // The open box of this kind, if any.
    QMessageBox* openBox(Kind kind) const;

    // The caption of a box of this kind: "Warning", "Error", "Information",
    // "Confirm"; a plain message bears the program's title.
    static QString titleOf(Kind kind);

private:
    static constexpr int kKindCount = 5;
    QWidget* m_parent;
    std::array<QPointer<QMessageBox>, kKindCount> m_boxes;
    // The text of the box of each kind the operator closed last.
    std::array<QString, kKindCount> m_dismissed;
};
