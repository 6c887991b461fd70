// Short notices at the bottom of a window that go away by themselves.
#pragma once

#include <QString>

class QLabel;
class QWidget;

class Notice {
  public:
    static constexpr int kDefaultMsecs = 3000;

    // Shows `text` (plain text) at the bottom centre of `anchor`'s window for
    // `msecs`, replacing the notice that window shows. Screen readers are told.
    // Returns the notice's label (owned by the window).
    static QLabel *show(QWidget *anchor, const QString &text, int msecs = kDefaultMsecs);

    // The notice `anchor`'s window shows now, or null.
    static QLabel *current(QWidget *anchor);
};
