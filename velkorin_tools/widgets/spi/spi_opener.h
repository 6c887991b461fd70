// Opens the SPI panel of a board: tab "spi_panel_" + serial number, titled
// "SPI通信-SN:{0}" with the serial number.
#pragma once

#include <QString>

QString spiTabId(int sn);
void openSpiPanel(const QString &model, int sn);
