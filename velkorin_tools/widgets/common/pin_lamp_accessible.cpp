/*
 * Plugs an accessibility interface for lamps into Qt. Qt calls the factory when a client asks
 * about an object, and text() then answers from the widget's current description, so no level is
 * stored here.
 */
#include "widgets/common/pin_lamp_accessible.h"

#include "widgets/common/pin_lamp.h"

namespace digital_io {

namespace {
QAccessibleInterface *factory(const QString &className, QObject *object) {
    // className() includes the namespace, so the name is taken from the meta object; a null result
    // leaves the object to Qt's other factories.
    if (className == QLatin1String(PinLamp::staticMetaObject.className()))
        if (auto *lamp = qobject_cast<PinLamp *>(object)) return new PinLampAccessible(lamp);
    return nullptr;
}
}  // namespace

PinLampAccessible::PinLampAccessible(PinLamp *lamp)
    : QAccessibleWidget(lamp, QAccessible::Indicator) {}

void PinLampAccessible::install() {
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
}

QString PinLampAccessible::text(QAccessible::Text t) const {
    // The level is also the indicator's value, for readers that ask for it.
    if (t == QAccessible::Value) return widget()->accessibleDescription();
    return QAccessibleWidget::text(t);
}

}  // namespace digital_io
