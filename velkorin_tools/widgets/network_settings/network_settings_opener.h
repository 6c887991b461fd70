// Opens the network settings tab of a board ("net_config_panel_" + serial
// number), or shows it when it is open.
#pragma once

#include <QString>

#include <cstdint>

QString networkSettingsTabId(int sn);
void openNetworkSettingsPanel(std::int64_t versionNumber, int sn);
