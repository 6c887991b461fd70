// Opens the test panel of a board that is free, or shows its open tab.
#pragma once

#include "services/device_info.h"

#include <QString>

QString testPanelTabId(int sn);  // "test_panel_" + serial number
void openTestPanel(const DeviceInfo &device);
