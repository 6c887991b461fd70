/*
 * Each call passes the four codes through the export it looks up and checks the result before
 * anything is returned, so a failed read raises instead of returning zeros.
 */
#include "ffi/link_uart.h"

#include "ffi/binding.h"

namespace ffi {

LinkUartConfig miscGetLinkUart(int sn) {
    uint32_t baud = 0;
    int32_t parity = 0, stopBits = 0, flow = 0;
    checkResult(lookup(VKT_EXPORT(MISC_GetLinkUart))(sn, &baud, &parity, &stopBits, &flow));
    return LinkUartConfig{baud, parity, stopBits, flow};
}

void miscSetLinkUart(int sn, const LinkUartConfig &config) {
    checkResult(lookup(VKT_EXPORT(MISC_SetLinkUart))(sn, config.baud, config.parity,
                                                     config.stopBits, config.flow));
}

}  // namespace ffi
