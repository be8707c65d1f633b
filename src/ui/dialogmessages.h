#pragma once

#include "app/operatormessages.h"

class QWidget;

// Operator messages as modal message boxes, for a collector with a display.
class DialogOperatorMessages final : public OperatorMessages {
public:
    explicit DialogOperatorMessages(QWidget* parent = nullptr) : m_parent(parent) {}
    void setParent(QWidget* parent) { m_parent = parent; }

    void show(Kind kind, const QString& text) override;
    bool confirm(const QString& text, bool defaultYes) override;

private:
    QWidget* m_parent;
};
