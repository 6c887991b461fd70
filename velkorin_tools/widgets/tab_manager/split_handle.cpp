/*
 * Paints the divider and turns arrow keys into moves of the split. A key press does not resize the
 * splitter here: the signed step goes to the work area with the split's node id, while mouse
 * dragging stays with the base class. The bar's colour depends on the focus, so both focus
 * handlers ask for a repaint.
 */
#include "widgets/tab_manager/split_handle.h"

#include "l10n/l10n.h"
#include "widgets/tab_manager/split_container.h"
#include "widgets/tab_manager/tab_work_area.h"

#include <QKeyEvent>
#include <QPainter>

namespace vkt {

SplitHandle::SplitHandle(Qt::Orientation orientation, SplitContainer *parent)
    : QSplitterHandle(orientation, parent), container_(parent) {
    setFocusPolicy(Qt::StrongFocus);
    retranslate();
}

void SplitHandle::retranslate() {
    setAccessibleName(l10n::tr("调整窗格大小"));
    setToolTip(l10n::tr("调整窗格大小"));
}

void SplitHandle::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), hasFocus() ? QColor(0xc8, 0xdc, 0xfa) : QColor(0xee, 0xf1, 0xf4));
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x9a, 0xa4, 0xae));
    // The grip: three dots across the middle, along the divider.
    const QPointF c = QRectF(rect()).center();
    for (int i = -1; i <= 1; ++i) {
        // The handle has the splitter's orientation, so Horizontal means an upright bar and the
        // dots are stacked at -5, 0 and +5 pixels from the centre.
        const QPointF at =
            orientation() == Qt::Horizontal ? c + QPointF(0, i * 5) : c + QPointF(i * 5, 0);
        p.drawEllipse(at, 1.5, 1.5);
    }
}

void SplitHandle::keyPressEvent(QKeyEvent *event) {
    // The handle of a side-by-side split moves left and right, of a stacked one up and down.
    int step = 0;
    const bool sideBySide = orientation() == Qt::Horizontal;
    switch (event->key()) {
        case Qt::Key_Left:
            step = sideBySide ? -1 : 0;
            break;
        case Qt::Key_Right:
            step = sideBySide ? 1 : 0;
            break;
        case Qt::Key_Up:
            step = sideBySide ? 0 : -1;
            break;
        case Qt::Key_Down:
            step = sideBySide ? 0 : 1;
            break;
        default:
            break;
    }
    // Left in a side-by-side split passes -0.05, while in a stacked split it leaves step at 0 and
    // goes to the base class, as does any key once the work area is gone.
    if (step != 0 && container_->area()) {
        container_->area()->nudgeDivider(container_->nodeId(), step * kKeyStep);
        return;
    }
    QSplitterHandle::keyPressEvent(event);
}

void SplitHandle::focusInEvent(QFocusEvent *event) {
    QSplitterHandle::focusInEvent(event);
    update();
}

void SplitHandle::focusOutEvent(QFocusEvent *event) {
    QSplitterHandle::focusOutEvent(event);
    update();
}

}  // namespace vkt
