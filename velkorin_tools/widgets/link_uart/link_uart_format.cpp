/*
 * Turns baud rates and whole link configurations into display text; the summary builds on the baud
 * formatter and supplies the words for parity and flow control.
 */
#include "widgets/link_uart/link_uart_format.h"

#include "l10n/l10n.h"

namespace link_uart {

const QList<std::uint32_t> &offeredBauds() {
    static const QList<std::uint32_t> rates = {9600,   19200,  38400,   57600,   115200, 230400,
                                               460800, 500000, 1000000, 1500000, 2000000};
    return rates;
}

ffi::LinkUartConfig factorySettings() { return ffi::LinkUartConfig{2000000, 2, 1, 1}; }

QString formatLinkBaud(std::uint32_t b) {
    if (b >= 1000000) {
        if (b % 1000000 == 0) return QString::number(b / 1000000) + QStringLiteral(" Mbps");
        return QString::number(double(b) / 1e6, 'f', 1) + QStringLiteral(" Mbps");
    }
    if (b < 1000 || b % 1000 != 0) return QString::number(b);
    return QString::number(b / 1000) + QStringLiteral(" kbps");
}

QString formatLinkSummary(const ffi::LinkUartConfig &s) {
    using l10n::tr;
    // Parity 1 is odd and 2 is even; other values read as no parity.
    const QString parity = s.parity == 1   ? tr("奇校验")
                           : s.parity == 2 ? tr("偶校验")
                                           : tr("无校验");
    const QString sep = QStringLiteral(" · ");
    return formatLinkBaud(s.baud) + sep + parity + sep + QString::number(s.stopBits) + sep +
           (s.flow == 1 ? QStringLiteral("RTS/CTS") : tr("无"));
}

}  // namespace link_uart
