/*
 * Draws one tab's header and turns mouse, keyboard and drag input into requests to the work area.
 * It never changes tab state itself: showing and closing go to the area's model by tab id, and the
 * header takes on its new look when setActive() or setTitle() is called on it. Press, move and
 * release share pressed_, pressPos_ and dragging_ to tell a click from a drag. The area is a
 * guarded pointer tested before use, while the bar is a plain pointer that has to stay valid as
 * long as the header handles events.
 */
#include "widgets/tab_manager/tab_header.h"
#include "utils/icons.h"

#include "l10n/l10n.h"
#include "widgets/tab_manager/tab_bar_widget.h"
#include "widgets/tab_manager/tab_header_accessible.h"
#include "widgets/tab_manager/tab_work_area.h"

#include <QAccessible>
#include <QApplication>
#include <QDrag>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QToolButton>

namespace vkt {

namespace {
const QColor kAccent(0x1f, 0x6f, 0xeb);
const QColor kActiveBackground(Qt::white);
const QColor kInactiveText(0x55, 0x5d, 0x66);
const QColor kActiveText(0x1b, 0x1f, 0x24);
}  // namespace

TabHeader::TabHeader(TabWorkArea *area, TabBarWidget *bar, const QString &tabId, QWidget *parent)
    : QWidget(parent), area_(area), bar_(bar), tabId_(tabId) {
    // Runs before anyone can ask for this header's accessible interface; later headers find the
    // factory already installed.
    TabHeaderAccessible::install();
    setObjectName(QStringLiteral("tabHeader_") + tabId);
    setFocusPolicy(Qt::StrongFocus);
    // Makes Qt repaint on enter and leave, which the underMouse() test in paintEvent() depends on.
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 4, 0);
    row->setSpacing(6);
    iconLabel_ = new QLabel(this);
    iconLabel_->setFixedSize(16, 16);
    iconLabel_->hide();
    titleLabel_ = new QLabel(this);
    titleLabel_->setObjectName(QStringLiteral("tabTitle"));
    // Keeps a title that contains markup characters from being rendered as rich text.
    titleLabel_->setTextFormat(Qt::PlainText);
    close_ = new QToolButton(this);
    close_->setObjectName(QStringLiteral("tabCloseButton"));
    close_->setAutoRaise(true);
    close_->setFocusPolicy(
        Qt::NoFocus);  // Delete / Ctrl+W on the header close it from the keyboard
    close_->setIcon(icons::standard(QStyle::SP_TitleBarCloseButton));
    close_->setIconSize(QSize(10, 10));
    close_->setFixedSize(18, 18);
    connect(close_, &QToolButton::clicked, this, &TabHeader::requestClose);
    row->addWidget(iconLabel_);
    row->addWidget(titleLabel_);
    row->addWidget(close_);
    retranslate();
    updateLook();
}

void TabHeader::setTitle(const QString &title) {
    // The label test lets the first call through even when the new title equals the initial empty
    // title_.
    if (title == title_ && !titleLabel_->text().isEmpty()) return;
    title_ = title;
    // Measured with the label's current font, so a change of weight makes the cut stale;
    // updateLook() calls back here for that reason.
    const QString shown =
        titleLabel_->fontMetrics().elidedText(title, Qt::ElideRight, kMaxTitleWidth);
    titleLabel_->setText(shown);
    // The tooltip carries the full title only when the label had to cut it, and is cleared
    // otherwise.
    setToolTip(shown == title ? QString() : title);
    setAccessibleName(title);
    close_->setAccessibleName(l10n::tr("关闭 {0}", {title}));
    updateGeometry();
}

void TabHeader::setIcon(const QIcon &icon) {
    icon_ = icon;
    iconLabel_->setVisible(!icon.isNull());
    if (!icon.isNull()) iconLabel_->setPixmap(icon.pixmap(16, 16));
}

