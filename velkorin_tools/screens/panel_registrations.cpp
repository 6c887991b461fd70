/*
 * Fills the panel opener registry: each entry pairs a feature key with a lambda that takes a
 * board's DeviceInfo and calls one widget's open function. registerPanels() runs the six family
 * functions behind a one-time guard. The family functions have no guard of their own, so calling
 * one directly registers its keys again. The lambdas narrow the record to what the panel takes:
 * the serial number alone, the serial number with the model or the firmware number, or the whole
 * record.
 */
#include "screens/panel_registrations.h"

#include "widgets/adc/adc_opener.h"
#include "widgets/common/panel_openers.h"
#include "widgets/common/pin_types.h"
#include "widgets/dac/dac_opener.h"
#include "widgets/device_info/device_info_opener.h"
#include "widgets/dio/dio_opener.h"
#include "widgets/eeprom/eeprom_opener.h"
#include "widgets/firmware/firmware_opener.h"
#include "widgets/gpio/gpio_opener.h"
#include "widgets/iic/iic_opener.h"
#include "widgets/io_speed/io_speed_opener.h"
#include "widgets/link_uart/link_uart_opener.h"
#include "widgets/mipi_rffe/mipi_rffe_opener.h"
#include "widgets/mqtt/mqtt_opener.h"
#include "widgets/network_settings/network_settings_opener.h"
#include "widgets/port_level/port_level_opener.h"
#include "widgets/poweron_io/poweron_io_opener.h"
#include "widgets/poweron_pwm/poweron_pwm_opener.h"
#include "widgets/pwm/pwm_opener.h"
#include "widgets/sn_edit/sn_edit_opener.h"
#include "widgets/spi/spi_opener.h"
#include "widgets/uart/uart_opener.h"

void registerPanels() {
    // Set before the families run, so a call made from inside one of them returns at once. It is a
    // plain bool without a lock, so the calls have to come from one thread.
    static bool done = false;
    if (done) return;
    done = true;
    registerShellPanels();
    registerMaintenancePanels();
    registerDigitalIoPanels();
    registerIicEepromPanels();
    registerSpiUartRffePanels();
    registerPwmAnalogPanels();
}

void registerShellPanels() {
    registerPanelOpener(QStringLiteral("device_info"),
                        [](const DeviceInfo &d) { openDeviceInfoPanel(d.sn); });
}

void registerMaintenancePanels() {
    registerPanelOpener(QStringLiteral("io_speed"),
                        [](const DeviceInfo &d) { openIoSpeedPanel(d.sn); });
    registerPanelOpener(QStringLiteral("link_uart"),
                        [](const DeviceInfo &d) { openLinkUartPanel(d.sn); });
    registerPanelOpener(QStringLiteral("iap"),
                        [](const DeviceInfo &d) { openFirmwarePanel(d.sn); });
    // This panel also gets the packed firmware number, which compares directly with the gates in
    // device_info.h: "4.6.0" arrives as 0x04060000. A board whose version text has no digits
    // arrives as 0, below both gates.
    registerPanelOpener(QStringLiteral("net_config"), [](const DeviceInfo &d) {
        openNetworkSettingsPanel(d.firmwareVersionNumber, d.sn);
    });
    registerPanelOpener(QStringLiteral("mqtt_config"),
                        [](const DeviceInfo &d) { openMqttSettingsPanel(d.sn); });
    registerPanelOpener(QStringLiteral("editSn"),
                        [](const DeviceInfo &d) { openSnEditPanel(d.sn); });
}

void registerDigitalIoPanels() {
    // The pin count is captured by value because the opener runs long after the loop variable is
    // gone. The turn for 16 adds "gpio_16" and "poweron_gpio_16", both passing 16 to their panel.
    for (int pins : {16, 32, 80}) {
        registerPanelOpener(QStringLiteral("gpio_%1").arg(pins),
                            [pins](const DeviceInfo &d) { openGpioPanel(d, pins); });
        registerPanelOpener(QStringLiteral("poweron_gpio_%1").arg(pins),
                            [pins](const DeviceInfo &d) { openPoweronGpioPanel(d, pins); });
    }
    // The key's word and the captured number come from the same loop value and must stay together:
    // 2 gives "dio_2di2do" and "poweron_2di2do", and both openers pass 2.
    for (int channels : {2, 4, 8, 16}) {
        const QString word = digital_io::channelsWord(channels);
        registerPanelOpener(QStringLiteral("dio_") + word,
                            [channels](const DeviceInfo &d) { openDioPanel(d, channels); });
        registerPanelOpener(QStringLiteral("poweron_") + word,
                            [channels](const DeviceInfo &d) { openPoweronDioPanel(d, channels); });
    }
    registerPanelOpener(QStringLiteral("port_level"),
                        [](const DeviceInfo &d) { openPortLevelPanel(d); });
}

void registerIicEepromPanels() {
    registerPanelOpener(QStringLiteral("iic"),
                        [](const DeviceInfo &d) { openIicPanel(d.model, d.sn); });
    registerPanelOpener(QStringLiteral("eeprom"),
                        [](const DeviceInfo &d) { openEepromPanel(d.model, d.sn); });
}

void registerSpiUartRffePanels() {
    registerPanelOpener(QStringLiteral("spi"),
                        [](const DeviceInfo &d) { openSpiPanel(d.model, d.sn); });
    registerPanelOpener(QStringLiteral("uart"),
                        [](const DeviceInfo &d) { openUartPanel(d.model, d.sn); });
    registerPanelOpener(QStringLiteral("mipi_rffe"),
                        [](const DeviceInfo &d) { openMipiRffePanel(d.sn); });
}

void registerPwmAnalogPanels() {
    registerPanelOpener(QStringLiteral("pwm"), [](const DeviceInfo &d) { openPwmPanel(d.sn); });
    registerPanelOpener(QStringLiteral("adc"), [](const DeviceInfo &d) { openAdcPanel(d.sn); });
    registerPanelOpener(QStringLiteral("dac"),
                        [](const DeviceInfo &d) { openDacPanel(d.model, d.sn); });
    // The opener checks no firmware version itself; whoever offers the key has to.
    registerPanelOpener(QStringLiteral("poweron_pwm"),
                        [](const DeviceInfo &d) { openPoweronPwmPanel(d.sn); });
}
