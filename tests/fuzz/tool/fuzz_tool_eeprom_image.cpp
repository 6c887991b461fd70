// EEPROM image files (widgets/eeprom/eeprom_image_file): the text image
// parser, and the file load with its size checks, for both kinds of file.
//
// Input: byte 0 chooses the chip's capacity (bits 0-2), the file's kind
// (bit 3: a ".bin" image, else ".hex") and whether the content also goes
// through a file, loaded and saved as the panel does (bit 4; the load reads
// into a buffer of the largest file it takes, so it is the slow part); the
// rest is the file's content.
#include "fuzz_tool_common.h"

#include "widgets/eeprom/eeprom_image_file.h"

namespace {

constexpr int kCapacities[] = {0, 1, 16, 128, 256, 2048, 8192, 65536};

}  // namespace

static int testOne(fuzz::Input &in) {
    const uint8_t mode = in.byte();
    const int capacity = kCapacities[mode & 7];
    const bool binary = mode & 8;
    const QByteArray content = in.rest();

    const eeprom_file::Loaded parsed = eeprom_file::parseHex(content);
    if (parsed.ok) {
        // A saved text image reads back as the same bytes.
        const QByteArray text = eeprom_file::formatHex(parsed.bytes);
        FUZZ_CHECK(text.size() == parsed.bytes.size() * 3);
        const eeprom_file::Loaded again = eeprom_file::parseHex(text);
        FUZZ_CHECK(again.ok && again.bytes == parsed.bytes);
    } else {
        FUZZ_CHECK(!parsed.errorText().isEmpty() && parsed.bytes.isEmpty());
    }

    if (!(mode & 16)) return 0;
    // Through a file, as the panel opens it.
    const QString path = fuzz::writeFile(
        binary ? QStringLiteral("image.bin") : QStringLiteral("image.hex"), content);
    FUZZ_CHECK(eeprom_file::kindOf(path) ==
               (binary ? eeprom_file::Kind::Binary : eeprom_file::Kind::Hex));
    const eeprom_file::Loaded loaded = eeprom_file::load(path, capacity);
    if (!loaded.ok) {
        FUZZ_CHECK(!loaded.errorText().isEmpty());
        // Only what does not fit, or does not parse, is refused.
        FUZZ_CHECK(binary ? content.size() > capacity
                          : (!parsed.ok || parsed.bytes.size() > capacity ||
                             content.size() > eeprom_file::maxHexFileSize(capacity)));
        return 0;
    }
    // Never more than the chip holds, and exactly the file's values.
    FUZZ_CHECK(loaded.bytes.size() <= capacity);
    FUZZ_CHECK(loaded.bytes == (binary ? content : parsed.bytes));

    // Saved and opened again: the same image.
    const eeprom_file::Kind kind = binary ? eeprom_file::Kind::Binary : eeprom_file::Kind::Hex;
    FUZZ_CHECK(eeprom_file::save(path, kind, loaded.bytes).isEmpty());
    const eeprom_file::Loaded reopened = eeprom_file::load(path, capacity);
    FUZZ_CHECK(reopened.ok && reopened.bytes == loaded.bytes);
    return 0;
}

FUZZ_TOOL_TARGET(testOne)
