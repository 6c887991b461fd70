// CRC-16/MODBUS, table driven: one lookup per byte.
#include "crc.h"

#include <array>

namespace {

constexpr std::array<uint16_t, 256> make_table() {
    std::array<uint16_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint16_t c = static_cast<uint16_t>(i);
        for (int b = 0; b < 8; ++b) {
            c = (c & 1u) ? static_cast<uint16_t>((c >> 1) ^ 0xA001u)
                         : static_cast<uint16_t>(c >> 1);
        }
        t[i] = c;
    }
    return t;
}

constexpr std::array<uint16_t, 256> CRC16MODBUS_Table = make_table();

}  // namespace

uint16_t CRC16MODBUS_Update(uint16_t crc, const uint8_t *data, uint32_t len) {
    if (data == nullptr) return crc;
    for (uint32_t i = 0; i < len; ++i) {
        crc = static_cast<uint16_t>((crc >> 8) ^ CRC16MODBUS_Table[(crc ^ data[i]) & 0xFFu]);
    }
    return crc;
}

uint16_t CRC16MODBUS_Calc(const uint8_t *data, uint32_t len) {
    return CRC16MODBUS_Update(0xFFFF, data, len);
}
