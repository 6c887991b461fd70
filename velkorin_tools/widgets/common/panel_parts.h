// Parts the analog panels share, so their cards, headings and action
// buttons look alike.
#pragma once

#include <QString>

class QFrame;
class QLabel;

namespace panel_parts {

// A white card with a light border and round corners (the style sheet's
// "card" role), named `objectName`.
QFrame *card(const QString &objectName);
// A bold heading a little larger than the body text.
QLabel *heading();

}  // namespace panel_parts
