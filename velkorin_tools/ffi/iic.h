// Bindings of the I2C buses. Bytes travel as one 32-bit entry each (the
// library sends the low byte of each entry and widens each byte it
// receives); `timeout` is passed through (the panels pass 1000).
#pragma once

#include <QList>

namespace ffi {

void iicInit(int sn, int channel, int mode, int addressLength, int ownAddress, int frequency,
             int pullUp);
void iicWriteBytes(int sn, int channel, int address, const QList<int> &data, int timeout);
QList<int> iicReadBytes(int sn, int channel, int address, int count, int timeout);
QList<int> iicWriteReadBytes(int sn, int channel, int address, const QList<int> &data,
                             int readCount, int timeout);
// Probes the bus: 10 address bits probe 0..1023, anything else 0..127.
QList<int> iicGetSlaveAddress(int sn, int channel, int addressBits);

}  // namespace ffi
