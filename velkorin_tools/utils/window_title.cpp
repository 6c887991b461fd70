/*
 * Sets a window's caption; an empty title leaves the old one.
 */
#include "utils/window_title.h"

#include <QWidget>

void applyNativeWindowTitle(QWidget *window, const QString &title) {
    if (window == nullptr || title.isEmpty()) return;
    window->setWindowTitle(title);
}
