// Registers the openers of the PWM, ADC, DAC and power-on PWM panels with
// the test panel's feature keys "pwm", "adc", "dac" and "poweron_pwm" (the
// test panel itself offers "poweron_pwm" only to firmware 3.6.0 and newer).
#pragma once

void registerPwmAnalogPanels();
