// The boot-loader profile of a simulated board (see sim_boot_profile.h).
//
// The board deciphers written images with an AES-128 of its own, written from
// FIPS-197 and kept apart from the tool's (which uses OpenSSL): an update
// that the board verifies shows that both sides agree on the cipher, the
// counter layout and the CRC.
#include "sim_boot_profile.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>

namespace vksim {

namespace {

using Block = std::array<uint8_t, 16>;

// Used for both the round keys and the data rounds. No inverse table is needed: counter mode only
// ever enciphers counter blocks, whichever way the data goes.
constexpr uint8_t kSbox[256] = {
    0x63, 0x7c, 0x77, 0x7b, 0xf2, 0x6b, 0x6f, 0xc5, 0x30, 0x01, 0x67, 0x2b, 0xfe, 0xd7, 0xab, 0x76,
    0xca, 0x82, 0xc9, 0x7d, 0xfa, 0x59, 0x47, 0xf0, 0xad, 0xd4, 0xa2, 0xaf, 0x9c, 0xa4, 0x72, 0xc0,
    0xb7, 0xfd, 0x93, 0x26, 0x36, 0x3f, 0xf7, 0xcc, 0x34, 0xa5, 0xe5, 0xf1, 0x71, 0xd8, 0x31, 0x15,
    0x04, 0xc7, 0x23, 0xc3, 0x18, 0x96, 0x05, 0x9a, 0x07, 0x12, 0x80, 0xe2, 0xeb, 0x27, 0xb2, 0x75,
    0x09, 0x83, 0x2c, 0x1a, 0x1b, 0x6e, 0x5a, 0xa0, 0x52, 0x3b, 0xd6, 0xb3, 0x29, 0xe3, 0x2f, 0x84,
    0x53, 0xd1, 0x00, 0xed, 0x20, 0xfc, 0xb1, 0x5b, 0x6a, 0xcb, 0xbe, 0x39, 0x4a, 0x4c, 0x58, 0xcf,
    0xd0, 0xef, 0xaa, 0xfb, 0x43, 0x4d, 0x33, 0x85, 0x45, 0xf9, 0x02, 0x7f, 0x50, 0x3c, 0x9f, 0xa8,
    0x51, 0xa3, 0x40, 0x8f, 0x92, 0x9d, 0x38, 0xf5, 0xbc, 0xb6, 0xda, 0x21, 0x10, 0xff, 0xf3, 0xd2,
    0xcd, 0x0c, 0x13, 0xec, 0x5f, 0x97, 0x44, 0x17, 0xc4, 0xa7, 0x7e, 0x3d, 0x64, 0x5d, 0x19, 0x73,
    0x60, 0x81, 0x4f, 0xdc, 0x22, 0x2a, 0x90, 0x88, 0x46, 0xee, 0xb8, 0x14, 0xde, 0x5e, 0x0b, 0xdb,
    0xe0, 0x32, 0x3a, 0x0a, 0x49, 0x06, 0x24, 0x5c, 0xc2, 0xd3, 0xac, 0x62, 0x91, 0x95, 0xe4, 0x79,
    0xe7, 0xc8, 0x37, 0x6d, 0x8d, 0xd5, 0x4e, 0xa9, 0x6c, 0x56, 0xf4, 0xea, 0x65, 0x7a, 0xae, 0x08,
    0xba, 0x78, 0x25, 0x2e, 0x1c, 0xa6, 0xb4, 0xc6, 0xe8, 0xdd, 0x74, 0x1f, 0x4b, 0xbd, 0x8b, 0x8a,
    0x70, 0x3e, 0xb5, 0x66, 0x48, 0x03, 0xf6, 0x0e, 0x61, 0x35, 0x57, 0xb9, 0x86, 0xc1, 0x1d, 0x9e,
    0xe1, 0xf8, 0x98, 0x11, 0x69, 0xd9, 0x8e, 0x94, 0x9b, 0x1e, 0x87, 0xe9, 0xce, 0x55, 0x28, 0xdf,
    0x8c, 0xa1, 0x89, 0x0d, 0xbf, 0xe6, 0x42, 0x68, 0x41, 0x99, 0x2d, 0x0f, 0xb0, 0x54, 0xbb, 0x16,
};

// Doubles a byte in the AES field: shift left, and when the top bit drops out, fold it back with
// 0x1b. So 0x57 gives 0xae, while 0x80 gives 0x1b.
uint8_t xtime(uint8_t b) { return static_cast<uint8_t>((b << 1) ^ ((b & 0x80) ? 0x1b : 0)); }

// The eleven round keys of AES-128.
std::array<Block, 11> expand_key(const std::vector<uint8_t> &key) {
    std::array<uint8_t, 176> w{};
    // Takes 16 bytes without looking at the size, so the key must hold at least that many.
    // parse_boot_profile yields either exactly 16 or none, and with none the cipher is never
    // installed.
    std::copy(key.begin(), key.begin() + 16, w.begin());
    uint8_t rcon = 1;
    for (size_t i = 16; i < w.size(); i += 4) {
        uint8_t t[4] = {w[i - 4], w[i - 3], w[i - 2], w[i - 1]};
        if (i % 16 == 0) {
            // t[0] is overwritten before the rotation reaches t[3], which still needs the old
            // value.
            const uint8_t first = t[0];
            t[0] = static_cast<uint8_t>(kSbox[t[1]] ^ rcon);
            t[1] = kSbox[t[2]];
            t[2] = kSbox[t[3]];
            t[3] = kSbox[first];
            // Runs once per 16 bytes of schedule, ten times in all; the constants used are 1, 2, 4
            // and so on to 0x80, then 0x1b and 0x36 through the fold in xtime.
            rcon = xtime(rcon);
        }
        for (int j = 0; j < 4; ++j) w[i + j] = static_cast<uint8_t>(w[i + j - 16] ^ t[j]);
    }
    std::array<Block, 11> rounds{};
    for (size_t r = 0; r < 11; ++r)
        std::copy(w.begin() + r * 16, w.begin() + r * 16 + 16, rounds[r].begin());
    return rounds;
}

// One block; the state is column-major as FIPS-197 lays it out.
Block encrypt_block(const std::array<Block, 11> &rk, Block s) {
    for (int i = 0; i < 16; ++i) s[i] ^= rk[0][i];
    for (int round = 1; round <= 10; ++round) {
        for (auto &b : s) b = kSbox[b];
        // The copy is needed because the moves overlap: s[1] takes t[5], s[5] takes t[9], and
        // s[13] wraps round to t[1].
        Block t = s;  // shift rows: row r moves r columns left
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r) s[c * 4 + r] = t[((c + r) % 4) * 4 + r];
        // The tenth round leaves out column mixing, as AES defines it; mixing there would give a
        // different key stream.
        if (round != 10) {
            for (int c = 0; c < 4; ++c) {
                uint8_t *col = &s[c * 4];
                const uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
                // With the XOR of all four bytes at hand, each output needs just one doubling: a0
                // ^ all leaves a1 ^ a2 ^ a3, and adding xtime(a0 ^ a1) makes 2*a0 ^ 3*a1 ^ a2 ^
                // a3. The originals are saved first because the last line uses a0 again.
                const uint8_t all = static_cast<uint8_t>(a0 ^ a1 ^ a2 ^ a3);
                col[0] = static_cast<uint8_t>(a0 ^ all ^ xtime(static_cast<uint8_t>(a0 ^ a1)));
                col[1] = static_cast<uint8_t>(a1 ^ all ^ xtime(static_cast<uint8_t>(a1 ^ a2)));
                col[2] = static_cast<uint8_t>(a2 ^ all ^ xtime(static_cast<uint8_t>(a2 ^ a3)));
                col[3] = static_cast<uint8_t>(a3 ^ all ^ xtime(static_cast<uint8_t>(a3 ^ a0)));
            }
        }
        for (int i = 0; i < 16; ++i) s[i] ^= rk[static_cast<size_t>(round)][i];
    }
    return s;
}

// The length must match exactly. A bad digit further on returns false with *out partly filled,
// which does no harm here because the caller then drops its whole working profile.
bool parse_hex(const std::string &text, size_t bytes, std::vector<uint8_t> *out) {
    if (text.size() != bytes * 2) return false;
    out->clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        char pair[3] = {text[i], text[i + 1], 0};
        char *end = nullptr;
        // strtoul alone would also take a blank or a sign, such as "+5", so both characters are
        // checked first.
        if (!std::isxdigit(static_cast<unsigned char>(pair[0])) ||
            !std::isxdigit(static_cast<unsigned char>(pair[1])))
            return false;
        out->push_back(static_cast<uint8_t>(std::strtoul(pair, &end, 16)));
    }
    return true;
}

