/*
 * Replaces the usual label per column with one caption per column group. The constructor fixes the
 * groups, and each paint measures them from the current section sizes and positions, so captions
 * follow resizing and scrolling.
 */
#include "widgets/eeprom/eeprom_header_view.h"

#include "l10n/l10n.h"
#include "widgets/eeprom/eeprom_data_model.h"

#include <QPainter>
#include <QStyleOptionHeader>

EepromHeaderView::EepromHeaderView(QWidget *parent) : QHeaderView(Qt::Horizontal, parent) {
    const int gap = EepromDataModel::kGapColumn;
    // The ranges 0-15, 16 and 17-32 touch without overlapping, so the groups cover the full width
    // of the table.
    groups_ = {{0, gap - 1, QStringLiteral("十六进制数据")},
               {gap, gap, QString()},
               {gap + 1, EepromDataModel::kColumns - 1, QStringLiteral("ASCII数据")}};
    setSectionsClickable(false);
    setHighlightSections(false);
}

QString EepromHeaderView::caption(int i) const {
    const QString &source = groups_.at(i).source;
    return source.isEmpty() ? QString() : l10n::tr(source);
}

int EepromHeaderView::groupWidth(int i) const {
    int width = 0;
    for (int c = groups_.at(i).first; c <= groups_.at(i).last; ++c) width += sectionSize(c);
    return width;
}

void EepromHeaderView::paintEvent(QPaintEvent *) {
    QPainter painter(viewport());
    for (int i = 0; i < groups_.size(); ++i) {
        const int x = sectionViewportPosition(groups_.at(i).first);
        // Skips groups wholly outside the viewport. A negative x alone is no reason to skip, since
        // a group scrolled partly off the left edge still shows its right part.
        if (x < -groupWidth(i) || x > viewport()->width()) continue;
        QStyleOptionHeader option;
        initStyleOption(&option);
        option.rect = QRect(x, 0, groupWidth(i), viewport()->height());
        option.section = groups_.at(i).first;
        option.position = QStyleOptionHeader::Middle;
        option.text = caption(i);
        option.textAlignment = Qt::AlignCenter;
        style()->drawControl(QStyle::CE_Header, &option, &painter, this);
    }
}
