// Opens the I2C tab of a board ("iic_panel_" + serial number, titled
// "IIC通信-SN:{0}"), or shows it when it is open.
#pragma once

class QString;

void openIicPanel(const QString &model, int sn);
