#pragma once

#include <QColor>
#include <QFont>
#include <optional>

class QTableView;

// The grid styles that the main window keeps for the log viewers.
struct GridStyle {
    QColor background;
    QColor text;
    std::optional<QFont> font; // none: the grid's own font
};

namespace GridStyles {
// Selected rows, active or not.
GridStyle selectionStyle();
// Column headers and the row indicator.
GridStyle headerStyle();
// The grouping area above the headers.
GridStyle groupByBoxStyle();

// Gives a grid the selection and header styles above.
void apply(QTableView& grid);
} // namespace GridStyles
