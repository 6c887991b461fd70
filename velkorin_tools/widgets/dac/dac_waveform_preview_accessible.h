// What screen readers and UI drivers see of the DAC preview: a chart named
// like its card, described by its point count and code range.
#pragma once

#include <QAccessibleWidget>

class DacWaveformPreview;

class DacWaveformPreviewAccessible : public QAccessibleWidget {
  public:
    explicit DacWaveformPreviewAccessible(DacWaveformPreview *preview);

    // Registers the factory once per process.
    static void install();

    QString text(QAccessible::Text t) const override;
};
