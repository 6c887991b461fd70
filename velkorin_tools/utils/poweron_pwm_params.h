// The checked builder of one power-on PWM setting, used by the power-on PWM
// panel before anything is sent.
#pragma once

#include "ffi/poweron.h"

namespace ffi {

// Checks, in this order: channel 0..2, enable 0 or 1; and only for an enabled
// channel: frequency 1..1000000 Hz, duty 0..1000, phase 0..1000 (per mille),
// polarity 0 or 1 (bounds inclusive). A disabled channel is built with the
// other values as passed. The first failed check raises an argument error
// with its translated message.
PoweronPwmStruct buildPoweronPwmConfig(int channel, int enable, int frequency, int duty, int phase,
                                       int polarity);

}  // namespace ffi
