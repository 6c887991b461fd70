// Version texts and other short texts that come from a board: the firmware
// version the scan packs into a number for the panels' gates, the boot
// loader's major version the update panel reads, the hardware version a
// technician types, the model number in a text, and the one-line form in
// which a board's text is shown.
//
// Input: byte 0 chooses the text's encoding (bit 0: raw UTF-16 units, else
// UTF-8) and the shown text's length limit (bits 1-7); the rest is the text.
#include "fuzz_tool_common.h"

#include "services/device_info.h"
#include "widgets/device_info/hardware_version.h"
#include "widgets/firmware/firmware_package.h"

static int testOne(fuzz::Input &in) {
    const uint8_t mode = in.byte();
    const int maxChars = mode >> 1;
    const QString text = fuzz::textOf(in.rest(), mode & 1);

    // Never negative: 0 is "no version", below every gate.
    const std::int64_t number = parseFirmwareVersion(text);
    FUZZ_CHECK(number >= 0);
    // The number of the text "<major>.<minor>.<patch>" made from its pieces
    // is the same number (pieces that carry are not split back).
    const std::int64_t major = number >> 24, minor = (number >> 16) & 0xFF, patch = number & 0xFFFF;
    FUZZ_CHECK(parseFirmwareVersion(QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(patch)) ==
               number);

    if (const std::optional<int> boot = firmware::firmwareMajor(text)) FUZZ_CHECK(*boot >= 0);

    if (const std::optional<HardwareVersion> hw = parseHardwareVersionText(text)) {
        FUZZ_CHECK(hw->major >= 0 && hw->major <= 255 && hw->minor >= 0 && hw->minor <= 255);
        FUZZ_CHECK(parseHardwareVersionText(hw->text()) == hw);
    }

    if (const std::optional<QString> model = firmware::modelNumber(text)) {
        FUZZ_CHECK(model->size() == 6 && model->startsWith(QLatin1String("VK")) &&
                   text.contains(*model));
        FUZZ_CHECK(firmware::isAesTarget(*model) ==
                   (*model == QLatin1String("VK2490") || *model == QLatin1String("VK2760")));
    }

    // Shown on one line: no control character, never longer than the limit,
    // never half a surrogate pair at the cut.
    const QString shown = boardDisplayText(text, maxChars);
    if (maxChars > 0) FUZZ_CHECK(shown.size() <= maxChars);
    for (const QChar c : shown) {
        const QChar::Category cat = c.category();
        FUZZ_CHECK(cat != QChar::Other_Control && cat != QChar::Other_Format &&
                   cat != QChar::Separator_Line && cat != QChar::Separator_Paragraph);
    }
    const QString whole = boardDisplayText(text, 0);
    FUZZ_CHECK(whole.size() == text.size());
    if (maxChars > 0 && text.size() > maxChars) {
        // The start of the whole line, cut between two characters (never
        // between the halves of a pair), then an ellipsis.
        FUZZ_CHECK(shown.back() == QChar(0x2026));
        const qsizetype kept = shown.size() - 1;
        FUZZ_CHECK(shown.left(kept) == whole.left(kept));
        FUZZ_CHECK(kept == 0 ||
                   !(text.at(kept - 1).isHighSurrogate() && text.at(kept).isLowSurrogate()));
    } else {
        FUZZ_CHECK(shown == whole);
    }
    return 0;
}

FUZZ_TOOL_TARGET(testOne)
