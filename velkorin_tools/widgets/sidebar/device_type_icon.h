// The icon of a device type in the sidebar: USB, network, serial link (a
// cable), and a device with a question mark for any other type.
#pragma once

#include <QIcon>

class QWidget;

QIcon deviceTypeIcon(int deviceType, const QWidget *widget);
