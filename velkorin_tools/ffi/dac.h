// Bindings of the DAC outputs.
#pragma once

#include <QList>

namespace ffi {

// `timing` is the interval the DAC worker computed; the first `count` items
// of `samples` are sent (a count above their number is refused).
void dacInit(int sn, int channel, int timing, const QList<int> &samples, int count);
void dacStart(int sn, int channel);
void dacStop(int sn, int channel);

}  // namespace ffi
