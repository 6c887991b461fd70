#include "widgets/dac/dac_opener.h"

#include "widgets/dac/dac_ui.h"
#include "widgets/test_panel/panel_openers.h"

void openDacPanel(const QString &model, int sn) {
    openPanelTab(
        panelTabId(QStringLiteral("dac_panel_"), sn), QStringLiteral("DAC控制-SN:{0}"), {sn},
        [sn, model] { return new DacUi(sn, model); },
        QIcon(QStringLiteral(":/assets/icons/dac.svg")), QStringLiteral("创建DAC标签页出现问题: "));
}
