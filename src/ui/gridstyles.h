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
GridStyle cxStyle_ContentSelection();
// Column headers and the row indicator.
GridStyle cxStyle_Header();
// The grouping area above the headers.
GridStyle cxStyle_GroupByBox();

// Gives a grid the selection and header styles above.
void apply(QTableView& grid);
} // namespace GridStyles
