// Small pieces the maintenance panels (IO speed, link settings, firmware,
// network, MQTT, serial number) build their screens from.
#pragma once

#include <QString>

class QBoxLayout;
class QFrame;
class QLabel;
class QProgressBar;
class QVBoxLayout;
class QWidget;

namespace maintenance_ui {

// A label for plain text (texts from boards, files and the network never
// become markup).
QLabel *plainLabel(QWidget *parent, const QString &objectName = QString());
// A plain-text label the user can select and copy.
QLabel *selectableLabel(QWidget *parent, const QString &objectName = QString());
// A small indeterminate busy indicator, hidden until shown.
QProgressBar *busyIndicator(QWidget *parent, const QString &objectName, int width = 48);
// Lays `panel` out as a column centred in it, at most `maxWidth` wide, and
// returns the column's layout. With `scroll` the column scrolls vertically.
QVBoxLayout *centredColumn(QWidget *panel, int maxWidth, bool scroll = false);
// A framed box inside a column; returns its layout.
QVBoxLayout *framedBox(QWidget *parent, QBoxLayout *into, const QString &objectName);
// Grey text for notes and hints.
void mute(QLabel *label);
// Red text for errors, green for success.
void tintError(QLabel *label);
void tintSuccess(QLabel *label);

}  // namespace maintenance_ui
