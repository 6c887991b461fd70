// Byte-order helpers. Frames carry lengths and device-settings fields
// most significant byte first; most command payloads are little-endian.
#include "convert.h"

#include <cstring>

void kx_Convert_U16ToMSBBytes(uint16_t v, uint8_t out[2]) {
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

uint16_t kx_Convert_MSBBytesToU16(const uint8_t in[2]) {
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
