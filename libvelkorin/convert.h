#pragma once
#include <cstddef>
#include <cstdint>

#include "libvelkorin.h"

void kx_Convert_U16ToMSBBytes(uint16_t v, uint8_t out[2]);
void kx_Convert_U32ToMSBBytes(uint32_t v, uint8_t out[4]);
void kx_Convert_U16ToLSBBytes(uint16_t v, uint8_t out[2]);
void kx_Convert_U32ToLSBBytes(uint32_t v, uint8_t out[4]);
uint16_t kx_Convert_MSBBytesToU16(const uint8_t in[2]);
uint32_t kx_Convert_MSBBytesToU32(const uint8_t in[4]);
uint16_t kx_Convert_LSBBytesToU16(const uint8_t in[2]);
uint32_t kx_Convert_LSBBytesToU32(const uint8_t in[4]);

// Bus data read into the exports' 32-bit elements: each of the `n` bytes
// becomes one element, zero-extended.
void kx_Convert_BytesToI32(const uint8_t *in, size_t n, int32_t *out);
