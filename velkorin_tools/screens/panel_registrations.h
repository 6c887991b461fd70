// The openers of the test panel's cards, by the feature keys of the feature
// list, registered with the panel opener registry. The start-up calls
// registerPanels() once; each family's registration is also callable alone.
#pragma once

// Every family below, once (later calls do nothing).
void registerPanels();

// The shell's own card: the device information ("device_info").
void registerShellPanels();
// IO speed ("io_speed"), link settings ("link_uart"), firmware update
// ("iap"), network settings ("net_config"), MQTT settings ("mqtt_config") and
// the serial number ("editSn").
void registerMaintenancePanels();
// "gpio_16", "gpio_32", "gpio_80", "dio_2di2do" ... "dio_16di16do",
// "poweron_gpio_16", "poweron_gpio_32", "poweron_gpio_80", "poweron_2di2do"
// ... "poweron_16di16do" and "port_level". One tab per board and panel:
// opening it again shows the open tab with its state.
void registerDigitalIoPanels();
// "iic" and "eeprom".
void registerIicEepromPanels();
// "spi", "uart" and "mipi_rffe".
void registerSpiUartRffePanels();
// "pwm", "adc", "dac" and "poweron_pwm" (the test panel itself offers
// "poweron_pwm" only to firmware 3.6.0 and newer).
void registerPwmAnalogPanels();
