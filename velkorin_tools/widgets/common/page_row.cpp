/*
 * Builds one checkable button per page and keeps the highlighted one in step with page_. A click
 * and a caller's setPage() take the same path to updateLook(), but only the click emits
 * pageChosen. The buttons are made once in page order, so an index into buttons_ is the page
 * number.
 */
#include "widgets/common/page_row.h"

#include "utils/app_theme.h"
#include "widgets/common/pin_types.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollBar>

namespace digital_io {

PageRow::PageRow(int pinCount, QWidget *parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *inner = new QWidget(this);
    auto *row = new QHBoxLayout(inner);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addStretch(1);
    for (int p = 0; p < pageCount(pinCount); ++p) {
        auto *b = new QPushButton(pageLabel(p, pinCount), inner);
        b->setObjectName(QStringLiteral("pageButton%1").arg(p));
        b->setCheckable(true);
        b->setAutoExclusive(true);
        b->setFocusPolicy(Qt::StrongFocus);
        b->setMinimumHeight(26);
        // The page is set before the signal, so a receiver that reads page() already gets the new
        // one.
        connect(b, &QPushButton::clicked, this, [this, p] {
            setPage(p);
            emit pageChosen(p);
        });
        row->addWidget(b);
        buttons_ << b;
    }
    row->addStretch(1);
    setWidget(inner);
    updateLook();
    // Room for the scroll bar whether it shows or not, so the table below
    // never jumps when the window narrows.
    setFixedHeight(inner->sizeHint().height() + horizontalScrollBar()->sizeHint().height() + 2);
}

// An index outside 0 to pages() - 1 is ignored and the current page stays.
void PageRow::setPage(int page) {
    if (page < 0 || page >= pages()) return;
    page_ = page;
    updateLook();
}

void PageRow::updateLook() {
    for (int p = 0; p < buttons_.size(); ++p) {
        QPushButton *b = buttons_[p];
        const bool current = p == page_;
        // A checked auto-exclusive button refuses to be unchecked directly: going from page 0 to
        // 2, setChecked(false) on button 0 does nothing, and checking button 2 clears it.
        b->setChecked(current);
        b->setProperty("vkRole", QStringLiteral("pageButton"));
        app_theme::setRole(b, "vkCurrent", current);
    }
}

}  // namespace digital_io
