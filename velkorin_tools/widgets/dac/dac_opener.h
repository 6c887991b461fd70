// Opens the DAC tab of a board ("dac_panel_" + serial number), or shows it
// when it is open. The model text picks the panel's options.
#pragma once

#include <QString>

void openDacPanel(const QString &model, int sn);
