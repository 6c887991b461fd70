/*
 * Opens a board's power-on I/O tab by giving openPanelTab an id, a title, an icon and a function
 * that constructs the panel. The GPIO and DIO openers differ in the id and in the panel class they
 * construct.
 */
#include "widgets/poweron_io/poweron_io_opener.h"

#include "widgets/common/panel_openers.h"
#include "widgets/common/pin_types.h"
#include "widgets/poweron_io/poweron_dio_ui.h"
#include "widgets/poweron_io/poweron_gpio_ui.h"

#include <QIcon>

namespace {

const char kPoweronTitle[] = "上电IO-SN:{0}";

QIcon boardIcon() { return QIcon(QStringLiteral(":/assets/icons/gpio.svg")); }

}  // namespace

// The pin count is part of the id, so the same serial number with 16 and with 80 pins gives two
// different ids.
QString poweronGpioPanelTabId(int pinCount, int sn) {
    return panelTabId(QStringLiteral("poweron_gpio_%1_panel_").arg(pinCount), sn);
}

QString poweronDioPanelTabId(int channels, int sn) {
    return panelTabId(
        QStringLiteral("poweron_dio_%1_panel_").arg(digital_io::channelsWord(channels)), sn);
}

void openPoweronGpioPanel(const DeviceInfo &device, int pinCount) {
    const int sn = device.sn;
    const std::int64_t firmware = device.firmwareVersionNumber;
    // The lambda captures copies instead of the device reference, so it does not depend on how
    // long the caller's device lives.
    openPanelTab(
        poweronGpioPanelTabId(pinCount, sn), QString::fromUtf8(kPoweronTitle), {sn},
        [sn, firmware, pinCount] { return new PoweronGpioPanel(sn, firmware, pinCount); },
        boardIcon());
}

void openPoweronDioPanel(const DeviceInfo &device, int channels) {
    const int sn = device.sn;
    const std::int64_t firmware = device.firmwareVersionNumber;
    openPanelTab(
        poweronDioPanelTabId(channels, sn), QString::fromUtf8(kPoweronTitle), {sn},
        [sn, firmware, channels] { return new PoweronDioPanel(sn, firmware, channels); },
        boardIcon());
}
