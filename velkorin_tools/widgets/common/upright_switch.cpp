/*
 * Paints a checkable button as a vertical track with a round knob, at the top when checked. The
 * base class keeps the checked state and handles input; the painting reads that state and
 * multiplies its sizes by scale_.
 */
#include "widgets/common/upright_switch.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionFocusRect>

namespace digital_io {

namespace {
constexpr double kTrackWidth = 22;
constexpr double kTrackHeight = 40;
}  // namespace

UprightSwitch::UprightSwitch(QWidget *parent, double scale)
    : QAbstractButton(parent), scale_(scale) {
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize UprightSwitch::sizeHint() const {
    // Four extra pixels leave about 2 on each side for the focus frame: 26 by 44 at scale 1.0, 15
    // by 24 at 0.5.
    return QSize(qRound(kTrackWidth * scale_) + 4, qRound(kTrackHeight * scale_) + 4);
}

bool UprightSwitch::hitButton(const QPoint &pos) const { return rect().contains(pos); }

void UprightSwitch::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double w = kTrackWidth * scale_, h = kTrackHeight * scale_;
    const QRectF track((width() - w) / 2.0, (height() - h) / 2.0, w, h);
    const bool on = isChecked();
    QColor trackColor = on ? QColor(0x2e, 0xb8, 0x4b) : QColor(0xbd, 0xbd, 0xbd);
    if (!isEnabled()) trackColor = trackColor.lighter(130);
    p.setPen(Qt::NoPen);
    p.setBrush(trackColor);
    p.drawRoundedRect(track, w / 2, w / 2);
    // At scale 1.0 the knob is 18 wide with a gap of 2, so its top lies 2 below the track's top
    // when on and 20 below when off.
    const double knob = w - 4 * scale_;
    const double x = track.left() + (w - knob) / 2;
    const double y = on ? track.top() + (w - knob) / 2 : track.bottom() - (w - knob) / 2 - knob;
    p.setBrush(Qt::white);
    p.setPen(QPen(QColor(0, 0, 0, 40), 1));
    p.drawEllipse(QRectF(x, y, knob, knob));
    if (hasFocus()) {
        QStyleOptionFocusRect o;
        o.initFrom(this);
        o.rect = rect();
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &o, &p, this);
    }
}

}  // namespace digital_io
