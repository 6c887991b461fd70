// Opens the IO voltage tab of a board ("port_level_panel_" + serial number,
// for the feature key "port_level"), or shows it with its state when it is
// open.
#pragma once

#include "services/device_info.h"

#include <QString>

QString portLevelPanelTabId(int sn);
void openPortLevelPanel(const DeviceInfo &device);
