/*
 * Gives openPanelTab the tab's id, title, icon and a factory that builds the PwmPanel on demand.
 */
#include "widgets/pwm/pwm_opener.h"

#include "widgets/common/panel_openers.h"
#include "widgets/pwm/pwm_ui.h"

void openPwmPanel(int sn) {
    openPanelTab(
        panelTabId(QStringLiteral("pwm_panel_"), sn), QStringLiteral("PWM控制-SN:{0}"), {sn},
        [sn] { return new PwmPanel(sn); }, QIcon(QStringLiteral(":/assets/icons/pwm.svg")));
}
