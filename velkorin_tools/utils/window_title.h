// Writes the main window's caption. Qt sets the caption on every platform, so
// this is one call on the window; on Windows the same call reaches the native
// caption that the task switcher shows.
#pragma once

#include <QString>

class QWidget;

void applyNativeWindowTitle(QWidget *window, const QString &title);
