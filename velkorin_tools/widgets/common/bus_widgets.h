// Small widgets the bus panels share, so their buttons look alike.
#pragma once

class QPushButton;
class QWidget;

namespace bus {

// A flat button filled with the colour of `tone` ("blue", "orange", "green",
// "slate" or "purple"; the colours are in the application style sheet), white
// text, greyed when disabled and outlined when it has the keyboard focus.
// `narrow` gives less horizontal padding (panels with many buttons in a row).
QPushButton *colouredButton(const char *tone, QWidget *parent, bool narrow = false);

}  // namespace bus
