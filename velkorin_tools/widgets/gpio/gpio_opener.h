// Opens the digital I/O tab of a GPIO board ("gpio_32_panel_" + serial
// number, for the feature keys "gpio_16", "gpio_32" and "gpio_80"), or shows
// it with its state when it is open.
#pragma once

#include "services/device_info.h"

#include <QString>

QString gpioPanelTabId(int pinCount, int sn);
void openGpioPanel(const DeviceInfo &device, int pinCount);
