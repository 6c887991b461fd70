// Opens the serial-number tab of a board ("edit_sn_panel_" + serial number),
// or shows it when it is open.
#pragma once

#include <QString>

QString snEditTabId(int sn);
void openSnEditPanel(int sn);
