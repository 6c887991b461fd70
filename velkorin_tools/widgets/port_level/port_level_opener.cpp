/*
 * Derives the tab id from the serial number and gives openPanelTab a factory for the panel; the
 * factory captures the number by value, so it does not depend on the caller's DeviceInfo.
 */
#include "widgets/port_level/port_level_opener.h"

#include "widgets/common/panel_openers.h"
#include "widgets/port_level/port_level_ui.h"

#include <QIcon>

QString portLevelPanelTabId(int sn) { return panelTabId(QStringLiteral("port_level_panel_"), sn); }

void openPortLevelPanel(const DeviceInfo &device) {
    const int sn = device.sn;
    openPanelTab(
        portLevelPanelTabId(sn), QStringLiteral("IO电压-SN:{0}"), {sn},
        [sn] { return new PortLevelPanel(sn); },
        QIcon(QStringLiteral(":/assets/icons/io_voltage.svg")));
}
