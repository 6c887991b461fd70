#include "widgets/poweron_pwm/poweron_pwm_opener.h"

#include "widgets/poweron_pwm/poweron_pwm_ui.h"
#include "widgets/test_panel/panel_openers.h"

void openPoweronPwmPanel(int sn) {
    openPanelTab(
        panelTabId(QStringLiteral("poweron_pwm_panel_"), sn), QStringLiteral("上电PWM-SN:{0}"),
        {sn}, [sn] { return new PoweronPwmUi(sn); },
        QIcon(QStringLiteral(":/assets/icons/poweron_pwm.svg")));
}