void TabHeader::setActive(bool active) {
    if (active == active_) return;
    active_ = active;
    updateLook();
    // The flags say which states changed, not their new values. Listeners read those from
    // TabHeaderAccessible::state(), so active_ must be set before the event goes out.
    QAccessible::State changed;
    changed.selected = true;
    changed.checked = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

void TabHeader::retranslate() {
    close_->setToolTip(l10n::tr("关闭"));
    // Every tab has a close button: its name says which tab it closes.
    close_->setAccessibleName(l10n::tr("关闭 {0}", {title_}));
}

void TabHeader::updateLook() {
    QFont f = titleLabel_->font();
    f.setBold(active_);
    titleLabel_->setFont(f);
    QPalette p = titleLabel_->palette();
    p.setColor(QPalette::WindowText, active_ ? kActiveText : kInactiveText);
    titleLabel_->setPalette(p);
    // The bold face is wider: cut the title again.
    if (!title_.isEmpty()) {
        // setTitle() returns early on an unchanged title, so title_ is emptied first and the text
        // kept in a copy.
        const QString keep = title_;
        title_.clear();
        setTitle(keep);
    }
    update();
}

void TabHeader::activate() {
    if (area_) area_->model().switchToTab(tabId_, bar_->groupId());
}

void TabHeader::requestClose() {
    // Observers are normally notified before closeTab() returns, so nothing here touches the
    // header afterwards.
    if (area_) area_->model().closeTab(tabId_, bar_->groupId());
}

void TabHeader::openContextMenu(const QPoint &globalPos) {
    if (area_) area_->showTabContextMenu(tabId_, globalPos);
}

// A press only arms the header; whether it becomes a click or a drag is decided by the move and
// release handlers.
void TabHeader::mousePressEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton) {
        pressed_ = true;
        pressPos_ = event->position().toPoint();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void TabHeader::mouseMoveEvent(QMouseEvent *event) {
    // The distance is the sum of both axes: with a drag distance of 10, moving 6 right and 4 down
    // is enough. dragging_ blocks a second drag while one is running.
    if (pressed_ && !dragging_ && (event->buttons() & Qt::LeftButton) &&
        (event->position().toPoint() - pressPos_).manhattanLength() >=
            QApplication::startDragDistance()) {
        startDrag();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void TabHeader::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton && pressed_) {
        pressed_ = false;
        // Releasing outside the header cancels the click. After a drag pressed_ is already false,
        // so the release does not show the tab.
        if (rect().contains(event->position().toPoint())) activate();
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void TabHeader::keyPressEvent(QKeyEvent *event) {
    // Numeric keypad keys carry KeypadModifier, and so do the arrow keys on macOS, so it counts as
    // no modifier. Other combinations fall through to the close shortcut and then to QWidget.
    const bool plain =
        event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier;
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            if (plain) {
                activate();
                return;
            }
            break;
        case Qt::Key_Delete:
            if (plain) {
                requestClose();
                return;
            }
            break;
        case Qt::Key_Left:
        case Qt::Key_Right:
            if (plain) {
                bar_->focusNeighbour(tabId_, event->key() == Qt::Key_Left ? -1 : 1);
                return;
            }
            break;
        case Qt::Key_Menu:
            // A key press has no pointer position, so the menu opens at the header's lower left
            // corner.
            openContextMenu(mapToGlobal(QPoint(0, height())));
            return;
        case Qt::Key_F10:
            if (event->modifiers() == Qt::ShiftModifier) {
                openContextMenu(mapToGlobal(QPoint(0, height())));
                return;
            }
            break;
        default:
            break;
    }
    // The platform decides what QKeySequence::Close contains, so Ctrl+W is also tested by itself.
    if (event->matches(QKeySequence::Close) ||
        (event->key() == Qt::Key_W && event->modifiers() == Qt::ControlModifier)) {
        requestClose();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TabHeader::contextMenuEvent(QContextMenuEvent *event) {
    const QPoint at = event->reason() == QContextMenuEvent::Mouse
                          ? event->globalPos()
                          : mapToGlobal(QPoint(0, height()));
    openContextMenu(at);
    event->accept();
}

void TabHeader::focusInEvent(QFocusEvent *event) {
    QWidget::focusInEvent(event);
    bar_->ensureHeaderVisible(this);
    update();
}

void TabHeader::focusOutEvent(QFocusEvent *event) {
    QWidget::focusOutEvent(event);
    update();
}

void TabHeader::paintEvent(QPaintEvent *) {
    QPainter p(this);
    const QRect r = rect();
    if (active_) {
        // Raised: bright and joined to the content below, with a coloured top edge.
        p.fillRect(r, kActiveBackground);
        p.fillRect(QRect(r.left(), r.top(), r.width(), 2), kAccent);
        p.setPen(QColor(0xd0, 0xd7, 0xde));
        p.drawLine(r.topLeft(), r.bottomLeft());
        p.drawLine(r.topRight(), r.bottomRight());
    } else {
        if (underMouse()) p.fillRect(r, QColor(0xea, 0xee, 0xf2));
        p.setPen(QColor(0xd0, 0xd7, 0xde));
        p.drawLine(r.topRight() + QPoint(0, 8), r.bottomRight() - QPoint(0, 8));
    }
    if (hasFocus()) {
        QPen pen(kAccent, 1, Qt::DashLine);
        p.setPen(pen);
        // drawRect() with a one pixel pen reaches one pixel past the rectangle's width, so 3 on
        // the right matches the gap of 2 on the left.
        p.drawRect(r.adjusted(2, 4, -3, -4));
    }
}

QPixmap TabHeader::dragCard() const {
    const qreal dpr = devicePixelRatioF();
    const QSize size(kDragCardWidth, height() > 0 ? height() : 35);
    // The pixmap is sized in device pixels while painting uses logical ones: a height of 35 at a
    // ratio of 2 gives 280 by 70.
    QPixmap pm(size * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(0.5, 0.5, size.width() - 1, size.height() - 1), 6, 6);
    p.fillPath(path, Qt::white);
    p.setPen(QColor(0x9a, 0xa4, 0xae));
    p.drawPath(path);
    int x = 10;
    if (!icon_.isNull()) {
        p.drawPixmap(x, (size.height() - 16) / 2, icon_.pixmap(16, 16));
        x += 22;
    }
    p.setPen(kActiveText);
    // The text gets what is left of the card: 140 - 10 - 8 = 122 pixels without an icon, 100 with
    // one.
    const QRect textRect(x, 0, size.width() - x - 8, size.height());
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
               fontMetrics().elidedText(title_, Qt::ElideRight, textRect.width()));
    return pm;
}

void TabHeader::startDrag() {
    if (!area_) return;
    QMimeData *mime = area_->createDragMimeData(tabId_);
    if (!mime) return;
    // The release that ends the drag may never arrive here, so the press is forgotten now.
    pressed_ = false;
    dragging_ = true;
    // exec() runs a nested event loop in which the drop may destroy this header or the area. After
    // it only these local guards may be used, not the members directly.
    QPointer<TabHeader> self(this);
    QPointer<TabWorkArea> area(area_);
    auto *drag = new QDrag(this);
    drag->setMimeData(mime);
    const QPixmap card = dragCard();
    drag->setPixmap(card);
    // The card can be narrower than the header: a press at x 170 is held at 139 to stay on the
    // card.
    drag->setHotSpot(QPoint(std::clamp(pressPos_.x(), 0, kDragCardWidth - 1),
                            std::clamp(pressPos_.y(), 0, card.height() - 1)));
    // The header left behind shows faintly while its tab is carried.
    auto *faint = new QGraphicsOpacityEffect(this);
    faint->setOpacity(0.4);
    setGraphicsEffect(faint);
    area->beginDrag(this);
    drag->exec(Qt::MoveAction);  // the drop may move this header's tab elsewhere
    if (self) {
        // The widget owns its effect, so setting null also deletes the faint one.
        self->setGraphicsEffect(nullptr);
        self->dragging_ = false;
    }
    // Pairs with beginDrag() and runs even when the header itself is gone.
    if (area) area->endDrag();
}

}  // namespace vkt
