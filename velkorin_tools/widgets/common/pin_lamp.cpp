/*
 * Draws a pin's level as a circle and mirrors it in the widget's accessible description. look_ is
 * the single source: setLook() changes it, and paintEvent(), sizeHint() and retranslate() each
 * derive their part from it.
 */
#include "widgets/common/pin_lamp.h"

#include "l10n/l10n.h"
#include "widgets/common/pin_lamp_accessible.h"

#include <QPainter>

namespace digital_io {

PinLamp::PinLamp(Look look, QWidget *parent) : QWidget(parent), look_(look) {
    PinLampAccessible::install();
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    retranslate();
}

void PinLamp::setLook(Look look) {
    if (look == look_) return;
    look_ = look;
    // Inert is 20 px and the two level looks are 24 px, so the layout has to be told that the hint
    // may differ.
    updateGeometry();
    update();
    retranslate();
}

void PinLamp::retranslate() {
    const QString text = look_ == Look::High  ? l10n::tr("高")
                         : look_ == Look::Low ? l10n::tr("低")
                                              : QString();
    if (accessibleDescription() != text) setAccessibleDescription(text);
}

QSize PinLamp::sizeHint() const { return look_ == Look::Inert ? QSize(20, 20) : QSize(24, 24); }

void PinLamp::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QSize s = sizeHint();
    QRectF r((width() - s.width()) / 2.0, (height() - s.height()) / 2.0, s.width(), s.height());
    // A 2 px pen reaches 1 px beyond its path: a 24 px lamp is drawn as a 22 px ellipse, so the
    // rim is not clipped.
    r.adjust(1, 1, -1, -1);
    QColor fill;
    QColor rim(0x9e, 0x9e, 0x9e);
    switch (look_) {
        case Look::High:
            fill = QColor(0x2e, 0xb8, 0x4b);
            break;
        case Look::Low:
            fill = QColor(0x21, 0x21, 0x21);
            break;
        case Look::Inert:
            fill = QColor(0xe0, 0xe0, 0xe0);
            break;
    }
    p.setPen(QPen(rim, 2));
    p.setBrush(fill);
    p.drawEllipse(r);
}

}  // namespace digital_io
