// CRC-8 (polynomial 0x07, initial 0, no reflection), table driven.
#include "crc8.h"

#include <array>

namespace {

// The table is filled at compile time, so the checksum costs one look-up per byte.
constexpr std::array<uint8_t, 256> make_table() {
    std::array<uint8_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint8_t c = static_cast<uint8_t>(i);
        for (int b = 0; b < 8; ++b) {
            // For i = 1, seven shifts reach 0x80 and the eighth drops that bit and leaves 0x07, so
            // t[1] is 7.
            c = (c & 0x80u) ? static_cast<uint8_t>((c << 1) ^ 0x07u) : static_cast<uint8_t>(c << 1);
        }
        t[i] = c;
    }
    return t;
}

constexpr std::array<uint8_t, 256> CRC8_Table = make_table();

}  // namespace

uint8_t kx_CRC8_Calc(const uint8_t *data, uint32_t len) {
    uint8_t crc = 0;
    if (data == nullptr) return crc;
    for (uint32_t i = 0; i < len; ++i) crc = CRC8_Table[crc ^ data[i]];
    return crc;
}
