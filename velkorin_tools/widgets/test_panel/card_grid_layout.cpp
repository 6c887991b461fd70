/*
 * Lays out its items in equal cells whose size and number per row depend on the width alone.
 * arrange() is the one walk over the items: heightForWidth() runs it without moving anything and
 * setGeometry() runs it to place them, so the height reported and the rows placed agree. Both rely
 * on columnCount() and cellSize(), which expect a width without margins.
 */
#include "widgets/test_panel/card_grid_layout.h"

#include <QWidget>

#include <algorithm>
#include <cmath>

CardGridLayout::CardGridLayout(QWidget *parent) : QLayout(parent) {
    setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    setSpacing(kSpacing);
}

CardGridLayout::~CardGridLayout() {
    while (QLayoutItem *item = takeAt(0)) delete item;
}

int CardGridLayout::columnCount(int contentWidth) {
    // The fewest columns n whose cells stay within the largest width:
    // n * kMaxCellWidth + (n - 1) * kSpacing >= contentWidth.
    if (contentWidth <= 0) return 1;
    // One extra spacing gives every column its own gap, so the bound becomes a division by 162. A
    // width of 150 gives 162 / 162 = 1 column; 151 gives slightly more than 1 and rounds up to 2.
    return std::max(1, static_cast<int>(std::ceil(static_cast<double>(contentWidth + kSpacing) /
                                                  (kMaxCellWidth + kSpacing))));
}

QSize CardGridLayout::cellSize(int contentWidth) {
    const int columns = columnCount(contentWidth);
    // Whole-number division can leave up to columns - 1 pixels unused at the right. For 500: 4
    // columns, (500 - 36) / 4 = 116 wide, and 116 / 0.82 rounds to 141 high.
    const int width = std::max(1, (std::max(contentWidth, 1) - kSpacing * (columns - 1)) / columns);
    return {width, std::max(1, static_cast<int>(std::lround(width / kAspectRatio)))};
}

void CardGridLayout::addItem(QLayoutItem *item) { items_.append(item); }
int CardGridLayout::count() const { return static_cast<int>(items_.size()); }
QLayoutItem *CardGridLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}
// Hands the item to the caller without deleting it; the nullptr for an empty list ends the
// destructor's loop.
QLayoutItem *CardGridLayout::takeAt(int index) {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

QSize CardGridLayout::sizeHint() const {
    // Four full-size columns.
    const int width = 4 * kMaxCellWidth + 3 * kSpacing + 2 * kMargin;
    return {width, heightForWidth(width)};
}

QSize CardGridLayout::minimumSize() const {
    // One column of narrow cards; below that the scroll area scrolls sideways.
    const int width = 96 + 2 * kMargin;
    return {width, 2 * kMargin};
}

Qt::Orientations CardGridLayout::expandingDirections() const { return Qt::Horizontal; }
bool CardGridLayout::hasHeightForWidth() const { return true; }

int CardGridLayout::heightForWidth(int width) const {
    return arrange(QRect(0, 0, width, 0), false);
}

void CardGridLayout::setGeometry(const QRect &rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int CardGridLayout::arrange(const QRect &rect, bool apply) const {
    const QMargins m = contentsMargins();
    const QRect area = rect.marginsRemoved(m);
    const int columns = columnCount(area.width());
    const QSize cell = cellSize(area.width());
    int visible = 0;
    for (QLayoutItem *item : items_) {
        // A hidden widget's item reports itself empty and gets no cell, so the cards after it
        // close the gap.
        if (item->isEmpty()) continue;
        const int row = visible / columns;
        const int column = visible % columns;
        if (apply)
            item->setGeometry(QRect(area.x() + column * (cell.width() + kSpacing),
                                    area.y() + row * (cell.height() + kSpacing), cell.width(),
                                    cell.height()));
        ++visible;
    }
    // Rounds up: 5 items in 4 columns give (5 + 3) / 4 = 2 rows. No visible item leaves just the
    // margins.
    const int rows = (visible + columns - 1) / columns;
    const int content = rows == 0 ? 0 : rows * cell.height() + (rows - 1) * kSpacing;
    return content + m.top() + m.bottom();
}
