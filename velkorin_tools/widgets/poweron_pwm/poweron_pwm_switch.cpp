/*
 * Paints a check box as a sliding switch and leaves its checked state and signals to QCheckBox.
 */
#include "widgets/poweron_pwm/poweron_pwm_switch.h"

#include <QPainter>

PoweronPwmSwitch::PoweronPwmSwitch(QWidget *parent) : QCheckBox(parent) {
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
}

void PoweronPwmSwitch::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // At 40 by 22 the track is 36 by 14, and the radius of 7 makes its ends half circles.
    const QRectF track(2, 4, width() - 4, height() - 8);
    const bool on = isChecked();
    QColor trackColour = on ? QColor(0x21, 0x96, 0xF3) : QColor(0xBD, 0xBD, 0xBD);
    if (!isEnabled()) trackColour = trackColour.lighter(140);
    p.setPen(Qt::NoPen);
    p.setBrush(trackColour);
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const double d = height() - 4;
    // The knob is 18 wide, so its left edge is at 1 when off and at 40 - 18 - 1 = 21 when on.
    const QRectF knob(on ? width() - d - 1 : 1, 2, d, d);
    p.setBrush(isEnabled() ? QColor(Qt::white) : QColor(0xF5, 0xF5, 0xF5));
    p.setPen(QPen(QColor(0, 0, 0, 60), 1));
    p.drawEllipse(knob);
    // The base class does not paint here, so keyboard focus has to be drawn by hand.
    if (hasFocus()) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(0x1E, 0x3A, 0x5F), 1, Qt::DotLine));
        p.drawRoundedRect(rect().adjusted(0, 0, -1, -1), height() / 2.0, height() / 2.0);
    }
}
