// Opens the firmware update tab of a board ("iap_panel_" + serial number),
// or shows it when it is open.
#pragma once

#include <QString>

QString firmwareTabId(int sn);
void openFirmwarePanel(int sn);
