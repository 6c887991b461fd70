/*
 * Brings the ADC chart into Qt's accessibility tree: after install(), Qt passes class names and
 * objects to the factory, which wraps charts, and a Description query reads the chart's summary()
 * at that moment.
 */
#include "widgets/adc/adc_waveform_chart_accessible.h"

#include "widgets/adc/adc_waveform_chart.h"

namespace {
QAccessibleInterface *factory(const QString &className, QObject *object) {
    if (className == QLatin1String("AdcWaveformChart") && object != nullptr &&
        object->isWidgetType())
        return new AdcWaveformChartAccessible(static_cast<AdcWaveformChart *>(object));
    // Qt asks about other classes too; null lets it try its remaining factories.
    return nullptr;
}
}  // namespace

AdcWaveformChartAccessible::AdcWaveformChartAccessible(AdcWaveformChart *chart)
    : QAccessibleWidget(chart, QAccessible::Chart) {}

void AdcWaveformChartAccessible::install() {
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
}

AdcWaveformChart *AdcWaveformChartAccessible::chart() const {
    return static_cast<AdcWaveformChart *>(widget());
}

QString AdcWaveformChartAccessible::text(QAccessible::Text t) const {
    if (t == QAccessible::Description) return chart()->summary();
    return QAccessibleWidget::text(t);
}
