// What screen readers and UI drivers see of the ADC chart: a chart named
// like its heading, whose description lists each drawn channel with its
// sample count and latest code.
#pragma once

#include <QAccessibleWidget>

class AdcWaveformChart;

class AdcWaveformChartAccessible : public QAccessibleWidget {
  public:
    explicit AdcWaveformChartAccessible(AdcWaveformChart *chart);

    // Registers the factory once per process.
    static void install();

    QString text(QAccessible::Text t) const override;

  private:
    AdcWaveformChart *chart() const;
};
