// Internal to the simulator: per-class request handlers and wire helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim_board.h"

namespace vksim::detail {

using Out = std::vector<uint8_t>;

// Reads two bytes without a length check, so callers compare n with the record size first; 0x34
// 0x12 gives 0x1234.
inline uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t le32(const uint8_t *p) {
    // Each byte is widened before its shift, since a promoted int would overflow for a top byte of
    // 0x80 or more.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint32_t be32(const uint8_t *p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
// Only the low 16 bits of v are sent: 0x12345 goes out as 0x45 0x23.
inline void put_le16(Out &o, uint32_t v) {
    o.push_back(static_cast<uint8_t>(v));
    o.push_back(static_cast<uint8_t>(v >> 8));
}
inline void put_le32(Out &o, uint32_t v) {
    for (int i = 0; i < 4; ++i) o.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void put_be32(Out &o, uint32_t v) {
    for (int i = 3; i >= 0; --i) o.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Each handler fills `out` with the reply payload and returns false when the
// board sends no reply at all. Caller holds the board's mutex.
bool handle_misc(Board &b, BoardState &s, uint8_t sub, const uint8_t *p, size_t n, Out &out,
                 bool &reset_after);
bool handle_gpio(BoardState &s, uint8_t sub, const uint8_t *p, size_t n, Out &out);
// Edits only the stored settings in s.pwron; live pins and PWM channels keep theirs until
// apply_power_on copies them over.
bool handle_pwron(BoardState &s, uint8_t sub, const uint8_t *p, size_t n, Out &out);
// In sub 6 a channel's first valid record replaces its old pulse list, later ones append, and the
// last sets the live values.
bool handle_pwm(BoardState &s, uint8_t sub, const uint8_t *p, size_t n, Out &out);
// User-data shapes are tested before the counter cases, so sub 0 with one byte erases instead of
// failing as a partial record.
bool handle_counter_userdata(BoardState &s, uint8_t sub, const uint8_t *p, size_t n, Out &out);
bool handle_adc(BoardState &s, uint8_t sub, const uint8_t *p, size_t n, Out &out);
bool handle_dac(BoardState &s, uint8_t sub, const uint8_t *p, size_t n, Out &out);
bool handle_iic(BoardState &s, uint8_t sub, const uint8_t *p, size_t n, Out &out);
// Past 65536 queued bytes the oldest are dropped, so a later read starts further into the written
// data.
bool handle_spi(BoardState &s, uint8_t sub, const uint8_t *p, size_t n, Out &out);
bool handle_uart(BoardState &s, uint8_t sub, const uint8_t *p, size_t n, Out &out);
bool handle_rffe(BoardState &s, uint8_t sub, const uint8_t *p, size_t n, Out &out);
bool handle_iap(BoardState &s, uint8_t sub, const uint8_t *p, size_t n, Out &out);
bool handle_net(BoardState &s, const Faults &f, uint8_t sub, const uint8_t *p, size_t n, Out &out);
bool handle_mqtt(BoardState &s, uint8_t sub, const uint8_t *p, size_t n, Out &out);

// Factory defaults of the parts the handlers own.
void default_i2c_slaves(BoardState &s);
// Recreates slaves 0 to 15, zeroed except register 0x1D, which holds 0x45 for slave 5.
void default_rffe(BoardState &s);
void apply_power_on(BoardState &s);

}  // namespace vksim::detail
