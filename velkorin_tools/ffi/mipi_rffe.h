// Bindings of the MIPI RFFE buses. The slave id (USID) and register address
// are single bytes on the wire, like the channel: values outside 0..255 are
// refused rather than cut to another register.
#pragma once

#include <QList>

namespace ffi {

void mipiRffeInit(int sn, int channel, int clockFrequency);
void mipiRffeReg0Write(int sn, int channel, int slaveAddress, int value);
void mipiRffeRegWrite(int sn, int channel, int slaveAddress, int reg, int value);
int mipiRffeRegRead(int sn, int channel, int slaveAddress, int reg);
void mipiRffeExtRegWrite(int sn, int channel, int slaveAddress, int reg, const QList<int> &data);
// `count` registers from `reg` on, one value 0..255 each.
QList<int> mipiRffeExtRegRead(int sn, int channel, int slaveAddress, int reg, int count);

}  // namespace ffi
