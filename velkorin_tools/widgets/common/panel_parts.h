// Parts the analog panels share, so their cards, headings and action
// buttons look alike.
#pragma once

#include <QString>

class QFrame;
class QLabel;
class QWidget;

namespace panel_parts {

// A white card with a light border and round corners (the style sheet's
// "card" role), named `objectName`.
QFrame *card(const QString &objectName);
// A bold heading a little larger than the body text.
QLabel *heading();
// A label the screen never shows, whose text a screen reader says for
// `field` (on Linux it says a field's label in place of its name). It goes
// beside the field, where Qt looks for the labels of a widget.
QLabel *readerLabel(QWidget *field);

}  // namespace panel_parts
