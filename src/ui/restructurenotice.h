#pragma once

#include <QWidget>

// RestructureNotice: shown while the database tables are restructured.
class RestructureNotice : public QWidget {
    Q_OBJECT
public:
    // around: the window to centre on (the main window); none: the screen.
    explicit RestructureNotice(const QWidget* around);
};
