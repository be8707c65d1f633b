#pragma once

#include <QWidget>

// TfrmUnderConstruction: shown while the database tables are restructured.
class TfrmUnderConstruction : public QWidget {
    Q_OBJECT
public:
    // around: the window to centre on (the main window); none: the screen.
    explicit TfrmUnderConstruction(const QWidget* around);
};
