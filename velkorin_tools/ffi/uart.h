// Bindings of the board's UART channels. Data travels as plain bytes.
#pragma once

#include <QList>

namespace ffi {

void uartInit(int sn, int channel, int baudRate, int wordLength, int stopBits, int parity,
              int hardwareFlowCtrl);
// Sends the low 8 bits of each item. Empty data is refused before the
// library is called ("Write data cannot be empty", no prefix).
void uartWrite(int sn, int channel, const QList<int> &data);
// What the board received, at most 256 bytes per call.
QList<int> uartRead(int sn, int channel);
void uartClear(int sn, int channel);

}  // namespace ffi
