// Parts the analog panels share, so their cards, headings and action
// buttons look alike.
#pragma once

#include <QString>

class QFrame;
class QLabel;

namespace panel_parts {

// A white card with a light border and round corners; `objectName` scopes
// the style sheet to the card itself.
QFrame *card(const QString &objectName);
// A bold heading a little larger than the body text.
QLabel *heading();
// The style sheet of a filled action button: `colour` at rest, `pressed`
// while pressed, outlined with the focus, grey when disabled.
// `padding` is the CSS padding (panels with many buttons in a row use less).
QString actionStyle(const char *colour, const char *pressed, const char *padding = "8px 18px");

}  // namespace panel_parts
