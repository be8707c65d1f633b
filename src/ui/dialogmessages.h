#pragma once

#include "app/operatormessages.h"

#include <QString>

class QWidget;

// Operator messages as modal message boxes, for a collector with a display.
class DialogOperatorMessages final : public OperatorMessages {
public:
    explicit DialogOperatorMessages(QWidget* parent = nullptr) : m_parent(parent) {}
    void setParent(QWidget* parent) { m_parent = parent; }

    void show(Kind kind, const QString& text) override;
    bool confirm(const QString& text, bool defaultYes) override;

    // The caption of a box of this kind: "Warning", "Error", "Information",
    // "Confirm"; a plain message bears the program's title.
    static QString titleOf(Kind kind);

private:
    QWidget* m_parent;
};
