// The texts of the link settings panel: baud rates and the one-line summary
// of a board's serial-link settings.
#pragma once

#include "ffi/link_uart.h"

#include <QList>
#include <QString>

#include <cstdint>

namespace link_uart {

// The rates offered, in order.
const QList<std::uint32_t> &offeredBauds();

// Factory settings: 2 Mbps, even parity, 1 stop bit, RTS/CTS.
ffi::LinkUartConfig factorySettings();

// "2 Mbps", "1.5 Mbps", "500 kbps", "115200", "921600".
QString formatLinkBaud(std::uint32_t baud);
// "2 Mbps · 偶校验 · 1 · RTS/CTS" in the active language.
QString formatLinkSummary(const ffi::LinkUartConfig &settings);

}  // namespace link_uart
