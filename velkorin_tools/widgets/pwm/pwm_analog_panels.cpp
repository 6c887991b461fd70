/*
 * Fills the test panel's opener registry with one lambda per feature key. Each takes from the
 * DeviceInfo what its panel needs: the serial number, and for the DAC also the model, passed
 * first.
 */
#include "widgets/pwm/pwm_analog_panels.h"

#include "widgets/adc/adc_opener.h"
#include "widgets/dac/dac_opener.h"
#include "widgets/poweron_pwm/poweron_pwm_opener.h"
#include "widgets/pwm/pwm_opener.h"
#include "widgets/test_panel/panel_openers.h"

void registerPwmAnalogPanels() {
    registerPanelOpener(QStringLiteral("pwm"), [](const DeviceInfo &d) { openPwmPanel(d.sn); });
    registerPanelOpener(QStringLiteral("adc"), [](const DeviceInfo &d) { openAdcPanel(d.sn); });
    registerPanelOpener(QStringLiteral("dac"),
                        [](const DeviceInfo &d) { openDacPanel(d.model, d.sn); });
    registerPanelOpener(QStringLiteral("poweron_pwm"),
                        [](const DeviceInfo &d) { openPoweronPwmPanel(d.sn); });
}