// Digits only, so signs and blanks are refused before conversion. *out is written only on success.
bool parse_number(const std::string &text, long long lo, long long hi, long long *out) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    // strtoll reports overflow through errno and never clears it, so a stale value would refuse a
    // good number.
    errno = 0;
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (errno != 0 || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// Empty is refused because an empty version in BootProfile means that none was given.
bool version_ok(const std::string &v) { return !v.empty() && v.size() <= 15; }

}  // namespace

// XOR with the key stream is its own inverse, so the same call enciphers and deciphers. The output
// is as long as the input, with no padding.
std::vector<uint8_t> aes128_ctr(const std::vector<uint8_t> &key, const std::vector<uint8_t> &nonce,
                                const std::vector<uint8_t> &data) {
    const auto rk = expand_key(key);
    std::vector<uint8_t> out(data.size());
    Block counter{};
    std::copy(nonce.begin(), nonce.begin() + 12, counter.begin());
    for (size_t at = 0, k = 0; at < data.size(); at += 16, ++k) {
        // The block number fills the last four bytes, starting from 0: block 258 ends in 00 00 01
        // 02.
        for (int i = 0; i < 4; ++i) counter[12 + i] = static_cast<uint8_t>(k >> (24 - 8 * i));
        const Block stream = encrypt_block(rk, counter);
        // A short last block uses only the start of its stream: for 20 bytes, the second block
        // uses 4.
        for (size_t i = 0; i < 16 && at + i < data.size(); ++i)
            out[at + i] = data[at + i] ^ stream[i];
    }
    return out;
}

