// Byte data as the bus panels read and show it: the one parser and the one
// formatter of every data field (I2C, SPI, UART, RFFE, EEPROM fill values).
//
// Reading (`parse`):
// - An empty or all-blank text gives no bytes.
// - Hexadecimal and decimal: commas and white space (blanks, tabs, line
//   breaks) separate values. When the text holds any separator, every token
//   is one value: "01 02 03", "1,2,3", "0x1, 0x02" and "1 2 3" all give
//   01 02 03. A comma with nothing but blanks before the next comma, or at
//   either end, is an empty value and an error ("01,,02", ",01").
// - Hexadecimal without any separator is read as packed pairs after one
//   optional "0x"/"0X": "010203" and "0x010203" give 01 02 03. An odd number
//   of digits is an error ("123"), never a silently dropped digit.
// - A hexadecimal token is hex digits after one optional "0x"/"0X"; a decimal
//   token is decimal digits, or hex digits after "0x"/"0X". Signs, blanks
//   inside a token and other characters are errors.
// - Every value must lie in 0..255; "0x1FF" and "256" are refused, never cut
//   to their low byte.
// - ASCII (the UART panel): the UTF-8 bytes of the text exactly as typed,
//   nothing trimmed; it never fails.
// A failed parse carries an untranslated message naming the offending token,
// for the panel's status line: an unparsable text is always reported.
//
// Showing (`format`): hexadecimal as two upper-case digits per byte joined by
// " " ("0A FF 10"); decimal joined by ", " ("10, 255, 16"); ASCII with the
// bytes 32..126, 10 and 13 as their characters and every other byte as ".".
//
// The format names are the feature list's source texts: "十六进制", "十进制",
// "ASCII"; any other text counts as hexadecimal.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantList>

#include <optional>

namespace bus::data_text {

enum class Format { Hex, Decimal, Ascii };

inline QString hexSource() { return QStringLiteral("十六进制"); }
inline QString decimalSource() { return QStringLiteral("十进制"); }
inline QString asciiSource() { return QStringLiteral("ASCII"); }

// "十进制" gives Decimal, "ASCII" gives Ascii, anything else Hex.
Format formatFromSource(const QString &source);
QString sourceOf(Format format);

struct ParseResult {
    bool ok = true;
    QByteArray bytes;        // the values, in order (ok)
    QString errorSource;     // untranslated message with "{0}" (not ok)
    QVariantList errorArgs;  // its arguments (the offending token)
    // The message in the calling context's language ("" when ok).
    QString errorText() const;
};

ParseResult parse(const QString &text, Format format);
inline ParseResult parse(const QString &text, const QString &formatSource) {
    return parse(text, formatFromSource(formatSource));
}
ParseResult parseHex(const QString &text);
ParseResult parseDecimal(const QString &text);

// One number typed in a field of its own (an address, a register, a count):
// surrounding blanks are ignored; Hex reads hex digits after an optional
// "0x"/"0X", Decimal (and Ascii) reads decimal digits or "0x" + hex digits.
// No sign, no other characters; nullopt when the text is no such number or
// exceeds `maximum`.
std::optional<qint64> parseNumber(const QString &text, Format format, qint64 maximum = 0x7fffffff);

QString format(const QByteArray &bytes, Format format);
inline QString format(const QByteArray &bytes, const QString &formatSource) {
    return format(bytes, formatFromSource(formatSource));
}
// One value as a number field shows it: hex upper-case with at least
// `hexDigits` digits and no prefix, or decimal.
QString formatNumber(qint64 value, Format format, int hexDigits = 2);

}  // namespace bus::data_text
