// Bindings of the SPI buses. Bytes travel as one 32-bit entry each.
#pragma once

#include <QList>

namespace ffi {

void spiInit(int sn, int channel, int mode, int baudRate, int cpha, int cpol, int selPolarity);
// Sends the first `count` items of `data`; a count above its length is refused.
void spiWriteBytes(int sn, int channel, const QList<int> &data, int count);
QList<int> spiReadBytes(int sn, int channel, int count);
QList<int> spiWriteReadBytes(int sn, int channel, const QList<int> &data, int readCount);

}  // namespace ffi
