// Opens the MIPI RFFE panel of a board: tab "mipi_rffe_panel_" + serial
// number, titled "MIPI RFFE-SN:" + serial number (the same in both languages).
#pragma once

#include <QString>

QString mipiRffeTabId(int sn);
void openMipiRffePanel(int sn);
