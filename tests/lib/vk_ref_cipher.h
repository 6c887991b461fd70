// Reference versions of the checksums and the USB body cipher, written for the
// tests straight from the algorithm (bitwise CRCs, word-based TEA), so that the
// library's table-driven code is checked against something independent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vk_build_config.h"

namespace vkref {

inline uint32_t le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void put_le32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

inline uint8_t crc8(const uint8_t *p, size_t n) {
    uint8_t c = 0;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int b = 0; b < 8; ++b) c = (c & 0x80) ? uint8_t((c << 1) ^ 0x07) : uint8_t(c << 1);
    }
    return c;
}

inline uint16_t crc16(const uint8_t *p, size_t n) {
    uint16_t c = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int b = 0; b < 8; ++b) c = (c & 1) ? uint16_t((c >> 1) ^ 0xA001) : uint16_t(c >> 1);
    }
    return c;
}

inline uint8_t key_byte(int32_t sn) {
    uint8_t b[4];
    put_le32(b, uint32_t(sn));
    return crc8(b, 4);
}

// One TEA block, 32 rounds, words least significant byte first.
inline void tea_block(uint8_t *blk, const uint8_t key[16]) {
    uint32_t k[4] = {le32(key), le32(key + 4), le32(key + 8), le32(key + 12)};
    uint32_t y = le32(blk), z = le32(blk + 4), sum = 0;
    for (int n = 0; n < 32; ++n) {
        sum += 0x9E3779B9u;
        y += ((z << 4) + k[0]) ^ (z + sum) ^ ((z >> 5) + k[1]);
        z += ((y << 4) + k[2]) ^ (y + sum) ^ ((y >> 5) + k[3]);
    }
    put_le32(blk, y);
    put_le32(blk + 4, z);
}

// Enciphers a complete body whose bytes 0..2 (r0, r1, pad count) the caller
// has set: TEA over body[2..L-1] under base ^ K ^ r0, then the XOR layer.
inline void encipher_body(std::vector<uint8_t> &body, uint8_t k) {
    const size_t l = body.size();
    const uint8_t base[16] = VK_CIPHER_KEY_INIT;
    uint8_t key[16];
    for (int i = 0; i < 16; ++i) key[i] = uint8_t(base[i] ^ k ^ body[0]);
    for (size_t off = 2; off + 8 <= l; off += 8) tea_block(&body[off], key);
    size_t x = body[1] % (l % 256);
    uint8_t m = body[x];
    for (size_t i = 2; i + 2 < l; ++i)
        if (i != x) body[i] ^= uint8_t(m ^ k);
}

// A plain body for class, sub-command and payload: L = roundup8(N + 3) + 2.
inline std::vector<uint8_t> plain_body(uint8_t cls, uint8_t sub,
                                       const std::vector<uint8_t> &payload, uint8_t r0,
                                       uint8_t r1) {
    size_t n = payload.size();
    size_t l = (n + 3 + 7) / 8 * 8 + 2;
    std::vector<uint8_t> body(l, 0);
    body[0] = r0;
    body[1] = r1;
    body[2] = uint8_t(l - n - 3);
    body[3] = cls;
    body[4] = sub;
    for (size_t i = 0; i < n; ++i) body[5 + i] = payload[i];
    return body;
}

// Whole USB frame around an (already enciphered) body: FA FB L body CRC(hi, lo).
inline std::vector<uint8_t> usb_frame(const std::vector<uint8_t> &body, int l_field = -1) {
    size_t l = l_field >= 0 ? size_t(l_field) : body.size();
    std::vector<uint8_t> f{0xFA, 0xFB, uint8_t(l >> 8), uint8_t(l)};
    f.insert(f.end(), body.begin(), body.end());
    uint16_t c = crc16(f.data(), f.size());
    f.push_back(uint8_t(c >> 8));
    f.push_back(uint8_t(c));
    return f;
}

}  // namespace vkref
