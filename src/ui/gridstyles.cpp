/*
 * Holds the fixed colours and fonts of the log viewers' grids and applies them to a grid. The
 * selection colours go into the grid's palette; the header colours go into a style sheet set on
 * both headers, together with the header font.
 */
#include "ui/gridstyles.h"

#include <QHeaderView>
#include <QPalette>
#include <QTableView>

namespace {
QFont pixelFont(const QString& family, int pixels) {
    QFont f(family);
    f.setPixelSize(pixels);
    return f;
}

QString headerSheet(const GridStyle& s) {
    // The border is the background darkened by a factor of 130, so it follows whatever background
    // colour the style gives.
    return QStringLiteral("QHeaderView::section { background-color: %1; color: %2; border: 1px solid %3; "
                          "padding: 2px; }")
        .arg(s.background.name(), s.text.name(), s.background.darker(130).name());
}
} // namespace

namespace GridStyles {

GridStyle selectionStyle() {
    return {QColor(255, 255, 170), Qt::black, std::nullopt};
}

GridStyle headerStyle() {
    return {QColor(41, 99, 194), Qt::white, pixelFont(QStringLiteral("Courier New"), 12)};
}

GridStyle groupByBoxStyle() {
    return {QColor(219, 207, 181), Qt::black, pixelFont(QStringLiteral("MS Sans Serif"), 11)};
}

void apply(QTableView& grid) {
    const GridStyle selection = selectionStyle();
    QPalette pal = grid.palette();
    // The Inactive group gets the same colours, so selected rows look the same after the grid
    // loses the focus.
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        pal.setColor(group, QPalette::Highlight, selection.background);
        pal.setColor(group, QPalette::HighlightedText, selection.text);
    }
    grid.setPalette(pal);

    const GridStyle header = headerStyle();
    // The vertical header, the row indicator, gets the same font and sheet as the column headers.
    for (QHeaderView* h : {grid.horizontalHeader(), grid.verticalHeader()}) {
        if (header.font)
            h->setFont(*header.font);
        h->setStyleSheet(headerSheet(header));
    }
}

} // namespace GridStyles
