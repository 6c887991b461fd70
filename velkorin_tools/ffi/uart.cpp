/*
 * Wraps the library's UART exports as functions that take and return Qt lists. Each call narrows
 * the channel with byteArg, looks the export up by name and hands its result to checkResult, all
 * inside withPrefix with a text naming that export. No state is kept here between calls.
 */
#include "ffi/uart.h"

#include "ffi/binding.h"
#include "l10n/l10n.h"

#include <algorithm>

namespace ffi {

namespace {
constexpr int kReadCapacity = 256;
}  // namespace

void uartInit(int sn, int channel, int baudRate, int wordLength, int stopBits, int parity,
              int hardwareFlowCtrl) {
    withPrefix("UART_Init error: ", [&] {
        const uint8_t ch = byteArg(channel);
        checkResult(lookup(VKT_EXPORT(UART_Init))(sn, ch, baudRate, wordLength, stopBits, parity,
                                                  hardwareFlowCtrl));
    });
}

void uartWrite(int sn, int channel, const QList<int> &data) {
    if (data.isEmpty()) throw ToolError::exception(l10n::tr("写入数据不能为空"));
    withPrefix("UART_Write error: ", [&] {
        const uint8_t ch = byteArg(channel);
        std::vector<uint8_t> bytes;
        bytes.reserve(static_cast<std::size_t>(data.size()));
        // Higher bits are dropped, not refused: 0x141 is sent as 0x41 and -1 as 0xFF.
        for (int v : data) bytes.push_back(static_cast<uint8_t>(v & 0xFF));
        checkResult(
            lookup(VKT_EXPORT(UART_Write))(sn, ch, bytes.data(), static_cast<int>(bytes.size())));
    });
}

QList<int> uartRead(int sn, int channel) {
    return withPrefix("UART_Read error: ", [&] {
        const uint8_t ch = byteArg(channel);
        std::vector<uint8_t> buf(kReadCapacity, 0);
        int32_t received = 0;
        checkResult(lookup(VKT_EXPORT(UART_Read))(sn, ch, buf.data(), &received, kReadCapacity));
        // The count comes from the library and sets the end of the copied range, so it must stay
        // within the buffer: -1 gives an empty list, 300 gives 256 items.
        const int n = std::clamp<int32_t>(received, 0, kReadCapacity);
        return QList<int>(buf.begin(), buf.begin() + n);
    });
}

void uartClear(int sn, int channel) {
    withPrefix("UART_Clear error: ", [&] {
        const uint8_t ch = byteArg(channel);
        checkResult(lookup(VKT_EXPORT(UART_Clear))(sn, ch));
    });
}

}  // namespace ffi
