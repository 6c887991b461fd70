/*
 * Shows a group's tabs as a row of headers inside a scroll area and reports the scroll state to
 * the model. sync reconciles the headers with the group, then fitRow sizes the row, which sets the
 * scroll range; a change of range or position leads to updateScrollState, which shows or hides the
 * scroll and menu buttons. Menu choices and drops go to the model and do not alter the headers
 * directly. headers_ finds a header by tab id, while order_ holds the sequence on the bar.
 */
#include "widgets/tab_manager/tab_bar_widget.h"

#include "l10n/l10n.h"
#include "widgets/tab_manager/tab_header.h"
#include "widgets/tab_manager/tab_work_area.h"

#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>

#include <algorithm>

namespace vkt {

namespace {
const QColor kBarBackground(0xf3, 0xf5, 0xf7);
const QColor kBarBorder(0xd0, 0xd7, 0xde);
const QColor kDropTint(0x1f, 0x6f, 0xeb, 24);
const QColor kDropOutline(0x1f, 0x6f, 0xeb);

QToolButton *barButton(QWidget *parent, const QString &name) {
    auto *b = new QToolButton(parent);
    b->setObjectName(name);
    b->setAutoRaise(true);
    // One pixel less than the bar, which leaves the border line at the bottom uncovered; the
    // headers are sized the same way.
    b->setFixedSize(24, TabBarWidget::kHeight - 1);
    b->hide();
    return b;
}
}  // namespace

TabBarWidget::TabBarWidget(TabWorkArea *area, const QString &groupId, QWidget *parent)
    : QWidget(parent), area_(area), groupId_(groupId) {
    setObjectName(QStringLiteral("tabBar_") + groupId);
    setFixedHeight(kHeight);
    setAcceptDrops(true);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    left_ = barButton(this, QStringLiteral("scrollLeftButton"));
    left_->setArrowType(Qt::LeftArrow);
    // The headers themselves are the keyboard's way along the bar (each
    // scrolls into view when it takes the focus).
    left_->setFocusPolicy(Qt::NoFocus);
    connect(left_, &QToolButton::clicked, this, [this] { scrollBy(-kScrollStep); });

    strip_ = new QScrollArea(this);
    strip_->setObjectName(QStringLiteral("tabStrip"));
    strip_->setFrameShape(QFrame::NoFrame);
    strip_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // fitRow sets the row's size itself, because the row has to grow beyond the viewport for the
    // strip to scroll.
    strip_->setWidgetResizable(false);
    strip_->setFocusPolicy(Qt::NoFocus);
    strip_->viewport()->setAutoFillBackground(false);
    row_ = new QWidget;
    row_->setObjectName(QStringLiteral("tabRow"));
    row_->setAutoFillBackground(false);
    rowLayout_ = new QHBoxLayout(row_);
    rowLayout_->setContentsMargins(0, 0, 0, 0);
    rowLayout_->setSpacing(0);
    // The stretch stays last, as sync inserts headers at the indices before it. It takes up spare
    // width so that the headers keep to the left.
    rowLayout_->addStretch(1);
    strip_->setWidget(row_);
    strip_->viewport()->installEventFilter(this);
    connect(strip_->horizontalScrollBar(), &QScrollBar::rangeChanged, this,
            &TabBarWidget::updateScrollState);
    connect(strip_->horizontalScrollBar(), &QScrollBar::valueChanged, this,
            &TabBarWidget::updateScrollState);

    right_ = barButton(this, QStringLiteral("scrollRightButton"));
    right_->setArrowType(Qt::RightArrow);
    right_->setFocusPolicy(Qt::NoFocus);
    connect(right_, &QToolButton::clicked, this, [this] { scrollBy(kScrollStep); });

    menuButton_ = barButton(this, QStringLiteral("allTabsButton"));
    menuButton_->setArrowType(Qt::DownArrow);
    menuButton_->setPopupMode(QToolButton::InstantPopup);
    menuButton_->setFocusPolicy(Qt::StrongFocus);
    menu_ = new QMenu(menuButton_);
    menu_->setObjectName(QStringLiteral("allTabsMenu"));
    menuButton_->setMenu(menu_);
    connect(menu_, &QMenu::aboutToShow, this, &TabBarWidget::fillAllTabsMenu);

    row->addWidget(left_);
    row->addWidget(strip_, 1);
    row->addWidget(right_);
    row->addWidget(menuButton_);

    dropLabel_ = new QLabel(this);
    dropLabel_->setObjectName(QStringLiteral("dropLabel"));
    dropLabel_->setTextFormat(Qt::PlainText);
    dropLabel_->setAlignment(Qt::AlignCenter);
    dropLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    dropLabel_->hide();

    retranslate();
}

TabBarWidget::~TabBarWidget() {
    // The strip goes with this bar: its last signals must not reach a bar
    // that is half destroyed.
    strip_->horizontalScrollBar()->disconnect(this);
    strip_->viewport()->removeEventFilter(this);
}

void TabBarWidget::retranslate() {
    left_->setToolTip(l10n::tr("向左滚动"));
    left_->setAccessibleName(l10n::tr("向左滚动"));
    right_->setToolTip(l10n::tr("向右滚动"));
    right_->setAccessibleName(l10n::tr("向右滚动"));
    menuButton_->setToolTip(l10n::tr("全部标签"));
    menuButton_->setAccessibleName(l10n::tr("全部标签"));
    dropLabel_->setText(l10n::tr("释放以移动标签"));
    dropLabel_->adjustSize();
    layoutDropLabel();
    for (TabHeader *h : std::as_const(headers_)) {
        h->retranslate();
        if (area_) h->setTitle(area_->titleOf(h->tabId()));
    }
    // Runs once control is back in the event loop, when layout changes from the new texts can have
    // taken effect. With this bar as context, the call is dropped if the bar is destroyed first.
    QTimer::singleShot(0, this, &TabBarWidget::updateScrollState);
}

void TabBarWidget::sync(const ViewGroup &group) {
    if (!area_) return;
    QStringList ids;
    // Ids the model does not know and repeated ids are dropped, so each remaining id stands for
    // exactly one header.
    for (const QString &id : group.tabIds)
        if (area_->model().tab(id) && !ids.contains(id)) ids.append(id);

    for (auto it = headers_.begin(); it != headers_.end();) {
        if (ids.contains(it.key())) {
            ++it;
            continue;
        }
        // The header leaves the hash and the layout before the area takes it over, so no later
        // lookup here can return it. erase gives the next valid iterator, which is why the loop
        // advances it by hand.
        TabHeader *gone = it.value();
        it = headers_.erase(it);
        rowLayout_->removeWidget(gone);
        area_->retire(gone);
    }
    for (const QString &id : ids) {
        TabHeader *h = headers_.value(id);
        if (!h) {
            h = new TabHeader(area_, this, id, row_);
            h->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
            h->setFixedHeight(kHeight - 1);
            h->setIcon(area_->iconOf(id));
            headers_.insert(id, h);
        }
        // Title and active mark are refreshed for old and new headers alike, whereas the icon is
        // set only when a header is created.
        h->setTitle(area_->titleOf(id));
        h->setActive(id == group.activeTabId);
    }
    if (ids != order_) {
        // All headers are taken out before any is put back, so old positions cannot disturb the
        // new ones: going from A, B, C to C, A, B simply fills indices 0, 1 and 2. New headers
        // also need the show call, since a child added to a visible parent starts hidden.
        for (const QString &id : ids) rowLayout_->removeWidget(headers_.value(id));
        for (qsizetype i = 0; i < ids.size(); ++i) {
            rowLayout_->insertWidget(int(i), headers_.value(ids[i]));
            headers_.value(ids[i])->show();
        }
        order_ = ids;
        // Keyboard order follows the bar's order.
        for (qsizetype i = 1; i < ids.size(); ++i)
            setTabOrder(headers_.value(ids[i - 1]), headers_.value(ids[i]));
    }
    fitRow();
}

TabHeader *TabBarWidget::header(const QString &tabId) const { return headers_.value(tabId); }

QList<TabHeader *> TabBarWidget::headers() const {
    QList<TabHeader *> out;
    for (const QString &id : order_)
        if (TabHeader *h = headers_.value(id)) out.append(h);
    return out;
}

// Mapping into the row accounts for scrolling. With the strip starting at x 24 and scrolled by
// 120, a drop at x 100 is at 196 in the row, the same coordinates as the header edges. The vkt::
// prefix is needed because this method hides the free function of the same name.
int TabBarWidget::dropIndexAt(const QPoint &pos) const {
    const QPoint inRow = row_->mapFrom(this, pos);
    QList<double> rightEdges;
    for (TabHeader *h : headers()) rightEdges.append(h->geometry().x() + h->geometry().width());
    return vkt::dropIndexAt(rightEdges, inRow.x());
}

void TabBarWidget::fitRow() {
    // Brings the layout up to date so that the size hint includes headers just added, removed or
    // retitled. With a 400-pixel viewport, 600 pixels of headers give a 600-pixel row and a scroll
    // range of 200; 250 pixels give a 400-pixel row and no range.
    rowLayout_->activate();
    const QSize viewport = strip_->viewport()->size();
    const int width = std::max(viewport.width(), rowLayout_->sizeHint().width());
    row_->resize(width, std::max(viewport.height(), kHeight - 1));
}

int TabBarWidget::scrollOffset() const { return strip_->horizontalScrollBar()->value(); }
int TabBarWidget::maxScrollOffset() const { return strip_->horizontalScrollBar()->maximum(); }
bool TabBarWidget::hasOverflow() const { return maxScrollOffset() > 0; }

void TabBarWidget::scrollBy(int amount) {
    QScrollBar *sb = strip_->horizontalScrollBar();
    sb->setValue(std::clamp(sb->value() + amount, 0, sb->maximum()));
}

void TabBarWidget::ensureTabVisible(const QString &tabId) {
    // The header's position and the scroll maximum are read below, so the row has to be laid out
    // first.
    fitRow();
    TabHeader *h = headers_.value(tabId);
    if (!h) return;
    QScrollBar *sb = strip_->horizontalScrollBar();
    sb->setValue(
        int(centeredScrollOffset(h->x(), h->width(), strip_->viewport()->width(), sb->maximum())));
}

void TabBarWidget::ensureHeaderVisible(TabHeader *header) {
    // The parent check turns away headers that are not in this row, since the scroll area can only
    // scroll to its own descendants.
    if (header && header->parentWidget() == row_) strip_->ensureWidgetVisible(header, 0, 0);
}

void TabBarWidget::focusNeighbour(const QString &tabId, int step) {
    const qsizetype i = order_.indexOf(tabId);
    if (i < 0 || order_.isEmpty()) return;
    // Stops at the ends and does not wrap: from the last of three tabs, a step of 1 stays at index
    // 2.
    const qsizetype j = std::clamp<qsizetype>(i + step, 0, order_.size() - 1);
    if (TabHeader *h = headers_.value(order_[j])) h->setFocus(Qt::TabFocusReason);
}

QMenu *TabBarWidget::allTabsMenu() {
    // Filled here as well as on aboutToShow, so that a caller can read the entries without opening
    // the menu.
    fillAllTabsMenu();
    return menu_;
}

void TabBarWidget::fillAllTabsMenu() {
    menu_->clear();
    if (!area_) return;
    for (const TabMenuEntry &entry : area_->model().tabMenu(groupId_)) {
        QAction *a = menu_->addAction(area_->iconOf(entry.id), area_->titleOf(entry.id));
        a->setCheckable(true);
        a->setChecked(entry.active);
        a->setData(entry.id);
        // The action's handler runs after the loop has ended, so it captures its own copy of the
        // id and not the loop's reference.
        const QString id = entry.id;
        connect(a, &QAction::triggered, this, [this, id] {
            if (area_) area_->model().switchToTab(id, groupId_);
        });
    }
}

void TabBarWidget::updateScrollState() {
    const QScrollBar *sb = strip_->horizontalScrollBar();
    const int max = sb->maximum();
    const int value = sb->value();
    const bool overflow = max > 0;
    // Showing the buttons narrows the strip, which leads back here through the resize and range
    // change. With 410 pixels of headers in a 400-pixel strip the maximum is 10; three 24-pixel
    // buttons then leave 328 pixels and the maximum becomes 82.
    left_->setVisible(overflow);
    right_->setVisible(overflow);
    menuButton_->setVisible(overflow);
    left_->setEnabled(value > 0);
    right_->setEnabled(value < max);
    if (area_) area_->model().updateTabBarScrollState(groupId_, value, max);
}

bool TabBarWidget::eventFilter(QObject *watched, QEvent *event) {
    if (watched == strip_->viewport()) {
        if (event->type() == QEvent::Wheel) {
            // A wheel or trackpad scroll moves the strip at once, either axis.
            auto *wheel = static_cast<QWheelEvent *>(event);
            const QPoint d =
                wheel->pixelDelta().isNull() ? wheel->angleDelta() : wheel->pixelDelta();
            const int sum = d.x() + d.y();
            // Wheel deltas are negative when scrolling down or right, so the sign is flipped: a
            // delta of -120 moves the strip 120 pixels to the right. Returning true keeps the
            // scroll area from handling the same event again.
            if (sum != 0) scrollBy(-sum);
            return true;
        }
        if (event->type() == QEvent::Resize) fitRow();
    }
    return QWidget::eventFilter(watched, event);
}

void TabBarWidget::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    layoutDropLabel();
}

