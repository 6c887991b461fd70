// The openers of the digital I/O panels, by the feature keys of the test
// panel's cards: "gpio_16", "gpio_32", "gpio_80", "dio_2di2do" ...
// "dio_16di16do", "poweron_gpio_16", "poweron_gpio_32", "poweron_gpio_80",
// "poweron_2di2do" ... "poweron_16di16do" and "port_level". One tab per
// board and panel: opening it again shows the open tab with its state.
#pragma once

#include "services/device_info.h"

#include <QString>

// Registers every opener above with the test panel (call once at start-up).
void registerDigitalIoPanels();

// The tab ids ("gpio_32_panel_" + sn, "poweron_gpio_80_panel_" + sn, ...).
QString gpioPanelTabId(int pinCount, int sn);
QString dioPanelTabId(int channels, int sn);
QString poweronGpioPanelTabId(int pinCount, int sn);
QString poweronDioPanelTabId(int channels, int sn);
QString portLevelPanelTabId(int sn);

void openGpioPanel(const DeviceInfo &device, int pinCount);
void openDioPanel(const DeviceInfo &device, int channels);
void openPoweronGpioPanel(const DeviceInfo &device, int pinCount = 16);
void openPoweronDioPanel(const DeviceInfo &device, int channels);
void openPortLevelPanel(const DeviceInfo &device);
