/*
 * Derives the tab id from pin count and serial number, and passes openPanelTab a factory that
 * builds the panel; 32 pins give the prefix "gpio_32_panel_".
 */
#include "widgets/gpio/gpio_opener.h"

#include "widgets/common/panel_openers.h"
#include "widgets/gpio/gpio_ui.h"

#include <QIcon>

QString gpioPanelTabId(int pinCount, int sn) {
    return panelTabId(QStringLiteral("gpio_%1_panel_").arg(pinCount), sn);
}

void openGpioPanel(const DeviceInfo &device, int pinCount) {
    const int sn = device.sn;
    openPanelTab(
        gpioPanelTabId(pinCount, sn), QStringLiteral("数字IO-SN:{0}"), {sn},
        [sn, pinCount] { return new GpioPanel(sn, pinCount); },
        QIcon(QStringLiteral(":/assets/icons/gpio.svg")));
}
