// Opens the ADC tab of a board ("adc_panel_" + serial number), or shows it
// when it is open.
#pragma once

void openAdcPanel(int sn);
