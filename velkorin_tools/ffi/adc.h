// Bindings of the ADC inputs.
#pragma once

#include <QList>

namespace ffi {

void adcInit(int sn, int channel);
// Up to 512 samples the board had buffered (each a 16-bit reading).
QList<int> adcReadBuffer(int sn, int channel);

}  // namespace ffi
