// Opens the power-on I/O tab of a board ("poweron_gpio_80_panel_" or
// "poweron_dio_4di4do_panel_" + serial number, for the feature keys
// "poweron_gpio_16" ... "poweron_gpio_80" and "poweron_2di2do" ...
// "poweron_16di16do"), or shows it with its state when it is open.
#pragma once

#include "services/device_info.h"

#include <QString>

QString poweronGpioPanelTabId(int pinCount, int sn);
QString poweronDioPanelTabId(int channels, int sn);
void openPoweronGpioPanel(const DeviceInfo &device, int pinCount = 16);
void openPoweronDioPanel(const DeviceInfo &device, int channels);
