// CRC-16/MODBUS, table driven, eight bytes per step ("slicing by 8"): a long
// reply (an 8 KiB EEPROM read) is checked at a fraction of the cost of one
// lookup per byte.
#include "crc.h"

#include <array>
#include <cstddef>

namespace {

using Tables = std::array<std::array<uint16_t, 256>, 8>;

// tables[0][v] is the CRC step of byte v; tables[k][v] is that of byte v
// followed by k zero bytes, so the bytes of an 8-byte block can be looked up
// independently and combined.
constexpr Tables make_tables() {
    Tables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint16_t c = static_cast<uint16_t>(i);
        for (int b = 0; b < 8; ++b) {
            c = (c & 1u) ? static_cast<uint16_t>((c >> 1) ^ 0xA001u)
                         : static_cast<uint16_t>(c >> 1);
        }
        t[0][i] = c;
    }
    for (std::size_t k = 1; k < t.size(); ++k) {
        for (uint32_t i = 0; i < 256; ++i) {
            const uint16_t prev = t[k - 1][i];
            t[k][i] = static_cast<uint16_t>((prev >> 8) ^ t[0][prev & 0xFFu]);
        }
    }
    return t;
}

constexpr Tables kTables = make_tables();

}  // namespace

uint16_t CRC16MODBUS_Update(uint16_t crc, const uint8_t *data, uint32_t len) {
    if (data == nullptr) return crc;
    const uint8_t *p = data;
    for (; len >= 8; len -= 8, p += 8) {
        const uint16_t x = static_cast<uint16_t>(crc ^ (p[0] | (p[1] << 8)));
        crc = static_cast<uint16_t>(kTables[7][x & 0xFFu] ^ kTables[6][x >> 8] ^ kTables[5][p[2]] ^
                                    kTables[4][p[3]] ^ kTables[3][p[4]] ^ kTables[2][p[5]] ^
                                    kTables[1][p[6]] ^ kTables[0][p[7]]);
    }
    for (; len > 0; --len, ++p) {
        crc = static_cast<uint16_t>((crc >> 8) ^ kTables[0][(crc ^ *p) & 0xFFu]);
    }
    return crc;
}

uint16_t CRC16MODBUS_Calc(const uint8_t *data, uint32_t len) {
    return CRC16MODBUS_Update(0xFFFF, data, len);
}
