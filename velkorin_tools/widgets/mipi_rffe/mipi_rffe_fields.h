// The value fields of the MIPI RFFE panel: what each kind of field accepts,
// the hint it shows and the message under it while its text is not valid.
//
// Numbers are read by the bus panels' one parser (widgets/common/data_text.h):
// value fields in the chosen data format, the read length and the slave id
// (USID) as decimal or "0x" + hexadecimal in either format.
//
// | kind             | accepts          | hint hex / dec        |
// | byte             | 0..255           | "00~FF" / "0~255"     |
// | register-0 value | 0..127 (7 bits)  | "00~7F" / "0~127"     |
// | register address | 0..31            | "00~1F" / "0~31"      |
// | extended data    | up to 16 bytes   | "01 02 03..." / "1 2 3..." (blank text passes) |
// | read length      | 1..16            | "1~16"                |
// | slave id (USID)  | 0..15            | "0x08"                |
#pragma once

#include "widgets/common/data_text.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace rffe {

enum class FieldKind { Byte, Reg0Value, RegAddress, ExtData, ReadLength, Usid };

constexpr int kMaxExtBytes = 16;
constexpr int kMaxUsid = 15;
constexpr int kMaxReg0Value = 127;
constexpr int kMaxRegAddress = 31;

QString inputHint(FieldKind kind, bus::data_text::Format format);
// Untranslated message shown while the field's text is not valid.
QString errorSource(FieldKind kind);
bool isValid(FieldKind kind, const QString &text, bus::data_text::Format format);

// The number a field holds (not for extended data), when valid.
std::optional<int> numberOf(FieldKind kind, const QString &text, bus::data_text::Format format);
// The bytes of an extended-data text, when valid (possibly none).
std::optional<QByteArray> extDataOf(const QString &text, bus::data_text::Format format);

}  // namespace rffe
