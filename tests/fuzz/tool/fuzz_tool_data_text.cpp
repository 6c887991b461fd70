// The bus panels' data-text parser (widgets/common/data_text): the bytes typed
// into a data field, and the single numbers of the address, register and
// count fields.
//
// Input: byte 0 chooses the format (bits 0-1: hex, decimal, ASCII), the text's
// encoding (bit 2: raw UTF-16 units, else UTF-8) and the largest number a
// number field takes (bits 3-7); the rest is the text.
#include "fuzz_tool_common.h"

#include "widgets/common/data_text.h"

using namespace bus::data_text;

namespace {

constexpr qint64 kMaxima[] = {0, 1, 7, 0xFF, 0x3FF, 0xFFFF, 0x7FFFFFFF, 0xFFFFFFFFLL};

}  // namespace

static int testOne(fuzz::Input &in) {
    const uint8_t mode = in.byte();
    const Format fmt = (mode & 3) == 1   ? Format::Decimal
                       : (mode & 3) == 2 ? Format::Ascii
                                         : Format::Hex;
    const QString text = fuzz::textOf(in.rest(), mode & 4);
    const qint64 maximum = kMaxima[(mode >> 3) % std::size(kMaxima)];

    const ParseResult r = parse(text, fmt);
    if (fmt == Format::Ascii) {
        // The text's bytes exactly as typed; it never fails.
        FUZZ_CHECK(r.ok && r.bytes == text.toUtf8());
    } else if (r.ok) {
        FUZZ_CHECK(r.errorText().isEmpty());
        // What the panel shows reads back as the same bytes.
        const QString shown = format(r.bytes, fmt);
        const ParseResult again = parse(shown, fmt);
        FUZZ_CHECK(again.ok && again.bytes == r.bytes);
    } else {
        // An unparsable text is always reported, with a message.
        FUZZ_CHECK(!r.errorSource.isEmpty() && !r.errorText().isEmpty());
        FUZZ_CHECK(r.bytes.isEmpty());
    }
    // The ASCII view has one character per byte.
    FUZZ_CHECK(format(r.bytes, Format::Ascii).size() == r.bytes.size());

    const std::optional<qint64> n = parseNumber(text, fmt, maximum);
    if (n) {
        FUZZ_CHECK(*n >= 0 && *n <= maximum);
        const Format numberFormat = fmt == Format::Hex ? Format::Hex : Format::Decimal;
        FUZZ_CHECK(parseNumber(formatNumber(*n, numberFormat), numberFormat, maximum) == n);
    }
    return 0;
}

FUZZ_TOOL_TARGET(testOne)
