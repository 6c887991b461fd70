/*
 * Derives a tab id from channel count and serial number and hands the tab opener a factory for the
 * panel.
 */
#include "widgets/dio/dio_opener.h"

#include "widgets/common/panel_openers.h"
#include "widgets/common/pin_types.h"
#include "widgets/dio/dio_ui.h"

#include <QIcon>

QString dioPanelTabId(int channels, int sn) {
    return panelTabId(QStringLiteral("dio_%1_panel_").arg(digital_io::channelsWord(channels)), sn);
}

void openDioPanel(const DeviceInfo &device, int channels) {
    const int sn = device.sn;
    // The factory captures copies of sn and channels, so it does not depend on device.
    openPanelTab(
        dioPanelTabId(channels, sn), QStringLiteral("数字IO-SN:{0}"), {sn},
        [sn, channels] { return new DioPanel(sn, channels); },
        QIcon(QStringLiteral(":/assets/icons/gpio.svg")));
}
