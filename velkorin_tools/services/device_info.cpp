#include "services/device_info.h"

#include "l10n/l10n.h"

#include <limits>

QString DeviceInfo::deviceTypeString() const {
    switch (deviceType) {
        case kDeviceTypeUsb:
            return l10n::tr("USB设备");
        case kDeviceTypeNetwork:
            return l10n::tr("网口设备");
        case kDeviceTypeSerialLink:
            return l10n::tr("USB串口设备");
        default:
            return l10n::tr("未知设备");
    }
}

QString DeviceInfo::shortModel() const {
    const qsizetype blank = model.indexOf(QLatin1Char(' '));
    return blank < 0 ? model : model.left(blank);
}

namespace {

bool isAsciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// A run of ASCII digits as a non-negative 64-bit value; false when it does
// not fit.
bool readPiece(QStringView digits, std::int64_t *out) {
    std::int64_t value = 0;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    for (const QChar c : digits) {
        const int d = c.unicode() - '0';
        if (value > (kMax - d) / 10) return false;
        value = value * 10 + d;
    }
    *out = value;
    return true;
}

}  // namespace

std::int64_t parseFirmwareVersion(const QString &text) {
    const QString trimmed = text.trimmed();
    // The first three runs of digits; everything between them separates.
    std::int64_t parts[3] = {0, 0, 0};
    int found = 0;
    qsizetype i = 0;
    while (i < trimmed.size() && found < 3) {
        if (!isAsciiDigit(trimmed.at(i))) {
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < trimmed.size() && isAsciiDigit(trimmed.at(end))) ++end;
        if (!readPiece(QStringView(trimmed).mid(i, end - i), &parts[found])) return 0;
        ++found;
        i = end;
    }
    if (found == 0) return 0;
    // major * 2^24 + minor * 2^16 + patch without masking: a large minor or
    // patch carries into the field above. A sum beyond 64 bits is no version.
    std::int64_t major = 0, minor = 0, sum = 0;
    if (__builtin_mul_overflow(parts[0], std::int64_t{0x1000000}, &major)) return 0;
    if (__builtin_mul_overflow(parts[1], std::int64_t{0x10000}, &minor)) return 0;
    if (__builtin_add_overflow(major, minor, &sum)) return 0;
    if (__builtin_add_overflow(sum, parts[2], &sum)) return 0;
    return sum;
}

QString boardDisplayText(const QString &text, int maxChars) {
    QString out;
    out.reserve(std::min<qsizetype>(text.size(), maxChars + 1));
    for (const QChar c : text) {
        const QChar::Category cat = c.category();
        const bool control = cat == QChar::Other_Control || cat == QChar::Other_Format ||
                             cat == QChar::Separator_Line || cat == QChar::Separator_Paragraph;
        out.append(control ? QLatin1Char(' ') : c);
    }
    if (maxChars > 0 && out.size() > maxChars) {
        out.truncate(maxChars - 1);
        // Never leave half of a surrogate pair at the cut.
        if (!out.isEmpty() && out.back().isHighSurrogate()) out.chop(1);
        out.append(QChar(0x2026));
    }
    return out;
}
