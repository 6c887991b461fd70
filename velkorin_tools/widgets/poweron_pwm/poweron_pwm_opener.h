// Opens the power-on PWM tab of a board ("poweron_pwm_panel_" + serial
// number), or shows it when it is open.
#pragma once

void openPoweronPwmPanel(int sn);