void TabBarWidget::layoutDropLabel() {
    const QSize s = dropLabel_->sizeHint();
    dropLabel_->setGeometry((width() - s.width()) / 2, (height() - s.height()) / 2, s.width(),
                            s.height());
}

void TabBarWidget::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), kBarBackground);
    p.setPen(kBarBorder);
    p.drawLine(rect().bottomLeft(), rect().bottomRight());
    if (hovering_) {
        p.fillRect(rect(), kDropTint);
        p.setPen(QPen(kDropOutline, 2));
        p.drawRect(rect().adjusted(1, 1, -1, -1));
    }
}

// Gives the decoded data only if the format, the origin and the tab all pass. The enter, move and
// drop handlers each call it anew, so a tab closed during the drag is refused at the next event.
std::optional<TabDragData> TabBarWidget::acceptableDrag(const QMimeData *mime) const {
    if (!area_ || !mime || !mime->hasFormat(QString::fromLatin1(kTabDragMimeType)))
        return std::nullopt;
    auto data = decodeTabDragData(mime->data(QString::fromLatin1(kTabDragMimeType)));
    // Only headers of this work area, of tabs that are still open.
    if (!data || data->origin != area_->model().dragOrigin() ||
        !area_->model().isTabExist(data->tabId))
        return std::nullopt;
    return data;
}

