/*
 * Opens the tab through openPanelTab, using the serial number for the id, for the {0} in the title
 * and for constructing the panel.
 */
#include "widgets/poweron_pwm/poweron_pwm_opener.h"

#include "widgets/common/panel_openers.h"
#include "widgets/poweron_pwm/poweron_pwm_ui.h"

void openPoweronPwmPanel(int sn) {
    openPanelTab(
        panelTabId(QStringLiteral("poweron_pwm_panel_"), sn), QStringLiteral("上电PWM-SN:{0}"),
        {sn}, [sn] { return new PoweronPwmPanel(sn); },
        QIcon(QStringLiteral(":/assets/icons/poweron_pwm.svg")));
}
