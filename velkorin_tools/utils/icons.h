// The style's standard icons, built once per process. Building one reads a
// set of pictures at every size; menus, tab headers and list rows would
// otherwise build the same icon again for each item. Interface thread only.
#pragma once

#include <QIcon>
#include <QStyle>

namespace icons {

const QIcon &standard(QStyle::StandardPixmap which);
// A theme icon when the desktop has one, else the standard icon.
QIcon themed(const char *themeName, QStyle::StandardPixmap fallback);

}  // namespace icons