void TabBarWidget::setHover(bool hovering, bool fromOtherGroup) {
    hovering_ = hovering;
    dropLabel_->setVisible(hovering && fromOtherGroup);
    // isVisibleTo ignores whether the bar's own window is shown, so the label is placed and raised
    // even before that.
    if (dropLabel_->isVisibleTo(this)) {
        layoutDropLabel();
        dropLabel_->raise();
    }
    update();
}

bool TabBarWidget::showsDropLabel() const { return !dropLabel_->isHidden(); }

void TabBarWidget::dragEnterEvent(QDragEnterEvent *event) {
    const auto data = acceptableDrag(event->mimeData());
    if (!data) {
        event->ignore();
        return;
    }
    // The tint appears for any accepted drag, the label only when the tab comes from another group
    // and would change panes.
    setHover(true, data->sourceGroupId != groupId_);
    event->acceptProposedAction();
}

void TabBarWidget::dragMoveEvent(QDragMoveEvent *event) {
    if (!acceptableDrag(event->mimeData())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
}

void TabBarWidget::dragLeaveEvent(QDragLeaveEvent *event) {
    setHover(false, false);
    QWidget::dragLeaveEvent(event);
}

void TabBarWidget::dropEvent(QDropEvent *event) {
    // Cleared before the check so that a refused drop does not leave the highlight behind.
    setHover(false, false);
    const auto data = acceptableDrag(event->mimeData());
    if (!data) {
        event->ignore();
        return;
    }
    // Worked out before dropTab, while the headers still stand as the user saw them. For a move
    // within this bar, the index therefore counts the dragged header too.
    const int index = dropIndexAt(event->position().toPoint());
    event->acceptProposedAction();
    // The drop may end this bar's pane's neighbours; this bar stays.
    if (area_) area_->model().dropTab(*data, groupId_, index);
}

}  // namespace vkt
