#pragma once
#include <cstdint>
// CRC-8, polynomial 0x07, initial 0, no reflection, no final XOR.
uint8_t kx_CRC8_Calc(const uint8_t *data, uint32_t len);
