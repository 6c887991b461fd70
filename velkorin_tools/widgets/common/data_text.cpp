/*
 * Turns typed text into bytes or single numbers and bytes back into text. parse sends ASCII
 * straight to UTF-8 and the other formats through parseNumbers, which chooses between separated
 * tokens and packed hex pairs; both paths, like parseNumber, end in readDigits. Failures travel as
 * an untranslated source text plus arguments and are translated when errorText is called.
 */
#include "widgets/common/data_text.h"

#include "l10n/l10n.h"

#include <QRegularExpression>
#include <QStringList>

namespace bus::data_text {
namespace {

const char *const kBadHex = "无效的十六进制数值: {0}";
const char *const kBadDecimal = "无效的十进制数值: {0}";
const char *const kOutOfRange = "数值超出范围 0-255: {0}";
const char *const kOddLength = "十六进制数据的位数必须为偶数: {0}";
const char *const kEmptyValue = "数据中有空的数值";

// The result starts fresh, so bytes read before the bad token are not handed out with the error.
ParseResult failure(const char *source, const QVariantList &args = {}) {
    ParseResult r;
    r.ok = false;
    r.errorSource = QString::fromUtf8(source);
    r.errorArgs = args;
    return r;
}

bool isHexDigit(QChar c) {
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
           (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}
bool isDecDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

bool hasHexPrefix(const QString &t) {
    return t.size() >= 2 && t[0] == QLatin1Char('0') &&
           (t[1] == QLatin1Char('x') || t[1] == QLatin1Char('X'));
}

// Digits of one base, any length (leading zeros allowed), into a value that
// saturates above `limit` so long texts cannot overflow.
std::optional<qint64> readDigits(const QString &digits, int base, qint64 limit) {
    // Makes a bare "0x" an invalid number instead of zero.
    if (digits.isEmpty()) return std::nullopt;
    qint64 value = 0;
    for (QChar c : digits) {
        if (base == 16 ? !isHexDigit(c) : !isDecDigit(c)) return std::nullopt;
        const char16_t u = c.unicode();
        // Setting bit 0x20 folds upper case to lower: 'F' (0x46) becomes 'f' (0x66), giving 5 + 10
        // = 15.
        const int d = u <= u'9' ? u - u'0' : (u | 0x20) - u'a' + 10;
        value = value * base + d;
        // Clamping instead of returning lets the loop check the remaining characters: with limit
        // 255, "999" ends as 256 and is out of range, while "999z" is still no number.
        if (value > limit) value = limit + 1;
    }
    return value;
}

// One token: nullopt when it is no number of the format.
std::optional<qint64> readToken(const QString &token, Format format, qint64 limit) {
    // The prefix overrides the format, so "0x10" is 16 even in a decimal field.
    if (hasHexPrefix(token)) return readDigits(token.mid(2), 16, limit);
    return readDigits(token, format == Format::Hex ? 16 : 10, limit);
}

bool isSeparator(QChar c) { return c == QLatin1Char(',') || c.isSpace(); }

ParseResult parseTokens(const QString &text, Format format) {
    // Commas split values; blanks around them belong to the separator. Blank
    // runs without a comma are separators too.
    QStringList tokens;
    const QStringList pieces = text.split(QLatin1Char(','));
    for (const QString &piece : pieces) {
        const QStringList words =
            piece.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        // An empty piece counts as a missing value when a comma was present: "01,,02" splits into
        // "01", "" and "02" and fails on the middle one.
        if (words.isEmpty() && pieces.size() > 1) return failure(kEmptyValue);
        tokens += words;
    }
    ParseResult r;
    for (const QString &token : tokens) {
        const auto value = readToken(token, format, 255);
        if (!value) return failure(format == Format::Hex ? kBadHex : kBadDecimal, {token});
        // The value may be the clamped 256 rather than the real number, so the message quotes the
        // token.
        if (*value > 255) return failure(kOutOfRange, {token});
        r.bytes.append(static_cast<char>(*value));
    }
    return r;
}

ParseResult parseNumbers(const QString &text, Format format) {
    // Trimming comes first so that a trailing line break does not count as a separator and turn
    // packed "0102" into one oversized token.
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return {};
    bool separated = false;
    for (QChar c : trimmed)
        if (isSeparator(c)) separated = true;
    // Decimal has no packed form: "123" is one byte here, whereas in hexadecimal it goes on to
    // fail as an odd number of digits.
    if (separated || format == Format::Decimal) return parseTokens(trimmed, format);

    // Packed hexadecimal pairs.
    const QString digits = hasHexPrefix(trimmed) ? trimmed.mid(2) : trimmed;
    for (QChar c : digits)
        if (!isHexDigit(c)) return failure(kBadHex, {trimmed});
    // Without this check a lone "0x" would succeed with no bytes, just like blank input.
    if (digits.isEmpty()) return failure(kBadHex, {trimmed});
    if (digits.size() % 2 != 0) return failure(kOddLength, {trimmed});
    ParseResult r;
    // Dereferencing is sound because every character was checked above, and two hex digits cannot
    // exceed 255.
    for (qsizetype i = 0; i < digits.size(); i += 2)
        r.bytes.append(static_cast<char>(*readDigits(digits.mid(i, 2), 16, 255)));
    return r;
}

}  // namespace

Format formatFromSource(const QString &source) {
    if (source == decimalSource()) return Format::Decimal;
    if (source == asciiSource()) return Format::Ascii;
    return Format::Hex;
}

QString sourceOf(Format format) {
    switch (format) {
        case Format::Decimal:
            return decimalSource();
        case Format::Ascii:
            return asciiSource();
        case Format::Hex:
            break;
    }
    return hexSource();
}

QString ParseResult::errorText() const { return ok ? QString() : l10n::tr(errorSource, errorArgs); }

ParseResult parse(const QString &text, Format format) {
    // Taken before any trimming, so blanks and line breaks are data; a non-ASCII character yields
    // several bytes, which matters for length limits.
    if (format == Format::Ascii) {
        ParseResult r;
        r.bytes = text.toUtf8();
        return r;
    }
    return parseNumbers(text, format);
}

ParseResult parseHex(const QString &text) { return parse(text, Format::Hex); }
ParseResult parseDecimal(const QString &text) { return parse(text, Format::Decimal); }

std::optional<qint64> parseNumber(const QString &text, Format format, qint64 maximum) {
    const QString t = text.trimmed();
    // An oversized number comes back as maximum + 1 and is refused below. The maximum must leave
    // room in qint64 for one more multiplication by the base.
    const auto value = readToken(t, format == Format::Hex ? Format::Hex : Format::Decimal, maximum);
    if (!value || *value > maximum) return std::nullopt;
    return value;
}

QString format(const QByteArray &bytes, Format format) {
    QString out;
    switch (format) {
        case Format::Hex: {
            QStringList parts;
            parts.reserve(bytes.size());
            // char may be signed; without the cast, byte 0xFF could be formatted as -1 instead of
            // "FF".
            for (char b : bytes)
                parts.append(formatNumber(static_cast<unsigned char>(b), Format::Hex));
            return parts.join(QLatin1Char(' '));
        }
        case Format::Decimal: {
            QStringList parts;
            parts.reserve(bytes.size());
            for (char b : bytes) parts.append(QString::number(static_cast<unsigned char>(b)));
            return parts.join(QStringLiteral(", "));
        }
        case Format::Ascii:
            out.reserve(bytes.size());
            // Works byte by byte, so a three-byte UTF-8 character shows as "..." and the text
            // cannot be parsed back to the same bytes.
            for (char b : bytes) {
                const auto u = static_cast<unsigned char>(b);
                out.append((u >= 32 && u <= 126) || u == 10 || u == 13 ? QChar(u)
                                                                       : QLatin1Char('.'));
            }
            return out;
    }
    return out;
}

// Padding sets a minimum width and does not cut: with hexDigits 2, 10 gives "0A" and 4660 gives
// "1234".
QString formatNumber(qint64 value, Format format, int hexDigits) {
    if (format == Format::Hex)
        return QString::number(value, 16).toUpper().rightJustified(hexDigits, QLatin1Char('0'));
    return QString::number(value);
}

}  // namespace bus::data_text
