// CRC-16/MODBUS, table driven, eight bytes per step ("slicing by 8"): a long
// reply (an 8 KiB EEPROM read) is checked at a fraction of the cost of one
// lookup per byte.
#include "crc.h"
#include "utils.h"

#include <array>
#include <cstddef>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define VK_CRC_FOLD 1
#include <immintrin.h>
#endif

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

namespace {

VK_HOT uint16_t update_table(uint16_t crc, const uint8_t *p, uint32_t len) {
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

#ifdef VK_CRC_FOLD

// Long runs are folded with carry-less multiplication: the CRC with a zero
// start depends only on the message polynomial modulo P, so a 128-bit block
// followed by n bits can be replaced by (block * x^n mod P) xored onto the
// block n bits later, down to one block that the table finishes. Bytes are
// reflected (first bit least significant), so a block loaded little-endian
// holds its polynomial bit-reversed, and each constant is the reversed
// x^(k-1) mod P (the product of two reversed 64-bit halves comes out one bit
// short of the 128-bit reversal).

// x^n mod P, P = x^16 + x^15 + x^2 + 1, as a polynomial of degree < 16.
constexpr uint32_t xpow_mod(unsigned n) {
    uint32_t r = 1;
    for (unsigned i = 0; i < n; ++i) {
        r <<= 1;
        if (r & 0x10000u) r ^= 0x18005u;
    }
    return r;
}

// The 64-bit reversal of a polynomial of degree < 16.
constexpr uint64_t rev64(uint32_t poly) {
    uint64_t r = 0;
    for (unsigned i = 0; i < 16; ++i) {
        if (poly & (1u << i)) r |= uint64_t{1} << (63 - i);
    }
    return r;
}

// Constants that fold a block over `bits` bits: for its first half (degree
// bits + 64 and up) and for its second half.
constexpr uint64_t kFold128Hi = rev64(xpow_mod(128 + 64 - 1));
constexpr uint64_t kFold128Lo = rev64(xpow_mod(128 - 1));
constexpr uint64_t kFold512Hi = rev64(xpow_mod(512 + 64 - 1));
constexpr uint64_t kFold512Lo = rev64(xpow_mod(512 - 1));
constexpr uint64_t kFold1024Hi = rev64(xpow_mod(1024 + 64 - 1));
constexpr uint64_t kFold1024Lo = rev64(xpow_mod(1024 - 1));

__attribute__((target("pclmul,sse2"))) inline __m128i fold(__m128i v, __m128i k) {
    // k: low half for the block's first 8 bytes, high half for the last 8.
    return _mm_xor_si128(_mm_clmulepi64_si128(v, k, 0x00), _mm_clmulepi64_si128(v, k, 0x11));
}

__attribute__((target("pclmul,sse2"))) inline __m128i load(const uint8_t *q) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(q));
}

__attribute__((target("pclmul,sse2"))) inline __m128i fold128_key() {
    return _mm_set_epi64x(static_cast<long long>(kFold128Lo), static_cast<long long>(kFold128Hi));
}

// The end of every folding form: the whole 16-byte blocks left are folded
// into `acc` one by one, then the folded value and the last bytes go through
// the table.
__attribute__((target("pclmul,sse2"))) inline uint16_t fold_tail(__m128i acc, const uint8_t *p,
                                                                 uint32_t len) {
    const __m128i k128 = fold128_key();
    for (; len >= 16; len -= 16, p += 16) acc = _mm_xor_si128(fold(acc, k128), load(p));
    alignas(16) uint8_t last[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(last), acc);
    return update_table(update_table(0, last, 16), p, len);
}

__attribute__((target("pclmul,sse2"))) uint16_t update_fold(uint16_t crc, const uint8_t *p,
                                                            uint32_t len) {
    const __m128i k128 = fold128_key();
    const __m128i k512 =
        _mm_set_epi64x(static_cast<long long>(kFold512Lo), static_cast<long long>(kFold512Hi));
    // The start value joins the first two bytes (the CRC is then taken from 0).
    __m128i v0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(crc));
    __m128i v1 = load(p + 16), v2 = load(p + 32), v3 = load(p + 48);
    p += 64;
    len -= 64;
    for (; len >= 64; len -= 64, p += 64) {
        v0 = _mm_xor_si128(fold(v0, k512), load(p));
        v1 = _mm_xor_si128(fold(v1, k512), load(p + 16));
        v2 = _mm_xor_si128(fold(v2, k512), load(p + 32));
        v3 = _mm_xor_si128(fold(v3, k512), load(p + 48));
    }
    __m128i v = _mm_xor_si128(fold(v0, k128), v1);
    v = _mm_xor_si128(fold(v, k128), v2);
    v = _mm_xor_si128(fold(v, k128), v3);
    return fold_tail(v, p, len);
}

__attribute__((target("avx2"))) inline __m256i ld(const uint8_t *q) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q));
}

__attribute__((target("avx2,vpclmulqdq"))) inline __m256i fold2(__m256i v, __m256i k) {
    return _mm256_xor_si256(_mm256_clmulepi64_epi128(v, k, 0x00),
                            _mm256_clmulepi64_epi128(v, k, 0x11));
}

