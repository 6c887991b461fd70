/*
 * Packs a dotted IPv4 text into 32 bits, first number in the highest byte; the two checks build on
 * parse and so refuse the same texts.
 */
#include "widgets/common/ipv4_text.h"

#include <QStringList>

namespace ipv4_text {

std::optional<std::uint32_t> parse(const QString &text) {
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4) return std::nullopt;
    std::uint32_t addr = 0;
    for (const QString &p : parts) {
        if (p.isEmpty() || p.size() > 3) return std::nullopt;
        // Checked before toInt, which would also accept a sign as in "+1".
        for (QChar c : p)
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
        const int v = p.toInt();
        if (v > 255) return std::nullopt;
        addr = (addr << 8) | static_cast<std::uint32_t>(v);
    }
    return addr;
}

bool isDotted(const QString &text) { return parse(text).has_value(); }

bool isNetmask(const QString &text) {
    const auto v = parse(text);
    if (!v) return false;
    const std::uint32_t inverted = ~*v;
    return (inverted & (inverted + 1)) == 0;
}

}  // namespace ipv4_text