// Items are collected in a local profile that is moved to *out only at the end, so a refused text
// leaves *out as it was. *why is set only on failure.
bool parse_boot_profile(const std::string &text, BootProfile *out, std::string *why) {
    BootProfile p;
    std::vector<std::string> seen;
    size_t from = 0;
    // The <= lets an empty last item be seen: "boot=V4," has 8 characters, the next item starts at
    // 8 and is refused as empty. An empty text is refused the same way. Without a comma, from goes
    // past the end and the loop stops.
    while (from <= text.size()) {
        const size_t comma = text.find(',', from);
        const std::string item =
            text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        from = comma == std::string::npos ? text.size() + 1 : comma + 1;
        const size_t eq = item.find('=');
        if (eq == std::string::npos || eq == 0) {
            *why = "'" + item + "' is not NAME=VALUE";
            return false;
        }
        const std::string name = item.substr(0, eq), value = item.substr(eq + 1);
        for (const auto &s : seen)
            if (s == name) {
                *why = "'" + name + "' given twice";
                return false;
            }
        seen.push_back(name);
        long long n = 0;
        // Name and value are tested together, so a known name with a bad value falls through to
        // the general message at the end. The key and nonce branches are empty because parse_hex
        // has already stored the bytes.
        if (name == "boot" && version_ok(value)) {
            p.boot_version = value;
        } else if (name == "app" && version_ok(value)) {
            p.app_version = value;
        } else if (name == "key" && parse_hex(value, 16, &p.key)) {
        } else if (name == "nonce" && parse_hex(value, 12, &p.nonce)) {
        } else if (name == "reboot_ms" && parse_number(value, 0, 60000, &n)) {
            p.reboot_ms = static_cast<int>(n);
        } else if (name == "refuse" && value == "jump") {
            p.refuse_jump = true;
        } else if (name == "refuse_write") {
            // For "256*2", n becomes 256 and times 2. This branch matches on the name alone so
            // that it can give its own message.
            const size_t star = value.find('*');
            long long times = 0;
            if (star == std::string::npos || !parse_number(value.substr(0, star), 0, 1 << 20, &n) ||
                !parse_number(value.substr(star + 1), 1, 1000, &times)) {
                *why = "refuse_write takes OFFSET*TIMES, not '" + value + "'";
                return false;
            }
            p.refuse_write_offset = n;
            p.refuse_write_times = static_cast<int>(times);
        } else if (name == "verify" && value == "required") {
            p.require_verify = true;
        } else {
            *why = "'" + item +
                   "' is not a boot profile item (boot, app, key, nonce, reboot_ms, refuse, "
                   "refuse_write, verify)";
            return false;
        }
    }
    // Checked after the loop because the two may come in either order.
    if (p.key.empty() != p.nonce.empty()) {
        *why = "key and nonce go together";
        return false;
    }
    *out = std::move(p);
    return true;
}

// Except for an empty boot version, every setting is overwritten, so a second profile replaces the
// first instead of adding to it. The written image and a restart under way are untouched.
void apply_boot_profile(Board &b, const BootProfile &p) {
    std::lock_guard<std::mutex> g(b.mutex());
    BootLoader &bl = b.state().boot;
    if (!p.boot_version.empty()) bl.version = p.boot_version;
    bl.app_version = p.app_version;
    bl.reboot_ms = p.reboot_ms;
    bl.refuse_jump = p.refuse_jump;
    bl.refuse_write_offset = p.refuse_write_offset;
    bl.refuse_write_times = p.refuse_write_times;
    bl.require_verify = p.require_verify;
    if (p.key.empty()) {
        bl.decipher = nullptr;
    } else {
        // Key and nonce are captured by copy, since the board may keep this function longer than
        // the profile lives.
        bl.decipher = [key = p.key, nonce = p.nonce](const std::vector<uint8_t> &image) {
            return aes128_ctr(key, nonce, image);
        };
    }
}

// With reboot_ms at 0 the deadline is left alone, and board_away ignores it anyway.
void restart_after_jump(BootLoader &bl) {
    if (bl.reboot_ms > 0)
        bl.away_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(bl.reboot_ms);
}

// With offset 256 and count 2, the first two calls for 256 return true and the third returns
// false. The negative offset is ruled out before the cast, which would turn -1 into a huge
// valid-looking offset.
bool refuse_this_block(BootLoader &bl, uint64_t offset) {
    if (bl.refuse_write_times <= 0 || bl.refuse_write_offset < 0 ||
        offset != static_cast<uint64_t>(bl.refuse_write_offset))
        return false;
    --bl.refuse_write_times;
    return true;
}

// Nothing has to end the absence: it lapses once the steady clock reaches the deadline.
bool board_away(const BoardState &s) {
    return s.boot.reboot_ms > 0 && std::chrono::steady_clock::now() < s.boot.away_until;
}

}  // namespace vksim
