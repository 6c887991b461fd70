// TEA block operations: 32 rounds, delta 0x9E3779B9, words and key read
// least significant byte first.
#include "tea.h"

#include <cstdint>
#include <cstring>

#include "convert.h"

namespace {

// Enciphers and deciphers 8-byte blocks in place under a 16-byte key, one block at a time or over
// a whole buffer. The entry points check their arguments, load the key into four words and run
// encipher or decipher on each block, carrying nothing from one block to the next. The two round
// loops mirror each other, so a change in one needs its counterpart in the other.
constexpr uint32_t kDelta = 0x9E3779B9u;
constexpr int kRounds = 32;

struct TeaKey {
    uint32_t k[4];
};

TeaKey load_key(const uint8_t key[16]) {
    TeaKey t{};
    for (int i = 0; i < 4; ++i) t.k[i] = kx_Convert_LSBBytesToU32(key + 4 * i);
    return t;
}

void encipher(uint8_t block[8], const TeaKey &key) {
    uint32_t v0 = kx_Convert_LSBBytesToU32(block);
    uint32_t v1 = kx_Convert_LSBBytesToU32(block + 4);
    uint32_t sum = 0;
    for (int i = 0; i < kRounds; ++i) {
        sum += kDelta;
        v0 += ((v1 << 4) + key.k[0]) ^ (v1 + sum) ^ ((v1 >> 5) + key.k[1]);
        v1 += ((v0 << 4) + key.k[2]) ^ (v0 + sum) ^ ((v0 >> 5) + key.k[3]);
    }
    kx_Convert_U32ToLSBBytes(v0, block);
    kx_Convert_U32ToLSBBytes(v1, block + 4);
}

void decipher(uint8_t block[8], const TeaKey &key) {
    uint32_t v0 = kx_Convert_LSBBytesToU32(block);
    uint32_t v1 = kx_Convert_LSBBytesToU32(block + 4);
    // The value sum has after encipher's last round, modulo 2^32; the loop walks it back to 0.
    uint32_t sum = kDelta * static_cast<uint32_t>(kRounds);  // 0xC6EF3720
    for (int i = 0; i < kRounds; ++i) {
        // v1 is undone first because encipher changed it last, using the v0 that is still in place
        // here.
        v1 -= ((v0 << 4) + key.k[2]) ^ (v0 + sum) ^ ((v0 >> 5) + key.k[3]);
        v0 -= ((v1 << 4) + key.k[0]) ^ (v1 + sum) ^ ((v1 >> 5) + key.k[1]);
        sum -= kDelta;
    }
    kx_Convert_U32ToLSBBytes(v0, block);
    kx_Convert_U32ToLSBBytes(v1, block + 4);
}

}  // namespace

void tea_encrypt(uint8_t block[8], const uint8_t key[16]) {
    if (block == nullptr || key == nullptr) return;
    encipher(block, load_key(key));
}

void tea_decrypt(uint8_t block[8], const uint8_t key[16]) {
    if (block == nullptr || key == nullptr) return;
    decipher(block, load_key(key));
}

int _encrypt(uint8_t *buf, int len, const uint8_t key[16]) {
    if (buf == nullptr || key == nullptr || len < 0) return 0;
    // Near INT_MAX the padded length would not fit the result; refuse it
    // before any arithmetic can overflow.
    const int64_t padded64 = (static_cast<int64_t>(len) + 7) / 8 * 8;
    if (padded64 > INT32_MAX) return 0;
    const int padded = static_cast<int>(padded64);
    // A len of 13 gives padded 16 and three zero bytes. The original length is not stored, so
    // _decrypt gives back the padded length.
    std::memset(buf + len, 0, static_cast<size_t>(padded - len));
    TeaKey k = load_key(key);
    for (int off = 0; off < padded; off += 8) encipher(buf + off, k);
    return padded;
}

uint32_t _decrypt(uint8_t *buf, uint32_t len, const uint8_t key[16]) {
    // A partial block is refused before any byte of the buffer changes.
    if (buf == nullptr || key == nullptr || len % 8 != 0) return 0;
    TeaKey k = load_key(key);
    for (uint32_t off = 0; off < len; off += 8) decipher(buf + off, k);
    return len;
}
