/*
 * Typed text is trimmed, loses one leading v, and is split at the dots; both pieces must then pass
 * the same digit reader.
 */
#include "widgets/device_info/hardware_version.h"

#include <QStringList>

namespace {

// A non-empty run of ASCII digits of at most 255 (no sign, no blanks).
std::optional<int> readByte(const QString &piece) {
    if (piece.isEmpty()) return std::nullopt;
    int value = 0;
    for (const QChar c : piece) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
        value = value * 10 + (c.unicode() - '0');
        // "256" grows through 2 and 25 to 256 and is refused there; value never passes 2559, so it
        // cannot overflow.
        if (value > 255) return std::nullopt;  // also stops long texts early
    }
    return value;
}

}  // namespace

std::optional<HardwareVersion> parseHardwareVersionText(const QString &text) {
    QString t = text.trimmed();
    if (t.startsWith(QLatin1Char('v')) || t.startsWith(QLatin1Char('V'))) t.remove(0, 1);
    const QStringList pieces = t.split(QLatin1Char('.'));
    // "3" gives one piece and "3.0.1" three; "3." gives two, but readByte refuses the empty one.
    if (pieces.size() != 2) return std::nullopt;
    const std::optional<int> major = readByte(pieces.at(0));
    const std::optional<int> minor = readByte(pieces.at(1));
    if (!major || !minor) return std::nullopt;
    return HardwareVersion{*major, *minor};
}
