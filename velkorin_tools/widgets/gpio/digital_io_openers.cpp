/*
 * Opens the digital I/O, power-on and port level panels as tabs and registers an opener for each
 * supported size. Each open function builds a tab id from the panel kind, its size and the serial
 * number, then hands openPanelTab() a title, its argument and a factory that creates the widget.
 * The ids passed to registerPanelOpener() are separate from the tab ids and are spelled
 * differently.
 */
#include "widgets/gpio/digital_io_openers.h"

#include "widgets/dio/dio_ui.h"
#include "widgets/gpio/gpio_ui.h"
#include "widgets/port_level/port_level_ui.h"
#include "widgets/poweron_io/poweron_dio_ui.h"
#include "widgets/poweron_io/poweron_gpio_ui.h"
#include "widgets/test_panel/panel_openers.h"

#include <QIcon>

namespace {

// The titles hold UTF-8 text, hence fromUtf8() at each use; {0} stands for the serial number
// passed beside them.
const char kDigitalIoTitle[] = "数字IO-SN:{0}";
const char kPoweronTitle[] = "上电IO-SN:{0}";
const char kPortLevelTitle[] = "IO电压-SN:{0}";

QIcon boardIcon() { return QIcon(QStringLiteral(":/assets/icons/gpio.svg")); }

// One count fills both places: 8 gives "8di8do".
QString dioWord(int channels) { return QStringLiteral("%1di%1do").arg(channels); }

}  // namespace

QString gpioPanelTabId(int pinCount, int sn) {
    // The size is part of the id, so 32 pins give the prefix "gpio_32_panel_" and differ from 16
    // pins on the same board.
    return panelTabId(QStringLiteral("gpio_%1_panel_").arg(pinCount), sn);
}

QString dioPanelTabId(int channels, int sn) {
    return panelTabId(QStringLiteral("dio_%1_panel_").arg(dioWord(channels)), sn);
}

QString poweronGpioPanelTabId(int pinCount, int sn) {
    return panelTabId(QStringLiteral("poweron_gpio_%1_panel_").arg(pinCount), sn);
}

QString poweronDioPanelTabId(int channels, int sn) {
    return panelTabId(QStringLiteral("poweron_dio_%1_panel_").arg(dioWord(channels)), sn);
}

QString portLevelPanelTabId(int sn) { return panelTabId(QStringLiteral("port_level_panel_"), sn); }

void openGpioPanel(const DeviceInfo &device, int pinCount) {
    // Copied out because the factory captures it by value and so does not depend on the `device`
    // reference.
    const int sn = device.sn;
    openPanelTab(
        gpioPanelTabId(pinCount, sn), QString::fromUtf8(kDigitalIoTitle), {sn},
        [sn, pinCount] { return new GpioPanel(sn, pinCount); }, boardIcon());
}

void openDioPanel(const DeviceInfo &device, int channels) {
    const int sn = device.sn;
    openPanelTab(
        dioPanelTabId(channels, sn), QString::fromUtf8(kDigitalIoTitle), {sn},
        [sn, channels] { return new DioPanel(sn, channels); }, boardIcon());
}

void openPoweronGpioPanel(const DeviceInfo &device, int pinCount) {
    const int sn = device.sn;
    // The power-on panels also need the firmware version, so it is captured along with the serial
    // number.
    const std::int64_t firmware = device.firmwareVersionNumber;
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

void openPortLevelPanel(const DeviceInfo &device) {
    const int sn = device.sn;
    openPanelTab(
        portLevelPanelTabId(sn), QString::fromUtf8(kPortLevelTitle), {sn},
        [sn] { return new PortLevelPanel(sn); },
        QIcon(QStringLiteral(":/assets/icons/io_voltage.svg")));
}

void registerDigitalIoPanels() {
    // Gives the ids gpio_16, gpio_32 and gpio_80, each with a poweron_ twin. The lambdas capture
    // the count by value, since the loop variable is gone when they are called.
    for (int pins : {16, 32, 80}) {
        registerPanelOpener(QStringLiteral("gpio_%1").arg(pins),
                            [pins](const DeviceInfo &d) { openGpioPanel(d, pins); });
        registerPanelOpener(QStringLiteral("poweron_gpio_%1").arg(pins),
                            [pins](const DeviceInfo &d) { openPoweronGpioPanel(d, pins); });
    }
    for (int channels : {2, 4, 8, 16}) {
        registerPanelOpener(QStringLiteral("dio_") + dioWord(channels),
                            [channels](const DeviceInfo &d) { openDioPanel(d, channels); });
        // For 4 channels the id is "poweron_4di4do", without the "dio_" that the plain panel's id
        // and the tab ids carry.
        registerPanelOpener(QStringLiteral("poweron_") + dioWord(channels),
                            [channels](const DeviceInfo &d) { openPoweronDioPanel(d, channels); });
    }
    registerPanelOpener(QStringLiteral("port_level"),
                        [](const DeviceInfo &d) { openPortLevelPanel(d); });
}
