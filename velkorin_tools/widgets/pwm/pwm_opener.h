// Opens the PWM tab of a board ("pwm_panel_" + serial number), or shows it
// when it is open.
#pragma once

void openPwmPanel(int sn);
