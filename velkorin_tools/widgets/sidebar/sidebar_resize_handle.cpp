/*
 * Turns mouse drags and arrow keys into `dragged` signals that carry a horizontal step in pixels,
 * and paints the strip as a thin line. A left press records the position that the following moves
 * are measured from, and a release ends the drag. The handle does not resize anything but itself;
 * the receiver of the signal applies the step.
 */
#include "widgets/sidebar/sidebar_resize_handle.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace {

// Screen readers see a grip, not an anonymous area.
QAccessibleInterface *gripFactory(const QString &className, QObject *object) {
    if (className == QLatin1String("SidebarResizeHandle") && object != nullptr &&
        object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Grip);
    return nullptr;
}

}  // namespace

SidebarResizeHandle::SidebarResizeHandle(QWidget *parent) : QWidget(parent) {
    // A static local is initialised once, so further handles do not install the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(gripFactory);
        return true;
    }();
    (void)installed;
    setObjectName(QStringLiteral("sidebarResizeHandle"));
    setFixedWidth(kWidth);
    setCursor(Qt::SizeHorCursor);
    setFocusPolicy(Qt::StrongFocus);
}

void SidebarResizeHandle::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    dragging_ = true;
    // Global coordinates, because the handle itself shifts as the sidebar grows and a local x
    // would shift with it.
    lastX_ = event->globalPosition().x();
    event->accept();
}

void SidebarResizeHandle::mouseMoveEvent(QMouseEvent *event) {
    if (!dragging_) return QWidget::mouseMoveEvent(event);
    const double x = event->globalPosition().x();
    const double dx = x - lastX_;
    // Each step counts from the previous event: a press at 200 and moves to 203 and 201 emit +3
    // and -2.
    lastX_ = x;
    if (dx != 0) emit dragged(dx);
    event->accept();
}

void SidebarResizeHandle::mouseReleaseEvent(QMouseEvent *event) {
    dragging_ = false;
    QWidget::mouseReleaseEvent(event);
}

void SidebarResizeHandle::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Left) {
        emit dragged(-kKeyStep);
    } else if (event->key() == Qt::Key_Right) {
        emit dragged(kKeyStep);
    } else {
        QWidget::keyPressEvent(event);
    }
}

void SidebarResizeHandle::paintEvent(QPaintEvent *) {
    QPainter p(this);
    const QColor line =
        hasFocus() ? palette().color(QPalette::Highlight) : palette().color(QPalette::Mid);
    // With a width of 5 the plain line fills x = 2 and the focused one x = 1 to 3, both centred.
    p.fillRect(QRect(width() / 2 - (hasFocus() ? 1 : 0), 0, hasFocus() ? 3 : 1, height()), line);
}
