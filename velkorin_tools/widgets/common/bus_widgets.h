// Small widgets the bus panels share, so their buttons look alike.
#pragma once

#include <QString>

class QPushButton;
class QWidget;

namespace bus {

// A flat button filled with `colour` (a CSS colour), white text, greyed when
// disabled and outlined when it has the keyboard focus. `hPadding` is the
// horizontal padding in pixels (panels with many buttons in a row use less).
QPushButton *colouredButton(const QString &colour, QWidget *parent, int hPadding = 18);

}  // namespace bus
