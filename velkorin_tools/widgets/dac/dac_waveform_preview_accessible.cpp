/*
 * Gives the DAC preview its own accessible object, so that its description is the preview's
 * current summary. install registers a factory with Qt, which calls it with an object's class name
 * when it needs an interface.
 */
#include "widgets/dac/dac_waveform_preview_accessible.h"

#include "widgets/dac/dac_waveform_preview.h"

namespace {
QAccessibleInterface *factory(const QString &className, QObject *object) {
    if (className == QLatin1String("DacWaveformPreview") && object != nullptr &&
        object->isWidgetType())
        return new DacWaveformPreviewAccessible(static_cast<DacWaveformPreview *>(object));
    // Null means this factory does not handle the object.
    return nullptr;
}
}  // namespace

DacWaveformPreviewAccessible::DacWaveformPreviewAccessible(DacWaveformPreview *preview)
    : QAccessibleWidget(preview, QAccessible::Chart) {}

void DacWaveformPreviewAccessible::install() {
    // The static's initializer runs once, so repeated calls do not register the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
}

QString DacWaveformPreviewAccessible::text(QAccessible::Text t) const {
    if (t == QAccessible::Description)
        return static_cast<DacWaveformPreview *>(widget())->summary();
    return QAccessibleWidget::text(t);
}
