/*
 * Passes the tab opener an id made from the serial number and a lambda that builds the panel on
 * demand.
 */
#include "widgets/dac/dac_opener.h"

#include "widgets/common/panel_openers.h"
#include "widgets/dac/dac_ui.h"

void openDacPanel(const QString &model, int sn) {
    openPanelTab(
        panelTabId(QStringLiteral("dac_panel_"), sn), QStringLiteral("DAC控制-SN:{0}"), {sn},
        [sn, model] { return new DacPanel(sn, model); },
        QIcon(QStringLiteral(":/assets/icons/dac.svg")), QStringLiteral("创建DAC标签页出现问题: "));
}
