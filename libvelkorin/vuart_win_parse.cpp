// Pure decisions of the Windows serial backend (see vuart_win_parse.h).
#include "vuart_win_parse.h"

#include "utils.h"

#include <cstring>

namespace {

// Copies at most cap-1 characters and terminates.

int hex_value(char c) {
    // Gives 0 to 15, so 'b' is 11. The string terminator also yields -1, which is what stops
    // hex_after at the end of the text.
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The hexadecimal number right after `key` (else after `alt_key`); 0 when
// neither is present or no digit follows. At most four digits are read: the
// ids are 16-bit and the next field follows right after.
uint16_t hex_after(const char *text, const char *key, const char *alt_key) {
    // The search is case-sensitive and takes the first match; a mixed spelling such as "Vid_" is
    // not found and gives 0.
    const char *p = std::strstr(text, key);
    if (p == nullptr) p = std::strstr(text, alt_key);
    if (p == nullptr) return 0;
    // Skips the length of key even when alt_key matched, so both spellings must be equally long,
    // as "VID_" and "vid_" are.
    p += std::strlen(key);
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        const int d = hex_value(p[i]);
        if (d < 0) break;
        // For "VID_1A86&PID_55D3" v runs 1, 26, 424, 6790, which is 0x1A86; four digits cannot
        // overflow 16 bits.
        v = v * 16 + static_cast<uint32_t>(d);
    }
    return static_cast<uint16_t>(v);
}

}  // namespace

bool vuart_win_port_from_friendly_name(const char *friendly, char *out, size_t cap) {
    if (out != nullptr && cap > 0) out[0] = '\0';
    if (friendly == nullptr || out == nullptr || cap == 0) return false;
    // "(LPT" is tried only when "(COM" is nowhere in the text. In "Serial Port (COM12)" start
    // lands on the C and len becomes 5.
    const char *open = std::strstr(friendly, "(COM");
    if (open == nullptr) open = std::strstr(friendly, "(LPT");
    if (open == nullptr) return false;
    const char *start = open + 1;
    const char *close = std::strchr(start, ')');
    if (close == nullptr) return false;
    const size_t len = static_cast<size_t>(close - start);
    // The extra 1 is the terminator: COM12 needs a cap of at least 6. A short buffer is refused,
    // since COM12 cut to COM1 would name another port.
    if (len == 0 || len > VUART_WIN_PORT_NAME_MAX || len + 1 > cap) return false;
    copy_text(out, cap, start, len);
    return true;
}

void vuart_win_ids_from_hardware_id(const char *hardware_id, uint16_t *vid, uint16_t *pid) {
    // Both ids are cleared before the null test, so the caller reads 0 rather than stale values.
    // Either pointer may be null when that id is not wanted.
    if (vid != nullptr) *vid = 0;
    if (pid != nullptr) *pid = 0;
    if (hardware_id == nullptr) return;
    if (vid != nullptr) *vid = hex_after(hardware_id, "VID_", "vid_");
    if (pid != nullptr) *pid = hex_after(hardware_id, "PID_", "pid_");
}

bool vuart_win_serial_from_instance_id(const char *instance_id, char *out, size_t cap) {
    if (out != nullptr && cap > 0) out[0] = '\0';
    if (instance_id == nullptr || out == nullptr || cap == 0) return false;
    const char *slash = std::strrchr(instance_id, '\\');
    // Without a backslash the whole text counts as the last component. A tail such as "5&1a2b&0&1"
    // is refused for its "&", and "01" for its length.
    const char *tail = slash != nullptr ? slash + 1 : instance_id;
    const size_t len = std::strlen(tail);
    if (len <= 2 || std::strchr(tail, '&') != nullptr) return false;
    copy_text(out, cap, tail, len);
    return true;
}

// The order is the priority, and vuart_win_pick_serial relies on the index: registry_values[i]
// must be the value read under name i, and its loop runs over exactly these four.
const char *const VUART_WIN_SERIAL_VALUE_NAMES[4] = {"Serial Number", "SerialNumber",
                                                     "USB Serial Number", "Device Serial Number"};

void vuart_win_pick_serial(const char *instance_id, const char *const registry_values[4],
                           const char *parent_instance_id, char *out, size_t cap) {
    if (out == nullptr || cap == 0) return;
    out[0] = '\0';
    if (vuart_win_serial_from_instance_id(instance_id, out, cap)) return;
    if (registry_values != nullptr) {
        for (int i = 0; i < 4; ++i) {
            const char *v = registry_values[i];
            // A registry text is taken as it stands; the length and "&" tests apply only to
            // instance ids.
            if (v != nullptr && v[0] != '\0') {
                copy_text(out, cap, v, std::strlen(v));
                return;
            }
        }
    }
    // The result can be ignored: on failure the helper leaves out empty, which is the answer for
    // no serial number. A null parent ends the same way.
    vuart_win_serial_from_instance_id(parent_instance_id, out, cap);
}

void vuart_win_manufacturer_text(const char *manufacturer, const char *description, char *out,
                                 size_t cap) {
    if (out == nullptr || cap == 0) return;
    out[0] = '\0';
    const char *desc = description != nullptr ? description : "";
    if (manufacturer != nullptr && manufacturer[0] != '\0') {
        const size_t ml = std::strlen(manufacturer);
        copy_text(out, cap, manufacturer, ml);
        // Measured in out, not taken from ml, because the copy may have been cut to the field.
        size_t used = std::strlen(out);
        // Needs room for the space and the terminator. With cap 8 and a 4-character manufacturer,
        // the space goes to index 4 and 3 bytes remain for the description and its terminator;
        // with cap 5 nothing is added.
        if (used + 1 < cap) {
            out[used++] = ' ';
            out[used] = '\0';
            copy_text(out + used, cap - used, desc, std::strlen(desc));
        }
        return;
    }
    copy_text(out, cap, desc, std::strlen(desc));
}

