// Bindings of the serial-link settings of a board reached through a USB
// serial adapter. The values are the library's codes, passed both ways
// unchanged. A negative result fails with the bare code; a missing export
// fails with the look-up's own error.
#pragma once

#include <cstdint>

namespace ffi {

struct LinkUartConfig {
    std::uint32_t baud = 0;
    int parity = 0;
    int stopBits = 0;
    int flow = 0;

    friend bool operator==(const LinkUartConfig &, const LinkUartConfig &) = default;
};

LinkUartConfig miscGetLinkUart(int sn);
void miscSetLinkUart(int sn, const LinkUartConfig &config);

}  // namespace ffi