// The same with 256-bit registers, two blocks per multiplication, where the
// processor has the wide carry-less multiply: four registers (eight blocks)
// in flight, then the blocks are folded one after the other.
__attribute__((target("avx2,vpclmulqdq,pclmul"))) uint16_t update_fold_wide(uint16_t crc,
                                                                            const uint8_t *p,
                                                                            uint32_t len) {
    const __m256i k =
        _mm256_set_epi64x(static_cast<long long>(kFold1024Lo), static_cast<long long>(kFold1024Hi),
                          static_cast<long long>(kFold1024Lo), static_cast<long long>(kFold1024Hi));
    __m256i a = _mm256_xor_si256(ld(p), _mm256_castsi128_si256(_mm_cvtsi32_si128(crc)));
    __m256i b = ld(p + 32), c = ld(p + 64), d = ld(p + 96);
    p += 128;
    len -= 128;
    for (; len >= 128; len -= 128, p += 128) {
        a = _mm256_xor_si256(fold2(a, k), ld(p));
        b = _mm256_xor_si256(fold2(b, k), ld(p + 32));
        c = _mm256_xor_si256(fold2(c, k), ld(p + 64));
        d = _mm256_xor_si256(fold2(d, k), ld(p + 96));
    }
    const __m128i k128 = fold128_key();
    __m128i acc = _mm256_castsi256_si128(a);
    acc = _mm_xor_si128(fold(acc, k128), _mm256_extracti128_si256(a, 1));
    for (__m256i r : {b, c, d}) {
        acc = _mm_xor_si128(fold(acc, k128), _mm256_castsi256_si128(r));
        acc = _mm_xor_si128(fold(acc, k128), _mm256_extracti128_si256(r, 1));
    }
    return fold_tail(acc, p, len);
}

// Where the processor has 512-bit registers and the carry-less multiply on
// them: two registers (eight blocks, 128 bytes, so the same fold distance as
// the 256-bit form) in flight. More registers
// gain nothing here: the multiplier, not the chain, is the limit. A 64 KiB
// reply is checked in about half the time of the 256-bit form.
__attribute__((target("avx512f,vpclmulqdq"))) inline __m512i fold4(__m512i v, __m512i k,
                                                                   __m512i next) {
    // Both products and the next blocks xored in one step (0x96: a ^ b ^ c).
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(v, k, 0x00),
                                     _mm512_clmulepi64_epi128(v, k, 0x11), next, 0x96);
}

__attribute__((target("avx512f,vpclmulqdq,pclmul"))) uint16_t update_fold_512(uint16_t crc,
                                                                              const uint8_t *p,
                                                                              uint32_t len) {
    const __m512i k =
        _mm512_set4_epi64(static_cast<long long>(kFold1024Lo), static_cast<long long>(kFold1024Hi),
                          static_cast<long long>(kFold1024Lo), static_cast<long long>(kFold1024Hi));
    __m512i a =
        _mm512_xor_si512(_mm512_loadu_si512(p), _mm512_zextsi128_si512(_mm_cvtsi32_si128(crc)));
    __m512i b = _mm512_loadu_si512(p + 64);
    p += 128;
    len -= 128;
    for (; len >= 128; len -= 128, p += 128) {
        a = fold4(a, k, _mm512_loadu_si512(p));
        b = fold4(b, k, _mm512_loadu_si512(p + 64));
    }
    const __m128i k128 = fold128_key();
    // The eight blocks in flight, in message order, folded one after the other.
    alignas(64) uint8_t blocks[128];
    _mm512_store_si512(blocks, a);
    _mm512_store_si512(blocks + 64, b);
    __m128i acc = load(blocks);
    for (int i = 1; i < 8; ++i) acc = _mm_xor_si128(fold(acc, k128), load(blocks + 16 * i));
    return fold_tail(acc, p, len);
}

bool has_512_clmul() {
    static const bool yes =
        __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("vpclmulqdq");
    return yes;
}

bool has_wide_clmul() {
    static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("vpclmulqdq");
    return yes;
}

bool has_clmul() {
    static const bool yes = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
    return yes;
}
#endif

// Below this the table is as fast as setting up the fold.
constexpr uint32_t kFoldMin = 256;

}  // namespace

VK_HOT uint16_t CRC16MODBUS_Update(uint16_t crc, const uint8_t *data, uint32_t len) {
    if (data == nullptr) return crc;
#ifdef VK_CRC_FOLD
    if (len >= kFoldMin && has_512_clmul()) return update_fold_512(crc, data, len);
    if (len >= kFoldMin && has_wide_clmul()) return update_fold_wide(crc, data, len);
    if (len >= kFoldMin && has_clmul()) return update_fold(crc, data, len);
#endif
    return update_table(crc, data, len);
}

VK_HOT uint16_t CRC16MODBUS_Calc(const uint8_t *data, uint32_t len) {
    return CRC16MODBUS_Update(0xFFFF, data, len);
}

bool crc16_form_available(Crc16Form form) {
    switch (form) {
        case Crc16Form::table:
            return true;
#ifdef VK_CRC_FOLD
        case Crc16Form::fold128:
            return has_clmul();
        case Crc16Form::fold256:
            return has_wide_clmul();
        case Crc16Form::fold512:
            return has_512_clmul();
#endif
        default:
            return false;
    }
}

uint16_t crc16_update_with(Crc16Form form, uint16_t crc, const uint8_t *data, uint32_t len) {
    if (data == nullptr) return crc;
#ifdef VK_CRC_FOLD
    if (len >= kFoldMin && crc16_form_available(form)) {
        switch (form) {
            case Crc16Form::fold128:
                return update_fold(crc, data, len);
            case Crc16Form::fold256:
                return update_fold_wide(crc, data, len);
            case Crc16Form::fold512:
                return update_fold_512(crc, data, len);
            case Crc16Form::table:
                break;
        }
    }
#else
    (void)form;
#endif
    return update_table(crc, data, len);
}
