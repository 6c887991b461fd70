// Opens the EEPROM tab of a board ("eeprom_panel_" + serial number, titled
// "EEPROM读写-SN:{0}"), or shows it when it is open.
#pragma once

class QString;

void openEepromPanel(const QString &model, int sn);