bool vuart_win_device_name(const char *path, char *out, size_t cap) {
    static const char kPrefix[] = "\\\\.\\";
    constexpr size_t kPrefixLen = sizeof(kPrefix) - 1;
    constexpr size_t kMax = 63;
    if (out != nullptr && cap > 0) out[0] = '\0';
    if (path == nullptr || path[0] == '\0' || out == nullptr || cap == 0) return false;
    const size_t len = std::strlen(path);
    // The length test keeps memcmp from reading past the end of a short path.
    const bool has_prefix = len >= kPrefixLen && std::memcmp(path, kPrefix, kPrefixLen) == 0;
    // COM12 becomes 4 + 5 = 9 characters and needs a cap of 10. The check covers the final name,
    // so a path without the prefix may have at most 59 characters.
    const size_t total = has_prefix ? len : kPrefixLen + len;
    if (total > kMax || total + 1 > cap) return false;
    if (has_prefix) {
        copy_text(out, cap, path, len);
    } else {
        // Copies no terminator; the copy_text that follows supplies it.
        std::memcpy(out, kPrefix, kPrefixLen);
        copy_text(out + kPrefixLen, cap - kPrefixLen, path, len);
    }
    return true;
}

int vuart_win_map_settings(const vuart_config_t *cfg, vuart_win_dcb_fields *out) {
    if (cfg == nullptr || out == nullptr) return VK_ERR_PARAM;
    // The same limits as VUART_BAUD_MIN and VUART_BAUD_MAX, written out here, so a change to one
    // must be made in both places.
    if (cfg->baud_rate < 300 || cfg->baud_rate > 4000000) return VK_ERR_PARAM;
    if (cfg->data_bits < 5 || cfg->data_bits > 8) return VK_ERR_PARAM;
    if (cfg->read_timeout_ms < 0 || cfg->write_timeout_ms < 0) return VK_ERR_PARAM;
    // Built in a local and copied out only at the end, so a refused setting leaves *out untouched.
    vuart_win_dcb_fields f{};
    f.baud_rate = static_cast<uint32_t>(cfg->baud_rate);
    f.byte_size = static_cast<uint8_t>(cfg->data_bits);
    // The layer's codes 1, 2, 3 become the system's 0, 1, 2.
    switch (cfg->stop_bits) {
        case 1:
            f.stop_bits = 0;
            break;  // ONESTOPBIT
        case 2:
            f.stop_bits = 1;
            break;  // ONE5STOPBITS
        case 3:
            f.stop_bits = 2;
            break;  // TWOSTOPBITS
        default:
            return VK_ERR_PARAM;
    }
    if (cfg->parity < 0 || cfg->parity > 4) return VK_ERR_PARAM;
    // NOPARITY 0, ODDPARITY 1, EVENPARITY 2, MARKPARITY 3, SPACEPARITY 4.
    f.parity = static_cast<uint8_t>(cfg->parity);
    f.parity_check = cfg->parity != 0 ? 1 : 0;
    f.dtr_control = 1;  // DTR_CONTROL_ENABLE
    switch (cfg->flow_control) {
        case 0:
            f.cts_flow = 0;
            f.rts_control = 0;  // RTS_CONTROL_DISABLE
            break;
        case 1:
            // Hardware flow control works both ways: CTS holds back our sending, and the driver
            // drops RTS as its receive buffer fills.
            f.cts_flow = 1;
            f.rts_control = 2;  // RTS_CONTROL_HANDSHAKE
            break;
        default:
            return VK_ERR_PARAM;
    }
    *out = f;
    return 0;
}

int vuart_win_compute_timeouts(const vuart_config_t *cfg, vuart_win_timeouts *out) {
    if (cfg == nullptr || out == nullptr) return VK_ERR_PARAM;
    if (cfg->read_timeout_ms < 0 || cfg->write_timeout_ms < 0) return VK_ERR_PARAM;
    vuart_win_timeouts t{};
    if (cfg->read_timeout_ms == 0) {
        // No wait at all: hand back what is already queued. (Interval and
        // totals all zero would instead wait for the first byte forever.)
        t.read_interval = 0xFFFFFFFFu;
        t.read_multiplier = 0;
        t.read_constant = 0;
    } else {
        // The interval timer starts with the first byte. With a 1000 ms time-out a silent line
        // returns after 1000 ms, but three bytes followed by silence return about 50 ms after the
        // third.
        t.read_interval = VUART_WIN_READ_INTERVAL_MS;
        t.read_multiplier = 0;
        t.read_constant = static_cast<uint32_t>(cfg->read_timeout_ms);
    }
    // Worst case 12 bits a byte (start, 8 data, parity, 2 stop).
    uint32_t per_byte = 10;
    if (cfg->baud_rate > 0) {
        // 12 bits times 1000 ms, divided by the rate and rounded up: 40 ms at 300 baud, 2 ms at
        // 9600, where the floor of 10 stays. Only rates below 1200 exceed the floor.
        const uint32_t line = (12000u + static_cast<uint32_t>(cfg->baud_rate) - 1) /
                              static_cast<uint32_t>(cfg->baud_rate);
        if (line > per_byte) per_byte = line;
    }
    t.write_multiplier = per_byte;
    // The system adds multiplier times bytes to this: 100 bytes at 300 baud with 1000 ms may take
    // 40 * 100 + 1000 = 5000 ms. A write time-out of 0 still leaves the per-byte time.
    t.write_constant = static_cast<uint32_t>(cfg->write_timeout_ms);
    *out = t;
    return 0;
}
