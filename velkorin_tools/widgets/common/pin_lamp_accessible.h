// What screen readers and UI drivers see of a pin lamp: an indicator (not a
// control) named by its owner, described by its level.
#pragma once

#include <QAccessibleWidget>

namespace digital_io {

class PinLamp;

class PinLampAccessible : public QAccessibleWidget {
  public:
    explicit PinLampAccessible(PinLamp *lamp);

    // Registers the interface for every lamp (once per process).
    static void install();

    QString text(QAccessible::Text t) const override;
};

}  // namespace digital_io
