// The message bar: short notices along the bottom of the window, red for a
// failure and green for a success, one text each; notices asked for in quick
// succession are shown one after the other.
#pragma once

#include <QString>

class QWidget;

namespace message_bar {

enum class Kind { Failure, Success };

constexpr int kDefaultMsecs = 3000;

// Queues a notice on `anchor`'s window. Plain text; screen readers are told.
void show(QWidget *anchor, Kind kind, const QString &text, int msecs = kDefaultMsecs);
inline void failure(QWidget *anchor, const QString &text, int msecs = kDefaultMsecs) {
    show(anchor, Kind::Failure, text, msecs);
}
inline void success(QWidget *anchor, const QString &text, int msecs = kDefaultMsecs) {
    show(anchor, Kind::Success, text, msecs);
}

// The text shown now on `anchor`'s window ("" when none), and how many wait.
QString currentText(QWidget *anchor);
int pending(QWidget *anchor);

}  // namespace message_bar
