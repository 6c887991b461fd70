// Opens the tab of a device the last scan found busy. Unlike the other
// openers it replaces an open tab of the same id, so the tab always shows the
// record of the latest scan.
#pragma once

#include "services/device_info.h"

#include <QString>

QString busyDeviceTabId(int sn);  // "busy_device_" + serial number
void openBusyDevicePanel(const DeviceInfo &device);
