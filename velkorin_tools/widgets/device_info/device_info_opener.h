// Opens the device information tab of a board, or shows it when it is open.
#pragma once

#include <QString>

QString deviceInfoTabId(int sn);  // "device_info_panel_" + serial number
void openDeviceInfoPanel(int sn);
