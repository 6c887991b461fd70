/*
 * Gives each kind of input field its hint, its error message and its range check. isValid() has no
 * rules of its own: it asks extDataOf() for extended data and numberOf() for the other kinds, so a
 * text that passes is one that also converts.
 */
#include "widgets/mipi_rffe/mipi_rffe_fields.h"

namespace rffe {

using bus::data_text::Format;

QString inputHint(FieldKind kind, Format format) {
    const bool hex = format == Format::Hex;
    switch (kind) {
        case FieldKind::Byte:
            return hex ? QStringLiteral("00~FF") : QStringLiteral("0~255");
        case FieldKind::Reg0Value:
            return hex ? QStringLiteral("00~7F") : QStringLiteral("0~127");
        case FieldKind::RegAddress:
            return hex ? QStringLiteral("00~1F") : QStringLiteral("0~31");
        case FieldKind::ExtData:
            return hex ? QStringLiteral("01 02 03...") : QStringLiteral("1 2 3...");
        case FieldKind::ReadLength:
            // The same in both formats, because numberOf() reads the length as decimal whatever
            // the data format is.
            return QStringLiteral("1~16");
        case FieldKind::Usid:
            return QStringLiteral("0x08");
    }
    return {};
}

QString errorSource(FieldKind kind) {
    switch (kind) {
        case FieldKind::Byte:
            return QStringLiteral("请输入有效的字节值");
        case FieldKind::Reg0Value:
            return QStringLiteral("请输入有效的寄存器0数据（0~127）");
        case FieldKind::RegAddress:
            return QStringLiteral("请输入有效的寄存器地址");
        case FieldKind::ExtData:
            return QStringLiteral("请输入有效的数据（最多16个字节）");
        case FieldKind::ReadLength:
            return QStringLiteral("请输入有效的读取长度（1~16）");
        case FieldKind::Usid:
            return QStringLiteral("请输入有效的从机地址（0~15）");
    }
    return {};
}

std::optional<int> numberOf(FieldKind kind, const QString &text, Format format) {
    const auto read = [&](Format f, int min, int max) -> std::optional<int> {
        // The parser is given only the upper bound, so the lower one is checked here. It matters
        // for the read length, where 0 is refused.
        const auto v = bus::data_text::parseNumber(text, f, max);
        if (!v || *v < min) return std::nullopt;
        return static_cast<int>(*v);
    };
    // Anything but Hex reads as decimal. As a register address, "20" is therefore 32 in Hex and
    // refused, but 20 in decimal and accepted.
    const Format valueFormat = format == Format::Hex ? Format::Hex : Format::Decimal;
    switch (kind) {
        case FieldKind::Byte:
            return read(valueFormat, 0, 255);
        case FieldKind::Reg0Value:
            return read(valueFormat, 0, kMaxReg0Value);
        case FieldKind::RegAddress:
            return read(valueFormat, 0, kMaxRegAddress);
        case FieldKind::ReadLength:
            return read(Format::Decimal, 1, kMaxExtBytes);
        case FieldKind::Usid:
            return read(Format::Decimal, 0, kMaxUsid);
        // Extended data is a list of bytes with no single number, so it ends in nullopt.
        case FieldKind::ExtData:
            break;
    }
    return std::nullopt;
}

std::optional<QByteArray> extDataOf(const QString &text, Format format) {
    const bus::data_text::ParseResult r =
        bus::data_text::parse(text, format == Format::Hex ? Format::Hex : Format::Decimal);
    // Blanks only separate values: however many there are, only the values
    // count toward the limit.
    if (!r.ok || r.bytes.size() > kMaxExtBytes) return std::nullopt;
    // May be an empty array, which is a valid result and distinct from the nullopt of a refused
    // text.
    return r.bytes;
}

bool isValid(FieldKind kind, const QString &text, Format format) {
    // Tests for a result, not for its content, so blank data passes here just as the number 0 does
    // below.
    if (kind == FieldKind::ExtData) return extDataOf(text, format).has_value();
    return numberOf(kind, text, format).has_value();
}

}  // namespace rffe
