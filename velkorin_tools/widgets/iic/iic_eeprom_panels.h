// The openers of the I2C and EEPROM panels, registered for their feature keys
// ("iic", "eeprom") so the test panel's cards open them.
#pragma once

class QString;

// Tab "iic_panel_<sn>", titled "IIC通信-SN:{0}".
void openIicPanel(const QString &model, int sn);
// Tab "eeprom_panel_<sn>", titled "EEPROM读写-SN:{0}".
void openEepromPanel(const QString &model, int sn);

void registerIicEepromPanels();
