/*
 * Gives each serial number a tab id of its own and passes a factory that builds its panel.
 */
#include "widgets/adc/adc_opener.h"

#include "widgets/adc/adc_ui.h"
#include "widgets/common/panel_openers.h"

void openAdcPanel(int sn) {
    openPanelTab(
        panelTabId(QStringLiteral("adc_panel_"), sn), QStringLiteral("ADC控制-SN:{0}"), {sn},
        [sn] { return new AdcPanel(sn); }, QIcon(QStringLiteral(":/assets/icons/adc.svg")));
}
