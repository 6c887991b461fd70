// Byte-order helpers. Frames carry lengths and device-settings fields
// most significant byte first; most command payloads are little-endian.
#include "convert.h"
#include "utils.h"

#include <cstdint>
#include <cstring>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define VK_WIDEN_AVX2 1
#include <immintrin.h>
#endif

namespace {

#ifdef VK_WIDEN_AVX2
// 32 bytes per step, four 8-element stores: a 64 KiB SPI read widens in a
// fraction of the time of the compiler's baseline 16-byte loop. The stores
// are the limit (four bytes out for each byte in), so the first elements are
// widened one by one until the output is at a 32-byte boundary: no store
// then straddles two cache lines.
__attribute__((target("avx2"))) void widen_avx2(const uint8_t *in, size_t n, int32_t *out) {
    size_t i = 0;
    for (; i < n && (reinterpret_cast<uintptr_t>(out + i) & 31) != 0; ++i) out[i] = in[i];
    for (; i + 32 <= n; i += 32) {
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i + 16));
        auto *o = reinterpret_cast<__m256i *>(out + i);
        _mm256_store_si256(o, _mm256_cvtepu8_epi32(lo));
        _mm256_store_si256(o + 1, _mm256_cvtepu8_epi32(_mm_srli_si128(lo, 8)));
        _mm256_store_si256(o + 2, _mm256_cvtepu8_epi32(hi));
        _mm256_store_si256(o + 3, _mm256_cvtepu8_epi32(_mm_srli_si128(hi, 8)));
    }
    for (; i < n; ++i) out[i] = in[i];
}

bool has_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#endif

}  // namespace

VK_HOT void kx_Convert_U16ToMSBBytes(uint16_t v, uint8_t out[2]) {
    out[0] = static_cast<uint8_t>(v >> 8);
    out[1] = static_cast<uint8_t>(v);
}

void kx_Convert_U32ToMSBBytes(uint32_t v, uint8_t out[4]) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * (3 - i)));
}

void kx_Convert_U16ToLSBBytes(uint16_t v, uint8_t out[2]) {
    out[0] = static_cast<uint8_t>(v);
    out[1] = static_cast<uint8_t>(v >> 8);
}

void kx_Convert_U32ToLSBBytes(uint32_t v, uint8_t out[4]) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

void kx_Convert_BytesToI32(const uint8_t *in, size_t n, int32_t *out) {
#ifdef VK_WIDEN_AVX2
    if (n >= 32 && has_avx2()) {
        widen_avx2(in, n, out);
        return;
    }
#endif
    for (size_t i = 0; i < n; ++i) out[i] = in[i];
}

VK_HOT uint16_t kx_Convert_MSBBytesToU16(const uint8_t in[2]) {
    return static_cast<uint16_t>((in[0] << 8) | in[1]);
}

uint32_t kx_Convert_MSBBytesToU32(const uint8_t in[4]) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | in[i];
    return v;
}

uint16_t kx_Convert_LSBBytesToU16(const uint8_t in[2]) {
    return static_cast<uint16_t>(in[0] | (in[1] << 8));
}

uint32_t kx_Convert_LSBBytesToU32(const uint8_t in[4]) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | in[i];
    return v;
}

extern "C" {

VK_API void kx_Convert_U64ToMSBBytes(uint64_t value, uint8_t out[8]) {
    if (out == nullptr) return;
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(value >> (8 * (7 - i)));
}

VK_API void kx_Convert_U64ToLSBBytes(uint64_t value, uint8_t out[8]) {
    if (out == nullptr) return;
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

VK_API uint64_t kx_Convert_MSBBytesToU64(const uint8_t in[8]) {
    if (in == nullptr) return 0;
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | in[i];
    return v;
}

VK_API uint64_t kx_Convert_LSBBytesToU64(const uint8_t in[8]) {
    if (in == nullptr) return 0;
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | in[i];
    return v;
}

// Reverses a 2-, 4- or 8-byte value in place; any other width leaves it alone.
VK_API void kx_EndianExchange(void *value, uint8_t width) {
    if (value == nullptr) return;
    if (width != 2 && width != 4 && width != 8) return;
    auto *p = static_cast<uint8_t *>(value);
    for (int i = 0, j = width - 1; i < j; ++i, --j) {
        uint8_t t = p[i];
        p[i] = p[j];
        p[j] = t;
    }
}

}  // extern "C"
