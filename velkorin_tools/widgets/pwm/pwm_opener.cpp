#include "widgets/pwm/pwm_opener.h"

#include "widgets/pwm/pwm_ui.h"
#include "widgets/test_panel/panel_openers.h"

void openPwmPanel(int sn) {
    openPanelTab(
        panelTabId(QStringLiteral("pwm_panel_"), sn), QStringLiteral("PWM控制-SN:{0}"), {sn},
        [sn] { return new PwmUi(sn); }, QIcon(QStringLiteral(":/assets/icons/pwm.svg")));
}
